#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "winport/ini.h"
#include "support/test_names.h"

namespace winport {
namespace {

TEST(IniFile, ReadsSectionsKeysAndQuotedValuesWithoutRegardToCase) {
    IniFile ini;
    std::string error;
    ASSERT_TRUE(ini.Parse("; comment\n[System]\r\nOS = 98se\n  csd = \" A\"  \n\n[drives]\nC=drive_c\n",
                          "m.ini", error))
        << error;
    EXPECT_EQ(ini.Get("system", "os"), "98se");
    EXPECT_EQ(ini.Get("SYSTEM", "CSD"), " A");
    EXPECT_EQ(ini.Get("Drives", "c"), "drive_c");
    EXPECT_FALSE(ini.Get("drives", "d").has_value());
    EXPECT_EQ(ini.Section("system")->Find("csd")->line, 4);
}

TEST(IniFile, WrittenTextReadsBackTheSame) {
    IniFile ini;
    ini.Set("system", "csd", " A");
    ini.Set("system", "windows", "C:\\WINDOWS");
    ini.Set("drives", "Z", "/");
    IniFile again;
    std::string error;
    ASSERT_TRUE(again.Parse(ini.ToString(), "x", error)) << error;
    EXPECT_EQ(again.Get("system", "csd"), " A");
    EXPECT_EQ(again.Get("system", "windows"), "C:\\WINDOWS");
    EXPECT_EQ(again.Get("drives", "z"), "/");
}

struct BadIni {
    std::string text;
    const char* where;  // "file:line:"
    const char* what;
};

class IniErrors : public ::testing::TestWithParam<BadIni> {};

TEST_P(IniErrors, NameTheFileTheLineAndWhatWasExpected) {
    IniFile ini;
    std::string error;
    EXPECT_FALSE(ini.Parse(GetParam().text, "machine.ini", error));
    EXPECT_EQ(error.rfind(GetParam().where, 0), 0u) << error;
    EXPECT_NE(error.find(GetParam().what), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IniErrors,
    ::testing::Values(BadIni{"[system\nos=98\n", "machine.ini:1:", "expected ']'"},
                      BadIni{"os = 98\n", "machine.ini:1:", "expected a '[section]'"},
                      BadIni{"[system]\n\nnonsense\n", "machine.ini:3:", "expected 'key = value'"},
                      BadIni{"[ ]\n", "machine.ini:1:", "expected a section name"},
                      BadIni{"[s]\n = 4\n", "machine.ini:2:", "expected a key"},
                      BadIni{"[s]\nk = \"open\n", "machine.ini:2:", "closing '\"'"},
                      BadIni{std::string("[s]\nk = a\0b\n", 12), "machine.ini:2:", "NUL"}),
    [](const auto& info) { return test_names::Identifier(info.param.what); });

// A scratch folder of its own, removed afterwards.
class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/winport-ini-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        m_dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat st{};
        lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    std::string m_dir;
};

TEST_F(AtomicWrite, KeepsTheModeOfTheFileItReplaces) {
    const std::string path = m_dir + "/machine.ini";
    std::string error;
    for (mode_t mode : {0600, 0640, 0444}) {
        ASSERT_TRUE(WriteFileAtomically(path, "old", error)) << error;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(WriteFileAtomically(path, "new", error)) << error;
        EXPECT_EQ(ModeOf(path), mode);
        EXPECT_EQ(Read(path), "new");
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

TEST_F(AtomicWrite, WritesThroughASymlinkToItsTarget) {
    std::filesystem::create_directory(m_dir + "/shared");
    const std::string target = m_dir + "/shared/registry.reg";
    std::ofstream(target) << "old";
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    struct {
        const char* link;
        const char* to;  // as the link names it
    } cases[] = {{"/absolute.reg", nullptr}, {"/relative.reg", "shared/registry.reg"},
                 {"/chained.reg", "relative.reg"}};
    for (const auto& c : cases) {
        const std::string link = m_dir + c.link;
        ASSERT_EQ(symlink(c.to ? c.to : target.c_str(), link.c_str()), 0) << c.link;
        std::string error;
        ASSERT_TRUE(WriteFileAtomically(link, c.link, error)) << error;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.link;
        EXPECT_EQ(Read(target), c.link);
        EXPECT_EQ(ModeOf(target), 0600u) << c.link;
    }
    // A link to a file not made yet makes it.
    ASSERT_EQ(symlink("shared/later.reg", (m_dir + "/later.reg").c_str()), 0);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(m_dir + "/later.reg", "made", error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(m_dir + "/later.reg"));
    EXPECT_EQ(Read(m_dir + "/shared/later.reg"), "made");
}

TEST_F(AtomicWrite, RemovesTheTemporaryFilesOfWritersThatDied) {
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const std::string path = m_dir + "/machine.ini";
    const std::string stale[] = {path + ".tmp." + std::to_string(dead),
                                 path + ".tmp." + std::to_string(dead) + ".3"};
    // A live writer's file and another file's are not this writer's to remove.
    const std::string kept[] = {path + ".tmp." + std::to_string(getppid()),
                                m_dir + "/registry.reg.tmp." + std::to_string(dead),
                                path + ".tmp.notapid"};
    for (const std::string& p : stale) std::ofstream(p) << "half";
    for (const std::string& p : kept) std::ofstream(p) << "half";
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, "whole", error)) << error;
    for (const std::string& p : stale) EXPECT_FALSE(std::filesystem::exists(p)) << p;
    for (const std::string& p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
    EXPECT_EQ(Read(path), "whole");
}

}  // namespace
}  // namespace winport
