// The rc command as the build runs it: exit status, the error line on
// stderr, the generated source and the dependency file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "rc_fixture.h"

namespace rc {
namespace {

using testing::RcFiles;

// Starts the built tool through the shell, so these tests see its real exit status and streams.
// Arguments are passed unquoted and the shell splits them at spaces.
class RcCommand : public RcFiles {
protected:
    // Runs rc with args; returns its exit status, stderr in m_stderr.
    int Run(const std::string& args) {
        // Overwritten by each run, so m_stderr speaks of the latest one only.
        std::string errFile = m_dir + "/stderr.txt";
        std::string command = std::string(RC_TOOL) + " " + args + " 2>" + errFile;
        int status = std::system(command.c_str());
        m_stderr = Read(errFile);
        // -1 marks a crash by signal, which none of the tests can mistake for the statuses 0, 1
        // and 2 they expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reads the file whole and without translation. A file that cannot be opened gives an empty
    // string, not a failure.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string m_stderr;
};

// The bad token is the 3 on the fourth line, where string 2 should have its text. Comparing all of
// stderr also proves that nothing else was printed.
TEST_F(RcCommand, ErrorExitsNonZeroWithFileLineAndLeavesNoOutput) {
    std::string rc = Write("bad.rc", "STRINGTABLE\nBEGIN\n 1 \"a\"\n 2 3\nEND\n");
    std::string out = m_dir + "/bad_rc.cpp";
    EXPECT_EQ(Run("-o " + out + " " + rc), 1);
    EXPECT_EQ(m_stderr,
              rc + ":4: error: expected the text of string 2 in quotes, found number 3\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(RcCommand, WritesTheSourceAndItsDependencies) {
    Write("resource.h", "#define IDI_APP 128\n#define IDS_HELLO 7\n");
    WriteIcon("app.ico");
    std::string rc =
        Write("good.rc",
              "#pragma code_page(65001)\n#include \"resource.h\"\n#include <windows.h>\n"
              "IDI_APP ICON \"app.ico\"\n"
              "STRINGTABLE\nBEGIN\n IDS_HELLO \"héllo \\\"x\\\" ?\"\nEND\n");
    std::string out = m_dir + "/good_rc.cpp";
    std::string dep = m_dir + "/good_rc.d";
    ASSERT_EQ(Run(std::string("-I ") + WINPORT_INCLUDE_DIR + " -o " + out + " --depfile " + dep +
                  " " + rc),
              0)
        << m_stderr;
    std::string source = Read(out);
    // The two UTF-8 bytes of é come out as octal 303 and 251, and the question mark as 077. The
    // length counts bytes: the text has 11 characters, one of them two bytes long, which makes 12.
    // With no LANGUAGE statement the language is 1033.
    EXPECT_NE(
        source.find(
            ".id = 7, .language = 1033, .text = \"h\\303\\251llo \\\"x\\\" \\077\", .length = 12"),
        std::string::npos)
        << source;
    EXPECT_NE(source.find("RegisterResources(kSet)"), std::string::npos);
    std::string deps = Read(dep);
    // A match at position 0 means the rule starts with the output as its target.
    EXPECT_EQ(deps.rfind(out + ":", 0), 0u) << deps;
    // good.rc does not name winuser.h, so finding it shows that headers included by other headers
    // are listed, as is the icon.
    for (const char* f : {"/good.rc", "/resource.h", "/app.ico", "/windows.h", "/winuser.h"})
        EXPECT_NE(deps.find(f), std::string::npos) << f << " missing from " << deps;
}

// Status 2 is for a command line rc cannot accept, 1 for a good command line whose input fails.
TEST_F(RcCommand, BadCommandLineExitsWithUsage) {
    EXPECT_EQ(Run("--frobnicate x.rc"), 2);
    EXPECT_NE(m_stderr.find("usage: rc"), std::string::npos);
    EXPECT_EQ(Run("x.rc"), 2) << "no -o";
    EXPECT_EQ(Run("-o " + m_dir + "/x.cpp " + m_dir + "/absent.rc"), 1);
    EXPECT_NE(m_stderr.find("cannot read"), std::string::npos) << m_stderr;
}

// An output named as the .rc or a file it reads, by any path to the same
// file, is refused and the sources are left as they were.
TEST_F(RcCommand, RefusesAnOutputThatIsOneOfItsInputs) {
    const std::string header = "#define IDS_A 1\n";
    const std::string text = "#include \"ids.h\"\nSTRINGTABLE\nBEGIN\n IDS_A \"a\"\nEND\n";
    Write("ids.h", header);
    const std::string rc = Write("self.rc", text);
    // A hard link is the same file under an unrelated name, so comparing paths as text, even after
    // tidying them, would not notice it.
    ASSERT_EQ(link(rc.c_str(), (m_dir + "/alias.cpp").c_str()), 0);
    const std::string other = m_dir + "/other.cpp";
    struct Case {
        std::string args;
        std::string refused;  // the path the message names
    } cases[] = {
        {"-o " + rc, rc},
        {"-o " + m_dir + "/./self.rc", m_dir + "/./self.rc"},
        {"-o " + m_dir + "/alias.cpp", m_dir + "/alias.cpp"},
        {"-o " + m_dir + "/ids.h", m_dir + "/ids.h"},
        {"-o " + other + " --depfile " + rc, rc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Run(c.args + " " + rc), 2);
        EXPECT_NE(m_stderr.find("rc: cannot write " + c.refused + ": it is an input"),
                  std::string::npos)
            << m_stderr;
        // Opening an output for writing would already empty it, so the refusal has to come before
        // that.
        EXPECT_EQ(Read(rc), text);
        EXPECT_EQ(Read(m_dir + "/ids.h"), header);
    }
    // The same source compiles to a separate output, so the refusals above came from the output
    // names and not from the source.
    EXPECT_EQ(Run("-o " + other + " " + rc), 0) << m_stderr;
}

}  // namespace
}  // namespace rc
