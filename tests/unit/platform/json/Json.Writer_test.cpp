/*
 * Fixes the exact text JsonWrite produces: layout with and without indentation, number forms,
 * member order and string escapes. Most tests compare whole strings, and the last one parses the
 * output again to show that the options change only the form, not the value.
 */
#include "platform/json/Json.Writer.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace json = boost::json;

TEST(JsonWriter, IndentedErrorBodyByteForByte) {
    // Boost.JSON turns a list of pairs that start with a string into an object, so this builds two
    // nested objects. Lines end in CRLF, with none after the last brace.
    json::value body = {{"error", {{"code", "Unauthorized"}, {"message", "Invalid username or password"}}}};
    EXPECT_EQ(JsonWrite(body, {.Indent = 4}), "{\r\n"
                                              "    \"error\": {\r\n"
                                              "        \"code\": \"Unauthorized\",\r\n"
                                              "        \"message\": \"Invalid username or password\"\r\n"
                                              "    }\r\n"
                                              "}");
}

TEST(JsonWriter, LayoutTable) {
    // Indent 0 writes everything on one line without spaces. Empty arrays and objects stay closed
    // up at any indent, and a whole double such as 1.0 loses its fraction.
    struct Case {
        std::string json;
        int indent;
        std::string out;
    } cases[] = {
        {R"({"url":"http://h/","a":"","b":null})", 0, R"({"url":"http://h/","a":"","b":null})"},
        {R"({ "z" : 1 , "a" : [ true , false , 2.5 , -3 ] })", 0, R"({"z":1,"a":[true,false,2.5,-3]})"},
        {R"({"a":[1,{"b":[]}],"c":{}})", 2,
         "{\r\n  \"a\": [\r\n    1,\r\n    {\r\n      \"b\": []\r\n    }\r\n  ],\r\n  \"c\": {}\r\n}"},
        {R"([])", 4, "[]"},
        {R"("x")", 4, "\"x\""},
        {R"({"n":18446744073709551615,"d":1.0,"e":1e300})", 0,
         R"({"n":18446744073709551615,"d":1,"e":1e+300})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonWrite(json::parse(c.json), {.Indent = c.indent}), c.out) << c.json;
}

TEST(JsonWriter, MembersKeepInsertionOrder) {
    json::object o;
    o["zeta"] = 1;
    o["alpha"] = 2;
    o["mid"] = 3;
    EXPECT_EQ(JsonWrite(o), R"({"zeta":1,"alpha":2,"mid":3})");
}

TEST(JsonWriter, StringEscapes) {
    // Here out is the default form, which passes non-ASCII bytes through even when malformed, and
    // outEscaped is pure ASCII. U+1F600 lies above U+FFFF, so it needs the pair D83D and DE00.
    // 0x7F and "/" stay unescaped in both.
    struct Case {
        std::string in, out, outEscaped;
    } cases[] = {
        {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x0b\x1f\x7f", 5), "\"\\u0000\\u0001\\u000B\\u001F\x7f\"",
         "\"\\u0000\\u0001\\u000B\\u001F\x7f\""},
        {"static\\reports\\", R"("static\\reports\\")", R"("static\\reports\\")"},
        {"\xC3\xA4\xE2\x82\xAC", "\"\xC3\xA4\xE2\x82\xAC\"", R"("\u00E4\u20AC")"},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", R"("\uD83D\uDE00")"},
        // Bytes that start no well-formed sequence (a Windows-1252 letter, an encoded surrogate) are
        // escaped one by one as Latin-1, never as a lone surrogate.
        {"caf\xE9", "\"caf\xE9\"", R"("caf\u00E9")"},
        {"\xED\xA0\x80", "\"\xED\xA0\x80\"", R"("\u00ED\u00A0\u0080")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonWrite(json::value(c.in)), c.out);
        EXPECT_EQ(JsonWrite(json::value(c.in), {.EscapeNonAscii = true}), c.outEscaped);
        EXPECT_EQ(JsonQuote(c.in), c.out);
    }
    // Names are escaped like values.
    EXPECT_EQ(JsonWrite(json::object{{"a\"b", "\xC3\xA4"}}, {.EscapeNonAscii = true}),
              R"({"a\"b":"\u00E4"})");
}

TEST(JsonWriter, WrittenTextParsesBackToTheSameValue) {
    json::value v =
        json::parse(R"({"s":"a\u0000b\u00e4\ud83d\ude00","n":[1,-2,3.25,null,true],"o":{"x":{}}})");
    // Six combinations of indent and escaping must all give back the same value, including the NUL
    // inside the string.
    for (int indent : {0, 1, 4})
        for (bool escape : {false, true})
            EXPECT_EQ(json::parse(JsonWrite(v, {.Indent = indent, .EscapeNonAscii = escape})), v);
}
