// Short names: which names are 8.3 already, and the alias a long name gets.
#include <algorithm>
#include <cstring>

#include "winport/fatfs.h"
#include "winport/ini.h"

namespace winport::fatfs {

namespace {

// Characters a short name may hold besides letters and digits.
bool IsShortChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("$%'-_@~`!(){}^#&", c);
}

}  // namespace

std::string ShortFormOf(const std::string& name) {
    const std::string upper = ToUpperAscii(name);
    const size_t dot = upper.find('.');
    const std::string base = upper.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : upper.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return "";
    if (dot != std::string::npos && ext.empty()) return "";
    for (unsigned char c : base + ext)
        if (!IsShortChar(c)) return "";
    return ext.empty() ? base : base + "." + ext;
}

std::string MakeAlias(const std::string& name, const std::vector<std::string>& taken) {
    // Spaces and dots drop out of the base, other characters that a short
    // name cannot hold become '_'; the extension is what follows the last dot.
    std::string stripped;
    for (unsigned char c : name)
        if (c != ' ') stripped += char(c);
    while (!stripped.empty() && stripped.front() == '.') stripped.erase(0, 1);
    const size_t lastDot = stripped.find_last_of('.');
    std::string base, ext;
    auto keep = [](unsigned char c) {
        const char u = ToUpperAscii(char(c));
        return IsShortChar(u) ? u : '_';
    };
    // A character of several UTF-8 bytes is one '_'.
    auto follows = [&](size_t i) { return (uint8_t(stripped[i]) & 0xC0) == 0x80; };
    for (size_t i = 0; i < std::min(stripped.size(), lastDot); ++i)
        if (stripped[i] != '.' && !follows(i)) base += keep(stripped[i]);
    if (lastDot != std::string::npos)
        for (size_t i = lastDot + 1; i < stripped.size() && ext.size() < 3; ++i)
            if (!follows(i)) ext += keep(stripped[i]);
    if (base.empty()) base = "_";
    // A name that only needed upper case keeps its letters, unnumbered.
    const std::string plain = ext.empty() ? base : base + "." + ext;
    if (base.size() <= 8 && ToUpperAscii(name) == plain &&
        std::find(taken.begin(), taken.end(), plain) == taken.end())
        return plain;
    for (int n = 1; n < 1000000; ++n) {
        const std::string tail = "~" + std::to_string(n);
        const std::string alias = base.substr(0, std::min(base.size(), 8 - tail.size())) + tail +
                                  (ext.empty() ? "" : "." + ext);
        if (std::find(taken.begin(), taken.end(), alias) == taken.end()) return alias;
    }
    return "";
}

}  // namespace winport::fatfs
