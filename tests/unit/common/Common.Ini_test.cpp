/*
 * Pins down how TIniFile reads and rewrites a settings file, working on real files in a folder of
 * the test's own. Each test writes exact bytes through the fixture, opens them with TIniFile, and
 * compares either the value returned or the whole file afterwards. Reading is lenient about case,
 * blanks, quotes and encoding, and falls back to the caller's default. Writing is strict: it
 * changes one value and leaves the other bytes, the encoding and the file mode as they were. The
 * settings file does not exist until a test writes it, which lets the write tests start from
 * nothing.
 */
#include "common/Common.Ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"
#include "platform/os/Os.Text.h"
#include "support/OwnFolder.h"

namespace fs = std::filesystem;

class IniFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart, and clearing the
        // folder first drops what an earlier run with the same id may have left.
        FDir = fs::temp_directory_path() / ("bds-ini-" + std::to_string(getpid()));
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        FPath = (FDir / "settings.ini").string();
    }
    void TearDown() override { fs::remove_all(FDir); }
    void Write(const std::string& content) { WriteFileAtomic(FPath, content, 0644); }
    std::string Read() { return ReadFileBytes(FPath); }

    fs::path FDir;
    std::string FPath;
};

// One file holds all the reading rules at once, with CR LF and plain LF line ends mixed. Blanks
// around a value go first, then one pair of matching quotes, so the blanks inside "  kept  "
// survive. A lone or unmatched quote stays part of the value.
TEST_F(IniFile, ReadConventions) {
    Write("\xEF\xBB\xBF; a hand-written settings file\r\n"
          "[settings]\r\n"
          "consoleloglevel=0x10\r\n"
          "  Spaced   =   value with  blanks   \r\n"
          "DoubleQuoted=\"  kept  \"\r\n"
          "SingleQuoted='x'\r\n"
          "Unmatched=\"x'\r\n"
          "Lone=\"\r\n"
          "Empty=\r\n"
          "NoEquals\r\n"
          "First=1\r\n"
          "first=2\r\n"
          "[ Database ]\n"
          "Server=db.example\n"
          "[Settings]\n"
          "Later=only in the second section of that name\n");
    TIniFile ini(FPath);
    // An empty value and a missing one differ: "Empty=" gives the empty string, while a line
    // without an equals sign gives the default. A second [Settings] section is not merged into the
    // first, so Later is not found.
    struct Case {
        std::string section, key, expected;
    } cases[] = {
        {"SETTINGS", "ConsoleLogLevel", "0x10"},
        {"Settings", "spaced", "value with  blanks"},
        {"Settings", "DoubleQuoted", "  kept  "},
        {"Settings", "SingleQuoted", "x"},
        {"Settings", "Unmatched", "\"x'"},
        {"Settings", "Lone", "\""},
        {"Settings", "Empty", ""},
        {"Settings", "NoEquals", "<def>"},
        {"Settings", "First", "1"}, // the first occurrence wins
        {"Settings", "Later", "<def>"},
        {"Database", "Server", "db.example"},
        {"Database", "ConsoleLogLevel", "<def>"},
        {"Missing", "Server", "<def>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(TIniFile((FDir / "none.ini").string()).ReadString("Settings", "x", "<def>"), "<def>");
}

// The same password has to come out as UTF-8 whatever the file's encoding. In the Windows-1252
// case the single byte E4 is not valid UTF-8 before "ss", and it is read as the character that
// UTF-8 writes as C3 A4.
TEST_F(IniFile, FileEncodings) {
    const std::string utf8 = "[Database]\r\nPassword=p\xC3\xA4ss\r\n[Settings]\r\nLogFileNum=4\r\n";
    struct Case {
        std::string name, bytes;
    } cases[] = {
        {"UTF-8", utf8},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8},
        {"Windows-1252", "[Database]\r\nPassword=p\xE4ss\r\n[Settings]\r\nLogFileNum=4\r\n"},
        {"UTF-16 LE", "\xFF\xFE" + Utf8ToUtf16(utf8, false)},
        {"UTF-16 BE", "\xFE\xFF" + Utf8ToUtf16(utf8, true)},
    };
    for (const auto& c : cases) {
        Write(c.bytes);
        TIniFile ini(FPath);
        EXPECT_EQ(ini.ReadString("Database", "Password", ""), "p\xC3\xA4ss") << c.name;
        ini.WriteInteger("Settings", "LogFileNum", 5);
        EXPECT_EQ(ini.ReadInteger("Settings", "LogFileNum", 0), 5) << c.name;
        EXPECT_EQ(ini.ReadString("Database", "Password", ""), "p\xC3\xA4ss") << c.name;
        std::string expected = c.bytes; // the same file with only the number changed, in its own encoding
        // The number is the third byte from the end in the one-byte encodings and can be patched
        // in place. UTF-16 takes two bytes for each of these characters, so the expected text is
        // encoded anew behind the original two-byte mark.
        if (c.name.starts_with("UTF-16")) {
            const bool big = c.name == "UTF-16 BE";
            expected = c.bytes.substr(0, 2) + Utf8ToUtf16(utf8.substr(0, utf8.size() - 3) + "5\r\n", big);
        } else {
            expected.replace(expected.size() - 3, 1, "5");
        }
        EXPECT_EQ(Read(), expected) << c.name;
    }
}

// Each umlaut takes two bytes, so the cut value has 4094 of them. A limit of 2047 bytes, an odd
// number, would end in the middle of a character.
TEST_F(IniFile, LongValuesAreCutAt2047Characters) {
    std::string ascii(3000, 'a');
    std::string umlauts;
    for (int i = 0; i < 3000; ++i)
        umlauts += "\xC3\xA4";
    Write("[S]\nA=" + ascii + "\nU=" + umlauts + "\n");
    TIniFile ini(FPath);
    EXPECT_EQ(ini.ReadString("S", "A", ""), std::string(2047, 'a'));
    std::string cut = ini.ReadString("S", "U", "");
    EXPECT_EQ(cut.size(), 2047u * 2); // characters are counted, none is split
    EXPECT_EQ(cut, umlauts.substr(0, 2047 * 2));
}

// The default is 3, which no well-formed row expects, so a 3 means the text was rejected. Decimals
// must fit a signed 32-bit integer, so 2147483648 is refused. Hexadecimal may fill all 32 bits and
// is taken as two's complement: $FFFFFFFF gives -1, while $100000000 needs a 33rd bit and is
// refused. A minus sign is accepted before decimals only, and a plus sign not at all.
TEST_F(IniFile, ReadIntegerTable) {
    struct Case {
        std::string text;
        int expected;
    } cases[] = {
        {"16", 16},
        {"0x10", 16},
        {"0X1f", 31},
        {"$10", 16},
        {"$ff", 255},
        {"-1", -1},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", 3},
        {"-2147483649", 3},
        {"$FFFFFFFF", -1},
        {"$7FFFFFFF", INT32_MAX},
        {"$100000000", 3},
        {"ten", 3},
        {"", 3},
        {"0x", 3},
        {"$", 3},
        {"-", 3},
        {"+5", 3},
        {"-0x10", 3},
        {"-$10", 3},
        {"1 2", 3},
        {"12a", 3},
        {"\"42\"", 42},
        {"0x$1", 3},
    };
    for (const auto& c : cases) {
        Write("[Settings]\nConsoleLogLevel=" + c.text + "\n");
        EXPECT_EQ(TIniFile(FPath).ReadInteger("Settings", "ConsoleLogLevel", 3), c.expected) << c.text;
    }
}

// A replacement touches the value alone: in "  logfilenum =  41  " the key's spelling and the
// blanks on both sides stay. An added line uses the file's own line break, and a last line without
// one gets it first. A new key goes above the blank lines that close its section.
TEST_F(IniFile, WriteIntegerKeepsEveryOtherLineByteForByte) {
    struct Case {
        std::string name, before, after;
    } cases[] = {
        {"no file", "", "[Settings]\nLogFileNum=1\n"},
        {"replace, CR LF and comments kept",
         "; comment\r\n[settings]\r\nconsoleloglevel = 5\r\n  logfilenum =  41  "
         "\r\n\r\n[Database]\r\nPassword= s3cr=t \r\n",
         "; comment\r\n[settings]\r\nconsoleloglevel = 5\r\n  logfilenum =  1  "
         "\r\n\r\n[Database]\r\nPassword= s3cr=t \r\n"},
        {"replace a quoted or empty value", "[Settings]\nLogFileNum=\"7\"\nX=1",
         "[Settings]\nLogFileNum=1\nX=1"},
        {"add to the section before its blank lines", "[Settings]\nA=1\n\n[Database]\nServer=x\n",
         "[Settings]\nA=1\nLogFileNum=1\n\n[Database]\nServer=x\n"},
        {"add to a last section without final line break", "[Database]\nServer=x\n[Settings]\nA=1",
         "[Database]\nServer=x\n[Settings]\nA=1\nLogFileNum=1\n"},
        {"add the section", "[Database]\r\nServer=x",
         "[Database]\r\nServer=x\r\n[Settings]\r\nLogFileNum=1\r\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[Settings]\nLogFileNum=9\n",
         "\xEF\xBB\xBF[Settings]\nLogFileNum=1\n"},
    };
    for (const auto& c : cases) {
        // Each case starts without a file, so nothing of the previous case can leak into the
        // comparison.
        fs::remove(FPath);
        if (c.name != "no file") Write(c.before);
        TIniFile(FPath).WriteInteger("Settings", "LogFileNum", 1);
        EXPECT_EQ(Read(), c.after) << c.name;
        // A new object reads the value back from disk, not from anything the writing object may
        // hold.
        EXPECT_EQ(TIniFile(FPath).ReadInteger("Settings", "LogFileNum", 0), 1) << c.name;
    }
    TIniFile(FPath).WriteInteger("Settings", "LogFileNum", -42);
    EXPECT_EQ(TIniFile(FPath).ReadString("Settings", "LogFileNum", ""), "-42");
}

// Mode 0640 differs from the 0644 that the fixture writes with, so the check shows that the mode
// comes from the existing file.
TEST_F(IniFile, WriteIsAtomicAndKeepsTheMode) {
    Write("[Settings]\nLogFileNum=1\n");
    chmod(FPath.c_str(), 0640);
    TIniFile(FPath).WriteInteger("Settings", "LogFileNum", 2);
    struct stat st {};
    stat(FPath.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The empty braces make an end iterator, so this counts the folder's entries: the settings
    // file alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(FDir), {}), 1); // no temporary file left

    // A folder that does not exist cannot take the file.
    std::string bad = (FDir / "missing" / "x.ini").string();
    try {
        TIniFile(bad).WriteInteger("Settings", "LogFileNum", 1);
        FAIL() << "no exception";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + bad);
    }
}
