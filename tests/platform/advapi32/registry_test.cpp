/*
 * Drives the Win32 registry calls against a registry file and checks the results from outside the
 * calls. A test writes through a handle, then either searches the file's text or loads the file
 * into a separate Registry object, which can know nothing but what reached the disk. The fixture
 * gives each test its own machine, and the process-wide registry and the extra Registry objects
 * share state through that machine's file. Later tests turn to broken files, depth limits and
 * several threads or processes writing at once. The last two replay lookups and writes as an
 * application would make them.
 */
#include "winport/registry.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_machine.h"
#include "winport/machine.h"
#include "winport/regfile.h"

namespace winport {
namespace {

// Reads in binary mode so that line ends and odd bytes are compared exactly as stored. A file that
// can't be opened gives an empty string, which then shows up as a failed search in the test.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Adds the terminating zero to the counted bytes, since SetBytes passes the string's size as the
// value's size. Sz("E") is 2 bytes, and Sz("") is one zero byte, which is a different value from
// an empty string of no bytes.
std::string Sz(const char* text) {
    return std::string(text) + '\0';
}

// googletest builds a new fixture object for each test, so m_machine is also new and no test sees
// keys left by another.
class RegistryTest : public ::testing::Test {
  protected:
    std::string File() const { return Machine::Current().RegistryFile(); }

    // Returns an open handle that the caller must close. Fatal ASSERT macros need a void function,
    // so a failure here is only recorded and the test goes on with whatever handle it got.
    HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr),
                  ERROR_SUCCESS)
            << path;
        return key;
    }
    // Stores exactly data.size() bytes and adds no terminator, so a test can store text without
    // its zero, or a value of no bytes. The result is returned unchecked because several tests
    // expect a refusal.
    LONG SetBytes(HKEY key, const char* name, DWORD type, const std::string& data) {
        return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                              DWORD(data.size()));
    }
    // The value as the registry of another process reads it from the file.
    static LONG ReadFresh(const std::string& file, HKEY root, const char* path, const char* name,
                          DWORD& type, std::string& data) {
        // A new Registry has no content from earlier calls, so a value found here must have come
        // from the file and not from memory of the process-wide registry.
        Registry other(file);
        HKEY key = nullptr;
        if (LONG e = other.OpenKey(root, path, KEY_READ, &key)) return e;
        DWORD size = 0;
        // The first query passes no buffer and only learns the size; the second fetches the bytes
        // into a string of that size. If the value is missing, data keeps what it held before.
        LONG e = other.QueryValue(key, name, &type, nullptr, &size);
        if (e == ERROR_SUCCESS) {
            data.assign(size, '\0');
            e = other.QueryValue(key, name, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        }
        other.CloseKey(key);
        return e;
    }

    testing::TempMachine m_machine;
};

