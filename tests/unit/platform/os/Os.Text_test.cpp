/*
 * Pins down the text helpers: ASCII-only case folding, blank trimming, comma lists, control
 * character escaping, and conversion between UTF-8, UTF-16 and Windows-1252. Most tests run a
 * table of inputs through one or two functions, so a new case is usually one more row. Non-ASCII
 * text is mostly written as byte escapes, because the exact bytes are what is compared. The tests
 * share no state and may run in any order.
 */
#include "platform/os/Os.Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(OsText, CaseHelpersTouchOnlyAsciiLetters) {
    EXPECT_EQ(UpperCase("abc-XYZ_09 \xC3\xA4"), "ABC-XYZ_09 \xC3\xA4");
    EXPECT_EQ(LowerCase("ABC-xyz_09"), "abc-xyz_09");
    EXPECT_TRUE(SameText("Content-Type", "content-TYPE"));
    EXPECT_FALSE(SameText("abc", "abcd"));
    EXPECT_FALSE(SameText("\xC3\xA4", "\xC3\x84")); // non-ASCII letters are compared as bytes
    // Folding decides here: compared as raw bytes, 'a' (0x61) would sort after 'A' (0x41) and the
    // result would be positive.
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    EXPECT_GT(CompareText("abcd", "ABC"), 0);
    EXPECT_EQ(CompareText("Path", "pATH"), 0);
}

TEST(OsText, BlanksAndCommaLists) {
    EXPECT_EQ(TrimBlanks(" \t a b\t "), "a b");
    EXPECT_EQ(TrimBlanks(" \t "), "");
    EXPECT_EQ(TrimBlanks("\ra\n"), "\ra\n"); // only spaces and tabs
    struct Case {
        const char* list;
        bool fromRight;
        std::vector<std::string> entries;
    };
    // Empty entries count: an empty list still gives one entry, and a trailing comma adds one.
    // From the right only the order changes, not the trimming.
    const Case cases[] = {
        {"a, b ,,c", false, {"a", "b", "", "c"}},
        {"a, b ,,c", true, {"c", "", "b", "a"}},
        {"", false, {""}},
        {" x ,", false, {"x", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<std::string> seen;
        // The comma operator stores the entry and then returns true, which asks for the next one;
        // the overall result is true when no callback stopped the walk.
        EXPECT_TRUE(ForEachListEntry(
            c.list, [&](std::string_view e) { return seen.emplace_back(e), true; }, c.fromRight));
        EXPECT_EQ(seen, c.entries);
    }
    int calls = 0;
    // The callback returns false on "stop", so the walk ends after two calls and "c" is not
    // visited.
    EXPECT_FALSE(ForEachListEntry("a,stop,c", [&](std::string_view e) { return ++calls, e != "stop"; }));
    EXPECT_EQ(calls, 2);
}

TEST(OsText, EscapeControlCharsKeepsLinesUnforgeable) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text / ok", "plain text / ok"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[31m\x7f", "\\x1B[31m\\x7F"},
        {"\xC3\xA4\xE2\x82\xAC", "\xC3\xA4\xE2\x82\xAC"}, // UTF-8 stays as it is
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeControlChars(c.in), c.out) << c.in;
        // Both functions must agree on what a control character is: escaping changes a text
        // exactly when one is found.
        EXPECT_EQ(HasControlCharacter(c.in), c.in != c.out) << c.in;
    }
    for (const std::string& name : std::vector<std::string>{std::string("a\0b", 3), "a\x1f", "\t", "a\x7f"})
        EXPECT_TRUE(HasControlCharacter(name)) << name;
    for (const std::string& name :
         std::vector<std::string>{"my page.html", "a|b<>\"?*", "%", "é.txt", "a b/c"})
        EXPECT_FALSE(HasControlCharacter(name)) << name;
}

