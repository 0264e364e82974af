// An outside referee: MinGW's windres, which compiles the same .rc files for
// the native Windows build, must give every control and dialog the styles
// tools/rc gives them. Skipped where windres is not installed, failed there
// under CI. (Each .rc of a kit_add_resources target is also compiled by
// windres as a test of its own.)
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "parser.h"
#include "rc_fixture.h"
#include "referee.h"

namespace rc {
namespace {

using testing::RcFiles;

class Windres : public RcFiles {
protected:
    void SetUp() override {
        RcFiles::SetUp();
        if (std::string(WINDRES_PROGRAM).empty())
            REFEREE_UNAVAILABLE("windres or the MinGW headers are not installed");
        REQUIRE_TOOLS(WINDRES_PROGRAM, "cpp");  // its preprocessor, from the PATH
    }
    // windres as the build runs it; its output (the resources written back
    // as .rc text) in out.
    int Run(const std::string& rc, const std::string& format, std::string& out) {
        std::string command = std::string(WINDRES_COMMAND) + " -I " +
                              std::filesystem::path(rc).parent_path().string() + " -i " + rc +
                              " -O " + format + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return -1;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Style of every dialog ("dialog N") and control ("control N") in windres's listing.
std::map<std::string, uint32_t> StylesOfListing(const std::string& listing) {
    std::map<std::string, uint32_t> styles;
    std::regex dialog(R"(^(\d+) DIALOG)"), style(R"(^STYLE (0x[0-9a-f]+))"),
        text(R"(^\s+[A-Z0-9]+ "[^"]*", (-?\d+), [^x]*?(0x[0-9a-f]+))"),
        edit(R"(^\s+EDITTEXT (-?\d+), [^x]*?(0x[0-9a-f]+))"),
        icon(R"(^\s+(?:ICON|CONTROL) \d+, (-?\d+), [^x]*?(0x[0-9a-f]+))");
    std::istringstream in(listing);
    std::string line, current;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, dialog)) {
            current = "dialog " + m[1].str();
        } else if (std::regex_search(line, m, style)) {
            styles[current] = uint32_t(std::stoul(m[1].str(), nullptr, 16));
        } else if (std::regex_search(line, m, text) || std::regex_search(line, m, edit) ||
                   std::regex_search(line, m, icon)) {
            styles["control " + m[1].str()] = uint32_t(std::stoul(m[2].str(), nullptr, 16));
        }
    }
    return styles;
}

TEST_F(Windres, AgreesOnControlAndDialogStyles) {
    const char* const keywords[] = {"LTEXT",         "RTEXT",           "CTEXT",    "PUSHBUTTON",
                                    "DEFPUSHBUTTON", "GROUPBOX",        "CHECKBOX", "AUTOCHECKBOX",
                                    "RADIOBUTTON",   "AUTORADIOBUTTON", "STATE3",   "AUTO3STATE"};
    const char* const styles[] = {"", ", WS_DISABLED", ", NOT WS_VISIBLE",
                                  ", WS_GROUP | NOT WS_TABSTOP", ", SS_NOPREFIX | WS_TABSTOP"};
    std::string rc =
        "#include <windows.h>\n#include <commctrl.h>\n1 DIALOGEX 0, 0, 100, 100\nBEGIN\n";
    int id = 10;
    for (const char* keyword : keywords)
        for (const char* style : styles)
            rc += std::string("  ") + keyword + " \"a\", " + std::to_string(id++) + ", 1, 2, 3, 4" +
                  style + "\n";
    for (const char* style : styles) {
        rc += "  EDITTEXT " + std::to_string(id++) + ", 1, 2, 3, 4" + style + "\n";
        rc += "  ICON 1, " + std::to_string(id++) + ", 1, 2" +
              (*style ? std::string(", 3, 4") + style : "") + "\n";
    }
    rc +=
        "  CONTROL \"a\", 90, \"Button\", BS_AUTOCHECKBOX | WS_TABSTOP, 1, 2, 3, 4\n"
        "  CONTROL \"a\", 91, \"Static\", NOT WS_VISIBLE | SS_SUNKEN, 1, 2, 3, 4\n"
        "  CONTROL \"\", 92, \"msctls_progress32\", WS_BORDER, 1, 2, 3, 4\n"
        "END\n"
        "2 DIALOG 0, 0, 1, 1\nBEGIN\nEND\n"
        "3 DIALOG 0, 0, 1, 1\nCAPTION \"c\"\nBEGIN\nEND\n"
        "4 DIALOG 0, 0, 1, 1\nCAPTION \"c\"\nSTYLE DS_MODALFRAME | WS_POPUP | WS_SYSMENU\nFONT 8, "
        "\"x\"\n"
        "BEGIN\nEND\n"
        "5 DIALOGEX 0, 0, 1, 1\nSTYLE WS_CHILD | NOT WS_CHILD\nBEGIN\nEND\n";
    std::string path = Write("styles.rc", rc);

    std::map<std::string, uint32_t> ours;
    ResourceFile file = CompileFile(path, WithWindowsHeaders());
    for (const Dialog& d : file.dialogs) {
        ours["dialog " + std::to_string(d.id)] = d.style;
        for (const Control& c : d.controls) ours["control " + std::to_string(c.id)] = c.style;
    }
    std::string listing;
    ASSERT_EQ(Run(path, "rc", listing), 0) << "windres refused the input";
    std::map<std::string, uint32_t> theirs = StylesOfListing(listing);
    ASSERT_EQ(theirs.size(), ours.size()) << listing;
    for (const auto& [what, style] : ours) {
        ASSERT_TRUE(theirs.count(what)) << what << " missing from windres's listing";
        EXPECT_EQ(theirs[what], style)
            << what << std::hex << ": windres 0x" << theirs[what] << ", rc 0x" << style;
    }
}

// Decodes a string of windres's listing: "" and the backslash escapes.
std::string Unquote(const std::string& quoted) {
    std::string out;
    for (size_t i = 0; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '"' && i + 1 < quoted.size() && quoted[i + 1] == '"') {
            out += '"';
            ++i;
        } else if (c == '\\' && i + 1 < quoted.size()) {
            char e = quoted[++i];
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        } else {
            out += c;
        }
    }
    return out;
}

TEST_F(Windres, AgreesOnStringTextsAndLanguages) {
    std::string path = Write("strings.rc",
                             "STRINGTABLE\nBEGIN\n"
                             " 1 \"a \"\"q\"\" b\"\n"
                             " 2 \"line\\nnext\\ttab \\\\ back \\\" quote\"\n"
                             " 3 \"cr\\r here\"\n"
                             " 4 \"Click \\\"Start\\\" to start formatting\"\n"
                             "END\n"
                             "#ifdef _WIN32\nLANGUAGE 4, 2\n#endif\n"
                             "STRINGTABLE\nBEGIN\n 40 \"after LANGUAGE under _WIN32\"\nEND\n");
    std::string listing;
    ASSERT_EQ(Run(path, "rc", listing), 0);
    std::map<int, std::pair<std::string, int>> theirs;  // id: text, language
    std::regex language(R"(^LANGUAGE (\d+), (\d+))"), entry(R"re(^\s+(\d+), "(.*)"$)re");
    std::istringstream in(listing);
    std::smatch m;
    int current = 0;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, language))
            current = std::stoi(m[2].str()) << 10 | std::stoi(m[1].str());
        if (std::regex_search(line, m, entry))
            theirs[std::stoi(m[1].str())] = {Unquote(m[2].str()), current};
    }
    ResourceFile file = CompileFile(path, Options{});
    ASSERT_EQ(theirs.size(), file.strings.size()) << listing;
    for (const StringEntry& s : file.strings) {
        EXPECT_EQ(theirs[s.id].first, s.text) << "string " << s.id;
        EXPECT_EQ(theirs[s.id].second, s.language) << "string " << s.id;
    }
}

}  // namespace
}  // namespace rc