TEST_F(RegistryTest, EveryTypeRoundTripsThroughTheFile) {
    // The odd cases are values that a plain quoted string or a dword can't express: text without
    // its zero, text with a zero inside, a line feed, a REG_DWORD of two bytes and an unknown type
    // number. Type and bytes must still come back unchanged.
    struct {
        const char* name;
        DWORD type;
        // A std::string can hold zero bytes. Cases with a zero inside pass their length, because
        // building from the bare literal would stop early: "a\0b\0" would become just "a" instead
        // of 4 bytes.
        std::string data;
    } cases[] = {
        {"OtherDevicePath", REG_SZ, Sz("C:\\WINDOWS\\INF\\OTHER")},
        {"Quoted", REG_SZ, Sz("say \"hi\" \\ bye")},
        {"Empty", REG_SZ, Sz("")},
        {"Utf8", REG_SZ, Sz("\xe6\xa0\xbc\xe5\xbc\x8f")},
        {"NoZero", REG_SZ, "abc"},
        {"TwoTexts", REG_SZ, std::string("a\0b\0", 4)},
        {"NewLine", REG_SZ, Sz("line1\nline2")},
        {"ZeroBytes", REG_SZ, ""},
        {"Count", REG_DWORD, std::string("\x01\x00\x00\x00", 4)},
        {"High", REG_DWORD, std::string("\xef\xbe\xad\xde", 4)},
        {"ShortDword", REG_DWORD, std::string("\x01\x02", 2)},
        {"Blob", REG_BINARY, std::string("\x01\x02\xff\x00", 4)},
        {"NoBytes", REG_BINARY, ""},
        {"Expand", REG_EXPAND_SZ, Sz("%windir%\\inf")},
        {"Multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
        {"BigEndian", REG_DWORD_BIG_ENDIAN, std::string("\0\0\0\x05", 4)},
        {"Odd type", 0x12345678, "xyz"},
        {"", REG_SZ, Sz("default value")},
    };
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion");
    // All values are written before any is read back, so a later write that damaged an earlier
    // value would be noticed.
    for (const auto& c : cases) ASSERT_EQ(SetBytes(key, c.name, c.type, c.data), ERROR_SUCCESS);
    RegCloseKey(key);

    for (const auto& c : cases) {
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(ReadFresh(File(), HKEY_LOCAL_MACHINE,
                            "Software\\Microsoft\\Windows\\CurrentVersion", c.name, type, data),
                  ERROR_SUCCESS)
            << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
    // The round trip alone would pass with any private format, so the text is checked too. The
    // bytes 01 00 00 00 are little-endian and appear as dword:00000001, the unnamed value appears
    // as @, backslashes are doubled, and text lacking its zero falls back to hex(1).
    const std::string text = ReadText(File());
    for (const char* line :
         {"\"OtherDevicePath\"=\"C:\\\\WINDOWS\\\\INF\\\\OTHER\"\n", "\"Count\"=dword:00000001\n",
          "\"Blob\"=hex:01,02,ff,00\n", "@=\"default value\"\n", "\"NoZero\"=hex(1):61,62,63\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "not in\n" << text;
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirSpelling) {
    DWORD disposition = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\MixedCase\\Sub", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    ASSERT_EQ(SetBytes(key, "DriveLetter", REG_SZ, Sz("E")), ERROR_SUCCESS);
    // The second write differs only in case, so it must replace the data of the first value and
    // not add another. The stored name stays DriveLetter.
    ASSERT_EQ(SetBytes(key, "DRIVELETTER", REG_SZ, Sz("F")), ERROR_SUCCESS);
    RegCloseKey(key);

    // Creating the same path in another case has to open the existing key, which the disposition
    // reports.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\mixedcase\\SUB", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);

    DWORD type = 0;
    std::string data;
    ASSERT_EQ(ReadFresh(File(), HKEY_LOCAL_MACHINE, "software\\MIXEDCASE\\sub", "driveletter", type,
                        data),
              ERROR_SUCCESS);
    EXPECT_EQ(data, Sz("F"));
    const std::string text = ReadText(File());
    // The header and the value line are searched as one string, which also proves that the value
    // stands directly under its key with the first spelling of every name.
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\MixedCase\\Sub]\n\"DriveLetter\"=\"F\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("DRIVELETTER"), std::string::npos) << text;
}

TEST_F(RegistryTest, CreateMakesIntermediateKeysAndOpenFindsThem) {
    // One trailing backslash is accepted and adds no level: the table below opens the same key as
    // A\B\C. A leading or doubled backslash is refused with ERROR_BAD_PATHNAME.
    HKEY key = Create(HKEY_CURRENT_USER, "A\\B\\C\\");
    RegCloseKey(key);
    // An empty or null path opens the root itself. A handle value that was never given out is
    // reported as invalid before the path matters.
    struct {
        HKEY root;
        const char* path;
        LONG result;
    } cases[] = {
        {HKEY_CURRENT_USER, "A", ERROR_SUCCESS},
        {HKEY_CURRENT_USER, "a\\b", ERROR_SUCCESS},
        {HKEY_CURRENT_USER, "A\\B\\C", ERROR_SUCCESS},
        {HKEY_CURRENT_USER, "A\\B\\C\\D", ERROR_FILE_NOT_FOUND},
        {HKEY_CURRENT_USER, "A\\X", ERROR_FILE_NOT_FOUND},
        {HKEY_LOCAL_MACHINE, "A", ERROR_FILE_NOT_FOUND},  // roots are separate stores
        {HKEY_CURRENT_USER, "\\A", ERROR_BAD_PATHNAME},
        {HKEY_CURRENT_USER, "A\\\\B", ERROR_BAD_PATHNAME},
        {HKEY_CURRENT_USER, "", ERROR_SUCCESS},
        {HKEY_CURRENT_USER, nullptr, ERROR_SUCCESS},
        {reinterpret_cast<HKEY>(uintptr_t(0x4321)), "A", ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        // Starts as a non-null value so that a null after a failed open shows that the call itself
        // cleared it.
        HKEY opened = reinterpret_cast<HKEY>(uintptr_t(1));
        EXPECT_EQ(RegOpenKeyExA(c.root, c.path, 0, KEY_READ, &opened), c.result)
            << (c.path ? c.path : "NULL");
        if (c.result == ERROR_SUCCESS)
            EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
        else
            EXPECT_EQ(opened, nullptr) << "a failed open leaves no handle";
    }
    // The file keeps each key header on one line, so a line feed in a key name is refused at
    // creation.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Bad\nName", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, EachRootIsItsOwnStoreUnderItsName) {
    // HKEY_CLASSES_ROOT is left out because it has no section of its own; the next test shows
    // where its keys go.
    struct {
        HKEY root;
        const char* fileName;
    } roots[] = {
        {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
        {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
        {HKEY_USERS, "HKEY_USERS"},
        {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
        {HKEY_DYN_DATA, "HKEY_DYN_DATA"},
    };
    for (const auto& r : roots) {
        HKEY key = Create(r.root, "Same");
        // The key path is the same under each root and the data is the root's name, so two roots
        // sharing a store would overwrite each other and be caught by the comparison below.
        ASSERT_EQ(SetBytes(key, "Root", REG_SZ, Sz(r.fileName)), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    const std::string text = ReadText(File());
    for (const auto& r : roots) {
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(ReadFresh(File(), r.root, "Same", "Root", type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, Sz(r.fileName));
        EXPECT_NE(text.find("[" + std::string(r.fileName) + "\\Same]\n\"Root\"=\"" + r.fileName),
                  std::string::npos)
            << text;
    }
}

TEST_F(RegistryTest, ClassesRootIsSoftwareClassesOfTheMachine) {
    // The key is made through HKEY_CLASSES_ROOT and read back through HKEY_LOCAL_MACHINE, which
    // shows that the first is a view into the second and not a copy.
    HKEY key = Create(HKEY_CLASSES_ROOT, ".inf");
    // A null name means the default value. The reader below asks for it with an empty name, and
    // both must mean the same value.
    ASSERT_EQ(SetBytes(key, nullptr, REG_SZ, Sz("inffile")), ERROR_SUCCESS);
    RegCloseKey(key);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(ReadFresh(File(), HKEY_LOCAL_MACHINE, "Software\\Classes\\.inf", "", type, data),
              ERROR_SUCCESS);
    EXPECT_EQ(data, Sz("inffile"));
}

TEST_F(RegistryTest, EnumerationIsInCaseInsensitiveOrder) {
    HKEY parent = Create(HKEY_DYN_DATA, "Config Manager\\Enum");
    // The names are created out of order and in mixed case, so the order of creation can't pass
    // for the sorted order.
    for (const char* name : {"beta", "Zed", "_under", "Alpha", "ALPHA2", "gamma"})
        RegCloseKey(Create(parent, name));
    // Upper-case order: '_' (0x5F) comes after the letters.
    const char* expected[] = {"Alpha", "ALPHA2", "beta", "gamma", "Zed", "_under"};
    for (DWORD i = 0; i < 6; ++i) {
        char name[512];
        // The count is both input and output, so it is set again for each index. Left at 5 after
        // "Alpha", it would be too small for "ALPHA2", which needs 7.
        DWORD chars = sizeof name;
        // Filled with junk so that the checks below prove the class name was really written as
        // empty, with a count of 0.
        char cls[8] = "junk";
        DWORD clsChars = sizeof cls;
        FILETIME ft{1, 1};
        ASSERT_EQ(RegEnumKeyExA(parent, i, name, &chars, nullptr, cls, &clsChars, &ft),
                  ERROR_SUCCESS);
        EXPECT_STREQ(name, expected[i]);
        EXPECT_EQ(chars, DWORD(strlen(expected[i]))) << "the count leaves out the zero";
        EXPECT_STREQ(cls, "");
        EXPECT_EQ(clsChars, 0u);
    }
    char name[512];
    DWORD chars = sizeof name;
    // Six keys have the indexes 0 to 5, so index 6 is the first one past the end. Callers rely on
    // this result to end their loops.
    EXPECT_EQ(RegEnumKeyExA(parent, 6, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    // "ALPHA2" is index 1: a buffer must hold its 6 characters and the zero.
    struct {
        // A refused call leaves the count as the caller set it: 0 stays 0 and 6 stays 6. Unlike a
        // value query, it does not tell the size needed.
        DWORD chars;
        LONG result;
        DWORD after;
    } sizes[] = {{0, ERROR_MORE_DATA, 0},
                 {6, ERROR_MORE_DATA, 6},
                 {7, ERROR_SUCCESS, 6},
                 {100, ERROR_SUCCESS, 6}};
    for (const auto& s : sizes) {
        // Refilled for each size, so that text from an earlier successful call can't hide a copy
        // made by a refused one.
        memset(name, '#', sizeof name);
        chars = s.chars;
        EXPECT_EQ(RegEnumKeyExA(parent, 1, name, &chars, nullptr, nullptr, nullptr, nullptr),
                  s.result)
            << s.chars;
        EXPECT_EQ(chars, s.after) << s.chars;
        if (s.result == ERROR_MORE_DATA) {
            EXPECT_EQ(name[0], '#') << "a refused name is not copied";
        } else {
            EXPECT_STREQ(name, "ALPHA2");
        }
    }
    EXPECT_EQ(RegEnumKeyExA(parent, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(parent);
}

TEST_F(RegistryTest, QueryReportsTypeAndSizes) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Enum\\SCSI");
    ASSERT_EQ(SetBytes(key, "CurrentDriveLetterAssignment", REG_SZ, Sz("E")), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(key, "HardWareKey", REG_SZ, Sz("SCSI\\VID_0F7A&PID_6620")), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "HardWareKey", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    // SCSI\VID_0F7A&PID_6620 has 4 + 1 + 8 + 1 + 8 = 22 characters, and the stored zero makes 23.
    EXPECT_EQ(size, 23u) << "size-only query counts the zero";

    char small[8];
    memset(small, '#', sizeof small);
    // The 8-byte buffer is too small for the 23 bytes. The call must still give the type and the
    // full size, so a caller can allocate and try again.
    size = sizeof small;
    type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "hardwarekey", nullptr, &type, (BYTE*)small, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 23u) << "ERROR_MORE_DATA gives the size needed";
    EXPECT_EQ(type, DWORD(REG_SZ));

    // A buffer of exactly the stored size must be enough; no spare byte is required.
    char exact[23];
    size = sizeof exact;
    EXPECT_EQ(RegQueryValueExA(key, "HardWareKey", nullptr, nullptr, (BYTE*)exact, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(exact, "SCSI\\VID_0F7A&PID_6620");

    char letter[3];
    size = sizeof letter;
    EXPECT_EQ(RegQueryValueExA(key, "CurrentDriveLetterAssignment", nullptr, nullptr, (BYTE*)letter,
                               &size),
              ERROR_SUCCESS);
    // The size becomes the number of bytes stored, the letter and its zero, and not the 3 bytes
    // offered.
    EXPECT_EQ(size, 2u);
    EXPECT_STREQ(letter, "E");

    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND)
        << "no default value set yet";
    // A buffer without a size is refused because the call could not know how much fits.
    EXPECT_EQ(RegQueryValueExA(key, "HardWareKey", nullptr, &type, (BYTE*)exact, nullptr),
              ERROR_INVALID_PARAMETER);
    // With neither buffer nor size the call is a plain test for existence. Later tests use this
    // form.
    EXPECT_EQ(RegQueryValueExA(key, "HardWareKey", nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);

    // Set under an empty name and then read under both null and empty names, which must reach the
    // same value.
    ASSERT_EQ(SetBytes(key, "", REG_SZ, Sz("dflt")), ERROR_SUCCESS);
    for (const char* name : {(const char*)nullptr, ""}) {
        size = sizeof exact;
        EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, (BYTE*)exact, &size), ERROR_SUCCESS);
        EXPECT_STREQ(exact, "dflt");
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreChecked) {
    HKEY setup = Create(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion");
    ASSERT_EQ(SetBytes(setup, "Existing", REG_SZ, Sz("x")), ERROR_SUCCESS);
    // This subkey gives index 0 something to return. Without it, a handle allowed to enumerate
    // would report ERROR_NO_MORE_ITEMS instead of success.
    RegCloseKey(Create(setup, "Child"));
    RegCloseKey(setup);

    struct {
        REGSAM access;
        // Setting and deleting a value both depend on KEY_SET_VALUE, while a new subkey needs
        // KEY_CREATE_SUB_KEY. That is why KEY_SET_VALUE alone may delete a value but not create a
        // key, and KEY_WRITE may do both.
        LONG set, query, enumerate, createNew, deleteValue;
    } cases[] = {
        {KEY_READ, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED},
        {KEY_WRITE, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS,
         ERROR_SUCCESS},
        {KEY_READ | KEY_WRITE, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS,
         ERROR_SUCCESS},
        {KEY_QUERY_VALUE, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {KEY_SET_VALUE, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED, ERROR_SUCCESS},
        {KEY_ENUMERATE_SUB_KEYS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS,
         ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "access 0x" << std::hex << c.access);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                                0, c.access, &key),
                  ERROR_SUCCESS);
        // Value and subkey names change with each round. A subkey left by an earlier round would
        // merely be opened, which needs no right, and the expected refusal would not occur.
        std::string name = "Value" + std::to_string(round);
        EXPECT_EQ(SetBytes(key, name.c_str(), REG_SZ, Sz("v")), c.set);
        DWORD type = 0, size = 0;
        EXPECT_EQ(RegQueryValueExA(key, "Existing", nullptr, &type, nullptr, &size), c.query);
        char sub[64];
        DWORD chars = sizeof sub;
        EXPECT_EQ(RegEnumKeyExA(key, 0, sub, &chars, nullptr, nullptr, nullptr, nullptr),
                  c.enumerate);
        std::string child = "New" + std::to_string(round);
        HKEY created = nullptr;
        EXPECT_EQ(RegCreateKeyExA(key, child.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &created,
                                  nullptr),
                  c.createNew);
        if (created) RegCloseKey(created);
        // Opening an existing subkey needs no right on the parent handle.
        EXPECT_EQ(
            RegCreateKeyExA(key, "Child", 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(created);
        // For a read-only handle the value was never written, yet the answer is
        // ERROR_ACCESS_DENIED and not ERROR_FILE_NOT_FOUND: the right is checked before the name
        // is looked up.
        EXPECT_EQ(RegDeleteValueA(key, name.c_str()), c.deleteValue);
        RegCloseKey(key);

        // What was refused left nothing behind in the file.
        Registry other(File());
        HKEY check = nullptr;
        ASSERT_EQ(other.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                                KEY_READ, &check),
                  ERROR_SUCCESS);
        // Checked only where the write was refused. Where it was allowed, the value has just been
        // deleted again, so its absence would say nothing about the write.
        if (c.set != ERROR_SUCCESS) {
            EXPECT_EQ(other.QueryValue(check, name.c_str(), nullptr, nullptr, nullptr),
                      ERROR_FILE_NOT_FOUND);
        }
        HKEY childKey = nullptr;
        EXPECT_EQ(other.OpenKey(check, child.c_str(), KEY_READ, &childKey),
                  c.createNew == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        other.CloseKey(childKey);
        other.CloseKey(check);
        ++round;
    }
}

TEST_F(RegistryTest, DeletingValuesAndKeys) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Kit\\Leaf");
    ASSERT_EQ(SetBytes(key, "Gone", REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);
    // Deletion matches names without case, so the second attempt, in the original spelling, finds
    // nothing left.
    EXPECT_EQ(RegDeleteValueA(key, "GONE"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "Gone"), ERROR_FILE_NOT_FOUND);

    HKEY kit = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kit", 0, KEY_READ, &kit), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Kit"), ERROR_ACCESS_DENIED)
        << "a key with subkeys stays";
    EXPECT_EQ(RegDeleteKeyA(kit, "Missing"), ERROR_FILE_NOT_FOUND);
    // The parent handle was opened with KEY_READ only, and the deletion still succeeds: no write
    // right on the parent is asked for.
    EXPECT_EQ(RegDeleteKeyA(kit, "leaf"), ERROR_SUCCESS);
    // The handle to Leaf was opened before the deletion. It stays a known handle, so the result is
    // ERROR_KEY_DELETED and not ERROR_INVALID_HANDLE, and it still has to be closed.
    EXPECT_EQ(RegQueryValueExA(key, "Gone", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED)
        << "a handle to a deleted key";
    RegCloseKey(key);
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(ReadFresh(File(), HKEY_LOCAL_MACHINE, "Software\\Kit\\Leaf", "", type, data),
              ERROR_FILE_NOT_FOUND);
    // The same call was refused above while Leaf existed. With the last subkey gone it succeeds,
    // even though kit is still open.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Kit"), ERROR_SUCCESS);
    // An empty name stands for the key of the handle itself, and a root can't be deleted. This
    // holds for HKEY_CLASSES_ROOT too, although its content lies in an ordinary key below
    // HKEY_LOCAL_MACHINE. A null name is an invalid parameter instead.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(kit);
}

TEST_F(RegistryTest, ClosingHandles) {
    HKEY key = Create(HKEY_CURRENT_USER, "K");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A closed handle must be recognised as such, both by a second close and by the write that
    // follows.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetBytes(key, "a", REG_SZ, Sz("b")), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    // Closing a predefined root succeeds but has no effect, so the write to HKEY_LOCAL_MACHINE
    // below still works.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(HKEY_DYN_DATA), ERROR_SUCCESS);
    EXPECT_EQ(SetBytes(HKEY_LOCAL_MACHINE, "AtTheRoot", REG_SZ, Sz("still open")), ERROR_SUCCESS);
}

TEST_F(RegistryTest, MalformedFileFailsWithBadDbAndIsReportedOnce) {
    HKEY key = Create(HKEY_CURRENT_USER, "K");
    ASSERT_EQ(SetBytes(key, "a", REG_SZ, Sz("b")), ERROR_SUCCESS);
    const std::string broken = "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"b\"\nnot a value\n";
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before the next registry call looks at the file.
    std::ofstream(File()) << broken;

    ::testing::internal::CaptureStderr();
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &opened), ERROR_BADDB);
    // This handle was opened while the file was still good. Calls through it must fail as well,
    // and must not answer from the content loaded earlier.
    EXPECT_EQ(SetBytes(key, "a", REG_SZ, Sz("c")), ERROR_BADDB);
    EXPECT_EQ(RegQueryValueExA(key, "a", nullptr, nullptr, nullptr, nullptr), ERROR_BADDB);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    const std::string message = File() + ":5: expected '\"name\"=value'";
    size_t first = printed.find(message);
    EXPECT_NE(first, std::string::npos) << printed;
    // Three calls met the same error, but the message may be printed once only. The second search
    // starts one character after the first match.
    EXPECT_EQ(printed.find(message, first + 1), std::string::npos) << "printed more than once";
    // The refused write must not save the registry, since that would replace the owner's text with
    // whatever had been loaded.
    EXPECT_EQ(ReadText(File()), broken) << "a broken file is left for its owner to fix";
    EXPECT_EQ(ProcessRegistry().LoadError(), message);

    std::ofstream(File()) << "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"fixed\"\n";
    char value[16];
    DWORD size = sizeof value;
    // The corrected file is picked up by the next call, and the handle opened before the damage
    // works again without being reopened. The stored error is cleared too.
    EXPECT_EQ(RegQueryValueExA(key, "a", nullptr, nullptr, (BYTE*)value, &size), ERROR_SUCCESS);
    EXPECT_STREQ(value, "fixed");
    EXPECT_EQ(ProcessRegistry().LoadError(), "");
    RegCloseKey(key);
}

TEST_F(RegistryTest, ADeeplyNestedFileFailsWithBadDbAndNoKeyGoesDeeperThanWindowsAllows) {
    std::string deep = "REGEDIT4\n\n[HKEY_CURRENT_USER";
    for (int i = 0; i < 20000; ++i) deep += "\\k";
    std::ofstream(File()) << deep << "]\n";
    ::testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_BADDB);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(File() + ":3: expected at most 512 levels"), std::string::npos)
        << printed;

    // A key may go as deep as Windows lets it, and no deeper.
    std::ofstream(File(), std::ios::trunc) << "REGEDIT4\n";
    std::string path = "k";
    // The path already holds one name, so counting from 1 gives exactly kMaxRegistryDepth names.
    // The root is not counted as a level.
    for (size_t i = 1; i < kMaxRegistryDepth; ++i) path += "\\k";
    key = Create(HKEY_CURRENT_USER, path.c_str());
    ASSERT_TRUE(key);
    HKEY deeper = nullptr;
    // The limit applies to the full depth below the root: a single name relative to the deepest
    // key is one level too many.
    EXPECT_EQ(RegCreateKeyExA(key, "one more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper,
                              nullptr),
              ERROR_INVALID_PARAMETER);
    // The same path is refused here because keys of HKEY_CLASSES_ROOT lie under Software\Classes,
    // which adds two levels.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &deeper, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetBytes(key, "v", REG_SZ, Sz("deepest")), ERROR_SUCCESS);
    std::string error;
    // Writing and reading must agree on the limit. If the reader were stricter, a key just created
    // would make the file unreadable.
    EXPECT_TRUE(ValidateRegistryFile(File(), error)) << error;
    RegCloseKey(key);
}

TEST_F(RegistryTest, ManyWritesKeepTheFileParseable) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Churn");
    for (int i = 0; i < 200; ++i) {
        // Odd rounds add a space, quotes and a final backslash, which must be escaped or it would
        // swallow the closing quote. Names repeat after 74 rounds, so later rounds overwrite
        // values as well as add them.
        std::string name = "v" + std::to_string(i % 37) + (i % 2 ? " \"q\"\\" : "");
        std::string data;
        // Gives 1 to 50 bytes that run on from a start depending on i, including zeros and control
        // characters. At i = 49 there are 50 bytes, the first being 1519 & 0xFF = 0xEF.
        for (int j = 0; j <= i % 50; ++j) data += char((i * 31 + j) & 0xFF);
        // The type is chosen without regard to the data, so there are dwords that are not 4 bytes
        // long, texts with no final zero and a type number, 77, with no name.
        DWORD types[] = {REG_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, 77};
        ASSERT_EQ(SetBytes(key, name.c_str(), types[i % 5], data), ERROR_SUCCESS) << i;
        if (i % 9 == 0) {
            HKEY sub = Create(key, ("Sub" + std::to_string(i)).c_str());
            RegCloseKey(sub);
        }
        // Checked at i = 49, 99, 149 and 199, straight after the write, before a later round can
        // replace the value under the same name.
        if (i % 50 == 49) {
            std::string error;
            ASSERT_TRUE(ValidateRegistryFile(File(), error)) << error;
            DWORD type = 0;
            std::string back;
            ASSERT_EQ(
                ReadFresh(File(), HKEY_LOCAL_MACHINE, "Software\\Churn", name.c_str(), type, back),
                ERROR_SUCCESS);
            EXPECT_EQ(back, data) << i;
            EXPECT_EQ(type, types[i % 5]) << i;
        }
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, MachinesSharingOneFileThroughLinksLoseNoChange) {
    // Two machines whose registry.reg link to one file: each change locks the file itself.
    const std::string shared = m_machine.Scratch() + "/shared.reg";
    // The key must exist beforehand because the writers open it and do not create it.
    std::ofstream(shared) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n";
    const std::string links[] = {m_machine.Scratch() + "/one.reg", m_machine.Scratch() + "/two.reg"};
    constexpr int kValues = 60;
    std::vector<std::thread> writers;
    for (const std::string& link : links) {
        ASSERT_EQ(symlink(shared.c_str(), link.c_str()), 0);
        // The lambda keeps a reference to an element of links, which is sound because the array
        // outlives the threads joined below. Each thread has its own Registry, so the two can meet
        // only in the file.
        writers.emplace_back([&link] {
            Registry registry(link);
            HKEY key = nullptr;
            ASSERT_EQ(registry.OpenKey(HKEY_LOCAL_MACHINE, "Software", KEY_ALL_ACCESS, &key),
                      ERROR_SUCCESS);
            for (int i = 0; i < kValues; ++i) {
                // The name starts with the link's own file name, as in /one.reg0, so the writers
                // never use the same name and a missing value means a lost change.
                const std::string name = link.substr(link.rfind('/')) + std::to_string(i);
                ASSERT_EQ(registry.SetValue(key, name.c_str(), REG_DWORD, (const BYTE*)&i, 4),
                          ERROR_SUCCESS);
            }
        });
    }
    // Both writers must be done before the file is read, or values not yet written would look
    // lost.
    for (std::thread& t : writers) t.join();
    Registry reader(shared);
    HKEY key = nullptr;
    ASSERT_EQ(reader.OpenKey(HKEY_LOCAL_MACHINE, "Software", KEY_READ, &key), ERROR_SUCCESS);
    for (const char* writer : {"/one.reg", "/two.reg"})
        for (int i = 0; i < kValues; ++i) {
            const std::string name = writer + std::to_string(i);
            EXPECT_EQ(reader.QueryValue(key, name.c_str(), nullptr, nullptr, nullptr), ERROR_SUCCESS)
                << name;
        }
    // Saving must go through the link to the shared file. Putting a new file in place of the link
    // would split the two machines apart without any error.
    EXPECT_TRUE(std::filesystem::is_symlink(links[0]) && std::filesystem::is_symlink(links[1]));
}

TEST_F(RegistryTest, ChangesOfOtherProcessesAreSeenAndNotLost) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Shared");
    ASSERT_EQ(SetBytes(key, "Mine", REG_SZ, Sz("1")), ERROR_SUCCESS);

    // Another process changes the file: the next call here sees it.
    Registry other(File());
    HKEY theirs = nullptr;
    ASSERT_EQ(other.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Shared", KEY_ALL_ACCESS, &theirs),
              ERROR_SUCCESS);
    ASSERT_EQ(other.SetValue(theirs, "Theirs", REG_SZ, (const BYTE*)"2", 2), ERROR_SUCCESS);
    char value[8];
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "Theirs", nullptr, nullptr, (BYTE*)value, &size),
              ERROR_SUCCESS);
    // A change here keeps theirs.
    ASSERT_EQ(SetBytes(key, "Mine", REG_SZ, Sz("3")), ERROR_SUCCESS);
    // The size has to be reset before each query, because the call before it replaced the buffer
    // size with the 2 bytes it returned.
    size = sizeof value;
    EXPECT_EQ(other.QueryValue(theirs, "Theirs", nullptr, (BYTE*)value, &size), ERROR_SUCCESS);
    size = sizeof value;
    EXPECT_EQ(other.QueryValue(theirs, "Mine", nullptr, (BYTE*)value, &size), ERROR_SUCCESS);
    EXPECT_STREQ(value, "3");
    other.CloseKey(theirs);

    // Processes writing at once: every value of every writer arrives.
    constexpr int kWriters = 4, kValues = 15;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Built after the fork, so each child loads the file itself and does not work on a
            // copy inherited from the parent.
            Registry mine(File());
            HKEY k = nullptr;
            // The exit codes tell the failures apart: 2 for the open and 3 for a write. The parent
            // prints the wait status when it is not a clean 0.
            if (mine.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Shared", KEY_WRITE, &k)) _exit(2);
            for (int i = 0; i < kValues; ++i) {
                std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                if (mine.SetValue(k, name.c_str(), REG_SZ, (const BYTE*)"x", 2)) _exit(3);
            }
            // _exit ends the child without running destructors or flushing inherited buffers, so
            // it neither tears down the parent's machine nor carries on with the remaining tests.
            _exit(0);
        }
        children.push_back(pid);
    }
    // All children are waited for before the values are checked. The names run from w0_0 to w3_14,
    // 60 in total, and are looked up through the handle opened before the fork.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kValues; ++i) {
            std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
            EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, nullptr),
                      ERROR_SUCCESS)
                << name;
        }
    RegCloseKey(key);
}

// The drive-letter search of the startup-disk function, written the way the
// formatter does it, over a machine the device tree would have filled.
std::string FindDriveLetter(const char* vid, const char* pid) {
    HKEY enumKey = nullptr;
    if (RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_READ, &enumKey)) return "";
    char hardwareKey[512];
    bool found = false;
    // Ends on the first match or on the first failed call, and running out of keys counts as one.
    // On a match hardwareKey still holds the text that matched, which the second half uses as a
    // path.
    for (DWORD i = 0; !found; ++i) {
        char name[512];
        DWORD chars = sizeof name;
        if (RegEnumKeyExA(enumKey, i, name, &chars, nullptr, nullptr, nullptr, nullptr)) break;
        HKEY node = nullptr;
        if (RegOpenKeyExA(enumKey, name, 0, KEY_READ, &node)) break;
        // Reset for each node, because the query replaces it with the length of the value it found
        // and a longer one could follow.
        DWORD size = sizeof hardwareKey;
        LONG e = RegQueryValueExA(node, "HardWareKey", nullptr, nullptr, (BYTE*)hardwareKey, &size);
        RegCloseKey(node);
        // The buffer is searched only after a successful query, and the searches rely on the
        // stored text including its zero. All three parts must match, so a USB node with the same
        // ids is passed over.
        found = e == ERROR_SUCCESS && strstr(hardwareKey, "SCSI") && strstr(hardwareKey, vid) &&
                strstr(hardwareKey, pid);
    }
    RegCloseKey(enumKey);
    if (!found) return "";
    // The hardware key doubles as the path of the device, for example
    // Enum\SCSI\USB_____FLASH_DISK____\VID_0F7A&PID_6620.
    std::string path = std::string("Enum\\") + hardwareKey;
    HKEY device = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &device)) return "";
    // Has room for a letter and its zero with one byte to spare. A longer value makes the query
    // fail, and the result is then empty.
    char letter[3];
    DWORD size = sizeof letter;
    LONG e = RegQueryValueExA(device, "CurrentDriveLetterAssignment", nullptr, nullptr,
                              (BYTE*)letter, &size);
    RegCloseKey(device);
    return e == ERROR_SUCCESS ? std::string(1, letter[0]) + ":" : "";
}

TEST_F(RegistryTest, DriveLetterLookupThroughTheConfigManagerKeys) {
    // The first node carries the wanted ids but is a USB entry without a drive letter, and it
    // sorts before the others. The search must go past it to the SCSI entry, which has the letter
    // F.
    struct Node {
        const char* dynKey;
        const char* hardwareKey;
        const char* letter;  // nullptr: no key under HKLM\Enum
    } nodes[] = {
        {"C29A3E40", "USB\\VID_0F7A&PID_6620\\0001", nullptr},
        {"C29A3E80", "SCSI\\OTHER____DISK____\\VID_1234&PID_0001", "D"},
        {"C29A4000", "SCSI\\USB_____FLASH_DISK____\\VID_0F7A&PID_6620", "F"},
    };
    for (const Node& n : nodes) {
        HKEY dyn =
            Create(HKEY_DYN_DATA, (std::string("Config Manager\\Enum\\") + n.dynKey).c_str());
        ASSERT_EQ(SetBytes(dyn, "HardWareKey", REG_SZ, Sz(n.hardwareKey)), ERROR_SUCCESS);
        RegCloseKey(dyn);
        if (!n.letter) continue;
        HKEY dev = Create(HKEY_LOCAL_MACHINE, (std::string("Enum\\") + n.hardwareKey).c_str());
        ASSERT_EQ(SetBytes(dev, "CurrentDriveLetterAssignment", REG_SZ, Sz(n.letter)),
                  ERROR_SUCCESS);
        RegCloseKey(dev);
    }
    EXPECT_EQ(FindDriveLetter("VID_0F7A", "PID_6620"), "F:");
    EXPECT_EQ(FindDriveLetter("VID_1234", "PID_0001"), "D:");
    // The vendor id matches two nodes but the product id matches none, so one matching part must
    // not be enough.
    EXPECT_EQ(FindDriveLetter("VID_0F7A", "PID_9999"), "");
}

TEST_F(RegistryTest, OtherDevicePathIsWrittenThroughAReadWriteHandle) {
    // A fresh machine has the CurrentVersion key, so the open for reading and
    // writing succeeds without anyone creating it first.
    const char* path = "Software\\Microsoft\\Windows\\CurrentVersion";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WRITE, &key),
              ERROR_SUCCESS);
    char folder[MAX_PATH];
    wsprintfA(folder, "%s\\INF\\OTHER", "C:\\WINDOWS");
    // The length includes the zero. Without it the value would be written in the hex(1) form and
    // the quoted line searched for below would be absent.
    ASSERT_EQ(RegSetValueExA(key, "OtherDevicePath", 0, REG_SZ, (const BYTE*)folder,
                             DWORD(strlen(folder) + 1)),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    const std::string text = ReadText(File());
    const size_t section =
        text.find("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion]\n");
    ASSERT_NE(section, std::string::npos) << text;
    // The search starts at the key's header, so the same line in an earlier section would not
    // count.
    EXPECT_NE(text.find("\"OtherDevicePath\"=\"C:\\\\WINDOWS\\\\INF\\\\OTHER\"\n", section),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace winport
