// INF files come from outside: the parser must never crash, and what it reads
// must write back as INF text that reads the same.
#include <cstdint>
#include <string>

#include "winport/inf.h"

namespace {

// Every field quoted, so nothing in it is taken as syntax again; percent
// signs doubled outside [Strings], whose values stay as written.
std::string Quote(const std::string& text, bool escapePercent) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        if (c == '%' && escapePercent) out += '%';
        out += c;
    }
    return out + "\"";
}

std::string Format(const winport::InfFile& file) {
    std::string out;
    for (const winport::InfSection& section : file.sections) {
        const bool strings = winport::SameName(section.name, "Strings");
        out += "[" + section.name + "]\n";
        for (const winport::InfLine& line : section.lines) {
            if (line.hasKey && !line.keyIsField) out += Quote(line.key, !strings) + "=";
            for (size_t i = 0; i < line.fields.size(); ++i)
                out += (i ? "," : "") + Quote(line.fields[i], !strings);
            out += "\n";
        }
    }
    return out;
}

bool Same(const winport::InfFile& a, const winport::InfFile& b) {
    if (a.sections.size() != b.sections.size()) return false;
    for (size_t s = 0; s < a.sections.size(); ++s) {
        const auto &x = a.sections[s], &y = b.sections[s];
        if (x.name != y.name || x.lines.size() != y.lines.size()) return false;
        for (size_t l = 0; l < x.lines.size(); ++l) {
            const auto &p = x.lines[l], &q = y.lines[l];
            if (p.hasKey != q.hasKey || p.keyIsField != q.keyIsField || p.key != q.key ||
                p.fields != q.fields)
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text =
        winport::DecodeInfText(std::string_view(reinterpret_cast<const char*>(data), size));
    winport::InfFile file;
    UINT line = 0;
    if (DWORD error = winport::ParseInfText(text, file, line)) {
        if (line == 0) __builtin_trap();  // a parse error names its line
        (void)error;
        return 0;
    }
    for (const winport::InfSection& section : file.sections)
        if (section.name.size() > MAX_SECT_NAME_LEN) __builtin_trap();
    winport::SubstituteStrings(file);

    winport::InfFile again;
    if (winport::ParseInfText(Format(file), again, line) != ERROR_SUCCESS) __builtin_trap();
    winport::SubstituteStrings(again);
    if (!Same(file, again)) __builtin_trap();
    return 0;
}
