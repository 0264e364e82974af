// rc: compiles an .rc file into a C++ source of resource data.
//   rc [-I dir]... [-D NAME[=value]]... -o out.cpp [--depfile out.d] file.rc
// Exit status: 0 compiled, 1 an error in the input (reported as
// file:line: error: ...), 2 a bad command line or an output that cannot be written.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "emit.h"
#include "parser.h"

namespace {

namespace fs = std::filesystem;

int Usage(const std::string& problem) {
    std::cerr
        << "rc: " << problem << "\n"
        << "usage: rc [-I dir]... [-D NAME[=value]]... -o out.cpp [--depfile out.d] file.rc\n";
    return 2;
}

// Writes beside the target and renames, so a failed run never leaves half a file.
bool WriteFile(const std::string& path, const std::string& text) {
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

// Whether path is one of files, by any name: an output written over an
// input would destroy the source. A path that does not exist is none of them.
bool IsOneOf(const std::string& path, const std::vector<std::string>& files) {
    struct stat out;
    if (stat(path.c_str(), &out) != 0) return false;
    for (const std::string& f : files) {
        struct stat in;
        if (stat(f.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return true;
    }
    return false;
}

std::string DepfileEscape(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    rc::Options options;
    std::string input, output, depfile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const std::string& flag) -> std::string {
            if (arg.size() > flag.size() && arg.compare(0, flag.size(), flag) == 0 &&
                flag.size() == 2)
                return arg.substr(2);
            if (i + 1 >= argc) return "";
            return argv[++i];
        };
        if (arg.compare(0, 2, "-I") == 0) {
            std::string dir = value("-I");
            if (dir.empty()) return Usage("-I needs a folder");
            options.includeDirs.push_back(dir);
        } else if (arg.compare(0, 2, "-D") == 0) {
            std::string def = value("-D");
            if (def.empty()) return Usage("-D needs a name");
            size_t eq = def.find('=');
            options.defines[def.substr(0, eq)] = eq == std::string::npos ? "1" : def.substr(eq + 1);
        } else if (arg == "-o") {
            output = value("-o");
        } else if (arg == "--depfile") {
            depfile = value("--depfile");
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else if (input.empty()) {
            input = arg;
        } else {
            return Usage("more than one input file");
        }
    }
    if (input.empty() || output.empty()) return Usage("an input file and -o are needed");

    std::vector<std::string> filesRead;
    rc::ResourceFile file;
    try {
        file = rc::CompileFile(input, options, &filesRead);
    } catch (const rc::Error& e) {
        std::cerr << e.Where().file << ":" << e.Where().line << ": error: " << e.Message() << "\n";
        return 1;
    }
    for (const std::string& path : {output, depfile}) {
        if (!path.empty() && IsOneOf(path, filesRead)) {
            std::cerr << "rc: cannot write " << path << ": it is an input\n";
            return 2;
        }
    }
    if (!WriteFile(output, rc::EmitCpp(file, fs::path(input).filename().string()))) {
        std::cerr << "rc: cannot write " << output << "\n";
        return 2;
    }
    if (!depfile.empty()) {
        std::string deps = DepfileEscape(output) + ":";
        for (const std::string& f : filesRead)
            deps += " \\\n  " + DepfileEscape(fs::absolute(f).lexically_normal().string());
        if (!WriteFile(depfile, deps + "\n")) {
            std::cerr << "rc: cannot write " << depfile << "\n";
            return 2;
        }
    }
    return 0;
}
