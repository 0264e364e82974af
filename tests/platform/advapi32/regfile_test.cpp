/*
 * Checks the registry's text form from both sides: what FormatRegistryText writes for a RegTree
 * built in memory, and what ParseRegistryText builds or refuses for text as people type it.
 * Round-trip tests join the two, feeding written text back to the reader and comparing the data or
 * a second writing. Refusals are checked by message, which must open with the file name and line
 * number. The last tests cover very deep trees and ValidateRegistryFile, which works on a path
 * rather than on text.
 */
#include "winport/regfile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "support/temp_machine.h"

namespace winport {
namespace {

// Takes ints so that a test can list values such as 0xff and embedded zeros, which a plain C
// string literal would make awkward or cut short.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += char(b);
    return s;
}

TEST(RegistryFile, WritesTheReadableForms) {
    RegTree tree;
    RegKey& key = tree.Root(RegRoot::LocalMachine)
                      .AddSubkey("Software")
                      .AddSubkey("Microsoft")
                      .AddSubkey("Windows")
                      .AddSubkey("CurrentVersion");
    // String data holds its terminating zero. The quoted form implies that zero, so it can only
    // stand for data that has one; "NoZero" below lacks it and must come out as hex(1), or reading
    // it back would add a byte.
    key.SetValue("OtherDevicePath", REG_SZ, std::string("C:\\WINDOWS\\INF\\OTHER") + '\0');
    // The bytes are little-endian: 1, 0, 0, 0 is the number 1, written as dword:00000001.
    key.SetValue("Count", REG_DWORD, Bytes({1, 0, 0, 0}));
    key.SetValue("Blob", REG_BINARY, Bytes({1, 2, 0xff}));
    key.SetValue("", REG_SZ, std::string("default \"value\"") + '\0');
    key.SetValue("Multi", REG_MULTI_SZ, Bytes({'a', 0, 0}));
    key.SetValue("NoZero", REG_SZ, "ab");
    // Only the last key gets a line, since its path already implies "Config Manager" and "Enum".
    // "Empty" has neither values nor subkeys, so without a line of its own it would be lost.
    tree.Root(RegRoot::DynData).AddSubkey("Config Manager").AddSubkey("Enum").AddSubkey("Empty");

    EXPECT_EQ(FormatRegistryText(tree),
              "REGEDIT4\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion]\n"
              "\"OtherDevicePath\"=\"C:\\\\WINDOWS\\\\INF\\\\OTHER\"\n"
              "\"Count\"=dword:00000001\n"
              "\"Blob\"=hex:01,02,ff\n"
              "@=\"default \\\"value\\\"\"\n"
              "\"Multi\"=hex(7):61,00,00\n"
              "\"NoZero\"=hex(1):61,62\n"
              "\n"
              "[HKEY_DYN_DATA\\Config Manager\\Enum\\Empty]\n");
}

TEST(RegistryFile, ReadsWhatAPersonWrites) {
    // Mixes what editors and people leave behind: a byte order mark, both kinds of line end,
    // blanks after a key line and around '=', a hex value continued on an indented line, a short
    // dword, and one key opened twice in different case.
    const char* text =
        "\xEF\xBB\xBFREGEDIT4\r\n"
        "; a comment\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Enum\\SCSI]   \r\n"
        "  \"Letter\" = \"E\"\r\n"
        "\"Long\"=hex:00,01,02,\\\r\n"
        "    03,04\r\n"
        "\"Short\"=dword:ff\r\n"
        "[hkey_classes_root\\.inf]\n"
        "@=\"inffile\"\n"
        "[HKEY_LOCAL_MACHINE\\enum\\scsi]\n"
        "\"Letter\"=\"F\"\n";
    RegTree tree;
    std::string error;
    ASSERT_TRUE(ParseRegistryText(text, "registry.reg", tree, error)) << error;
    // Key and value names are looked up in another case than the file uses, because matching must
    // ignore case.
    RegKey* scsi = tree.Root(RegRoot::LocalMachine).Subkey("ENUM");
    ASSERT_TRUE(scsi && (scsi = scsi->Subkey("scsi")));
    EXPECT_EQ(scsi->name, "SCSI");  // the first spelling stays
    // Three and not four: the second "Letter" replaces the data of the first instead of adding a
    // value.
    ASSERT_EQ(scsi->values.size(), 3u);
    EXPECT_EQ(scsi->Value("letter")->data, std::string("F") + '\0');  // the later line wins
    EXPECT_EQ(scsi->Value("Long")->data, Bytes({0, 1, 2, 3, 4}));
    EXPECT_EQ(scsi->Value("Short")->type, DWORD(REG_DWORD));
    EXPECT_EQ(scsi->Value("Short")->data, Bytes({0xff, 0, 0, 0}));
    // HKEY_CLASSES_ROOT has no tree of its own here: its keys land under Software\Classes of the
    // local machine, though the text never names that path.
    RegKey* inf = tree.Root(RegRoot::LocalMachine).Subkey("Software");
    ASSERT_TRUE(inf && (inf = inf->Subkey("Classes")) && (inf = inf->Subkey(".inf")));
    EXPECT_EQ(inf->Value("")->data, std::string("inffile") + '\0');

    // Text with nothing in it loads without the REGEDIT4 line, while a wrong first line is
    // refused, as the malformed cases show.
    RegTree empty;
    EXPECT_TRUE(ParseRegistryText("", "registry.reg", empty, error)) << error;
}

TEST(RegistryFile, LongHexWrapsAndReadsBack) {
    RegTree tree;
    std::string data;
    // Steps of 7 pass through all 256 byte values before repeating, since 7 and 256 share no
    // factor, so 300 bytes cover each value at least once.
    for (int i = 0; i < 300; ++i) data += char(i * 7);
    tree.Root(RegRoot::CurrentUser).AddSubkey("K").SetValue("Big", REG_BINARY, data);
    std::string text = FormatRegistryText(tree);
    size_t longest = 0, start = 0;
    // Walks the text line by line, measuring each without its newline. At three characters a byte,
    // 300 bytes on one line would take about 900, so the limit below fails unless the writer
    // wraps.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        longest = std::max(longest, nl - start);
    EXPECT_LE(longest, 80u) << text;
    RegTree back;
    std::string error;
    ASSERT_TRUE(ParseRegistryText(text, "registry.reg", back, error)) << error;
    EXPECT_EQ(back.Root(RegRoot::CurrentUser).Subkey("K")->Value("Big")->data, data);
}

TEST(RegistryFile, MalformedLinesNameTheFileAndLine) {
    // Each case holds the text, the 1-based line to be blamed, and a fragment of the message, so
    // the rest of the wording can change without breaking the test.
    struct {
        const char* text;
        int line;
        const char* expected;
    } cases[] = {
        {"REGEDIT5\n", 1, "expected 'REGEDIT4'"},
        {"REGEDIT4\n\"a\"=\"b\"\n", 2, "expected a '[KEY]' line before the first value"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\nfoo=bar\n", 3, "expected '\"name\"=value'"},
        {"REGEDIT4\n[HKEY_NOWHERE\\A]\n", 2, "not 'HKEY_NOWHERE'"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n", 2, "expected ']'"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\\\A]\n", 2, "expected a key name between backslashes"},
        {"REGEDIT4\n[-HKEY_LOCAL_MACHINE\\A]\n", 2, "not a deletion"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\"=dword:123456789\n", 3, "1 to 8 hex digits"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\"=dword:\n", 3, "1 to 8 hex digits"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\"=hex:01,zz\n", 3, "not 'zz'"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\"=hex:01,,02\n", 3, "separated by commas"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\"=hex(x):01\n", 3, "hex(N):"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\"=\"open\n", 3, "closing '\"'"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\"=\"x\\y\"\n", 3, "after a backslash"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\"=\"x\" junk\n", 3, "end of the line"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\" \"b\"\n", 3, "expected '=' after the value name"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\"=-\n", 3, "expected a value"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\"=\n", 3, "expected a value"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\x01\"=\"b\"\n", 3, "control character"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\"=hex:01,\\\n", 3, "more hex bytes"},
        // The line of a continued value is the line the fault is on.
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"a\"=hex:01,\\\n  02,\\\n  zz\n", 5, "not 'zz'"},
    };
    for (const auto& c : cases) {
        RegTree tree;
        std::string error;
        EXPECT_FALSE(ParseRegistryText(c.text, "registry.reg", tree, error)) << c.text;
        std::string prefix = "registry.reg:" + std::to_string(c.line) + ": ";
        // substr stops at the end of a short or empty error, so a missing message fails the
        // comparison instead of throwing.
        EXPECT_EQ(error.substr(0, prefix.size()), prefix) << c.text << "\n" << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << "\n" << error;
    }
}

// "[ROOT\k\k...]" with levels names below the root.
std::string DeepKeyLine(const char* root, size_t levels) {
    std::string line = std::string("[") + root;
    for (size_t i = 0; i < levels; ++i) line += "\\k";
    return line + "]\n";
}

TEST(RegistryFile, KeysDeeperThanWindowsAllowsAreRefused) {
    // The limit is 512, as the message below spells out, and it counts from the real root: 510
    // levels under HKEY_CLASSES_ROOT plus its own two make 512 and load, while 511 make 513 and
    // are refused.
    struct {
        const char* root;
        size_t levels;
        bool loads;
    } cases[] = {
        {"HKEY_CURRENT_USER", kMaxRegistryDepth, true},
        {"HKEY_CURRENT_USER", kMaxRegistryDepth + 1, false},
        // HKEY_CLASSES_ROOT is two levels below the machine's root.
        {"HKEY_CLASSES_ROOT", kMaxRegistryDepth - 2, true},
        {"HKEY_CLASSES_ROOT", kMaxRegistryDepth - 1, false},
        {"HKEY_LOCAL_MACHINE", 20000, false},   // 40 KB of one line
        {"HKEY_LOCAL_MACHINE", 200000, false},
    };
    for (const auto& c : cases) {
        const std::string text = "REGEDIT4\n\n" + DeepKeyLine(c.root, c.levels) + "\"v\"=dword:1\n";
        RegTree tree;
        std::string error;
        EXPECT_EQ(ParseRegistryText(text, "registry.reg", tree, error), c.loads)
            << c.root << " " << c.levels;
        if (!c.loads) {
            EXPECT_EQ(error, "registry.reg:3: expected at most 512 levels of keys below the root")
                << c.levels;
            continue;
        }
        // The deepest key Windows allows writes back as it was read.
        RegTree back;
        ASSERT_TRUE(ParseRegistryText(FormatRegistryText(tree), "again.reg", back, error)) << error;
        // Comparing the two writings covers the whole chain of keys and the value without walking
        // down 512 levels.
        EXPECT_EQ(FormatRegistryText(back), FormatRegistryText(tree));
    }
}

TEST(RegistryFile, ADeepTreeBuiltInMemoryIsWrittenAndFreedWithoutRecursion) {
    // Deeper than a file may be: the writer and the key's destructor must not
    // need a stack frame per level.
    auto tree = std::make_unique<RegTree>();
    RegKey* key = &tree->Root(RegRoot::CurrentUser);
    // AddSubkey returns the new child, so the pointer moves down one level each time and ends at
    // the deepest key, which alone gets a value.
    for (int i = 0; i < 200000; ++i) key = &key->AddSubkey("k");
    key->SetValue("v", REG_DWORD, Bytes({1, 0, 0, 0}));
    std::string expected = "REGEDIT4\n\n[HKEY_CURRENT_USER";
    for (int i = 0; i < 200000; ++i) expected += "\\k";
    // One key line is expected for the whole chain. A line for each level would come to some 40
    // GB, as the paths grow by two characters up to 400,000.
    EXPECT_EQ(FormatRegistryText(*tree), expected + "]\n\"v\"=dword:00000001\n");
    // Frees the chain as a step of the test, so that the destructor is exercised here as well as
    // the writer.
    tree.reset();
}

TEST(RegistryFile, ValidateNamesTheFile) {
    testing::TempMachine machine;
    const std::string path = machine.Scratch() + "/registry.reg";
    std::string error;
    EXPECT_TRUE(ValidateRegistryFile(path, error)) << "a missing file is an empty registry";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read. The word "broken" is its fifth line, counting the blank one.
    std::ofstream(path) << "REGEDIT4\n\n[HKEY_CURRENT_USER\\X]\n\"n\"=dword:1\nbroken\n";
    EXPECT_FALSE(ValidateRegistryFile(path, error));
    EXPECT_EQ(error, path + ":5: expected '\"name\"=value'");
    // Opening the file again for output empties it first, so the bad line is gone and the same
    // path now passes.
    std::ofstream(path) << "REGEDIT4\n\n[HKEY_CURRENT_USER\\X]\n\"n\"=dword:1\n";
    EXPECT_TRUE(ValidateRegistryFile(path, error)) << error;
}

}  // namespace
}  // namespace winport