TEST(OsText, Utf8DecodingAndValidation) {
    // The first sequence of each text: its code point (none when not well-formed) and its length;
    // a sequence that is not well-formed is skipped by one byte only.
    struct Case {
        std::string text;
        std::optional<char32_t> first;
        size_t length;
        bool valid;
    } cases[] = {
        {"ascii", U'a', 1, true},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", U'\u00E4', 2, true},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
        {"\xE4", std::nullopt, 1, false},             // a lone Windows-1252 byte
        {"\x80x", std::nullopt, 1, false},            // a stray continuation byte
        {"\xC0\xAF", std::nullopt, 1, false},         // overlong
        {"\xED\xA0\x80", std::nullopt, 1, false},     // surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 1, false}, // above U+10FFFF
        {"\xE2\x82", std::nullopt, 1, false},         // cut short
        {"\xE2x\xAC", std::nullopt, 1, false},        // a continuation byte missing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Passed in as the start and moved past the sequence read, so for "\xC3\xA4..." it goes
        // from 0 to 2.
        size_t i = 0;
        EXPECT_EQ(DecodeUtf8(c.text, i), c.first);
        EXPECT_EQ(i, c.length);
        EXPECT_EQ(IsValidUtf8(c.text), c.valid);
    }
}

TEST(OsText, Conversions) {
    // Byte 0x80 is the euro sign in Windows-1252, while 0x81 has no character there and becomes
    // U+0081.
    EXPECT_EQ(Windows1252ToUtf8("caf\xE9 \x80 \x81"), "caf\xC3\xA9 \xE2\x82\xAC \xC2\x81");
    // "aä€😀" in UTF-16 LE and BE
    std::string le("a\0\xE4\0\xAC\x20\x3D\xD8\x00\xDE", 10);
    // The length is needed because of the zero bytes: three single units and one surrogate pair
    // (D83D DE00) make 5 units, 10 bytes.
    std::string be("\0a\0\xE4\x20\xAC\xD8\x3D\xDE\x00", 10);
    const std::string utf8 = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(Utf16ToUtf8(le, false), utf8);
    EXPECT_EQ(Utf16ToUtf8(be, true), utf8);
    // The lone high surrogate D800 and the odd last byte each become U+FFFD; the "a" between them
    // survives.
    EXPECT_EQ(Utf16ToUtf8(std::string("\x00\xD8"
                                      "a\0"
                                      "b",
                                      5),
                          false),
              "\xEF\xBF\xBD"
              "a\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToUtf16(utf8, false), le);
    EXPECT_EQ(Utf8ToUtf16(utf8, true), be);
    EXPECT_EQ(Utf8ToUtf16("a\xE4", false), std::string("a\0\xFD\xFF", 4)); // not UTF-8: U+FFFD
    struct Case {
        std::string bytes;
        TTextEncoding encoding;
    } detected[] = {
        {"plain", TTextEncoding::Utf8},
        {"\xEF\xBB\xBF"
         "x",
         TTextEncoding::Utf8Bom},
        {"\xFF\xFE" + le, TTextEncoding::Utf16Le},
        {"\xFE\xFF" + be, TTextEncoding::Utf16Be},
        {"caf\xE9", TTextEncoding::Windows1252},
    };
    // Without a byte order mark, text that is not valid UTF-8 counts as Windows-1252.
    for (const auto& c : detected)
        EXPECT_EQ(DetectTextEncoding(c.bytes), c.encoding) << c.bytes;
    EXPECT_EQ(DecodeText("\xFE\xFF" + be), utf8);
    EXPECT_EQ(DecodeText("\xEF\xBB\xBF"
                         "x"),
              "x");
    EXPECT_EQ(DecodeText("caf\xE9"), "caf\xC3\xA9");
    // The limit counts code points, not bytes: 2 keeps "a" and the two-byte "ä", three bytes in
    // all.
    EXPECT_EQ(Utf8Prefix("a\xC3\xA4\xE2\x82\xAC", 2), "a\xC3\xA4");
    EXPECT_EQ(Utf8Prefix("abc", 5), "abc");
}
