// Logical fonts (on Windows, gdi32's): what a program asks for is kept, and
// the front ends draw a control's text at that height and weight.
#include <map>
#include <mutex>
#include <string>

#include "user32_internal.h"

namespace winport::user32 {
namespace {

struct Font {
    int height;
    int weight;
    std::string face;
};

struct Fonts {
    std::mutex mutex;
    std::map<HFONT, Font> fonts;
    uintptr_t next = 1;
};

Fonts& F() {
    static Fonts fonts;
    return fonts;
}

}  // namespace

void DescribeFont(HFONT font, int& height, int& weight) {
    height = weight = 0;
    if (!font) return;
    std::lock_guard<std::mutex> lock(F().mutex);
    auto it = F().fonts.find(font);
    if (it == F().fonts.end()) return;
    height = it->second.height;
    weight = it->second.weight;
}

}  // namespace winport::user32

using namespace winport::user32;

HFONT WINAPI CreateFontA(int nHeight, int, int, int, int fnWeight, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                         DWORD, DWORD, LPCSTR lpszFace) {
    std::lock_guard<std::mutex> lock(F().mutex);
    // Handles of their own range, so that none is taken for another object's.
    HFONT font = reinterpret_cast<HFONT>(uintptr_t(0x6F000000) + F().next++);
    F().fonts[font] = Font{nHeight, fnWeight, lpszFace ? lpszFace : ""};
    return font;
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> lock(F().mutex);
    return F().fonts.erase(reinterpret_cast<HFONT>(object)) ? TRUE : FALSE;
}
