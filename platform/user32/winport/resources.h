// Compiled resources of a module: what tools/rc emits from an .rc file and
// the loader looks up. Texts are UTF-8. The generated source registers its
// ResourceSet during static initialisation; the records live for the whole
// process, so pointers handed out stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "windef.h"
#include "winport/icon_file.h"

namespace winport::res {

constexpr uint16_t kLanguageEnglish = 1033;

// Strings go in blocks of 16 ids, and a block is one resource: the language is
// chosen per block, so a string missing from a block that exists in the
// machine's language is missing, even when English has it.
constexpr uint16_t StringBlockOf(uint16_t id) {
    return uint16_t(id / 16 + 1);
}

struct StringResource {
    uint16_t id;
    uint16_t language;
    const char* text;
    uint32_t length;  // bytes, without the terminating zero
};

struct DialogControl {
    // As the template stores it: 16 bits in DIALOG (so -1 reads 65535), 32 bits in DIALOGEX.
    int32_t id;
    const char* className;  // "Button", "Static", "Edit", ... or a registered class name
    const char* text;
    uint16_t textOrdinal;  // non-zero when the text is a resource id (ICON controls)
    uint32_t style;        // WS_CHILD | WS_VISIBLE and the statement's defaults included
    uint32_t exStyle;
    uint32_t helpId;
    int16_t x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
    uint16_t id;
    uint16_t language;
    bool extended;   // DIALOGEX
    uint32_t style;  // WS_CAPTION is in when the template has a caption, DS_SETFONT with a font
    uint32_t exStyle;
    uint32_t helpId;
    int16_t x, y, cx, cy;  // dialog units
    const char* caption;
    const char* fontName;  // "" without a FONT statement
    uint16_t fontPointSize;
    uint16_t fontWeight;
    uint8_t fontItalic;
    uint8_t fontCharset;
    const DialogControl* controls;  // in template order (tab order)
    uint32_t controlCount;
};

struct IconResource {
    uint16_t id;
    uint16_t language;
    const uint8_t* data;  // the .ico file as it was compiled in
    uint32_t size;
};

struct VersionString {
    const char* key;
    const char* value;
};

struct VersionStringTable {
    const char* block;  // language and code page in hex, "040904b0"
    const VersionString* strings;
    uint32_t count;
};

struct VersionTranslation {
    uint16_t language;
    uint16_t codePage;
};

struct VersionResource {
    uint16_t id;
    uint16_t language;
    uint16_t fileVersion[4];  // 1.0.1.1 is {1, 0, 1, 1}
    uint16_t productVersion[4];
    uint32_t fileFlagsMask;
    uint32_t fileFlags;
    uint32_t fileOS;
    uint32_t fileType;
    uint32_t fileSubtype;
    const VersionStringTable* stringTables;
    uint32_t stringTableCount;
    const VersionTranslation* translations;
    uint32_t translationCount;
};

struct ResourceSet {
    const char* source;  // the .rc file name, for diagnostics
    const StringResource* strings;
    uint32_t stringCount;
    const DialogTemplate* dialogs;
    uint32_t dialogCount;
    const IconResource* icons;
    uint32_t iconCount;
    const VersionResource* versions;
    uint32_t versionCount;
};

// Adds the resources of the program (the main module). Called by the
// generated sources; the set must outlive the process.
void RegisterResources(const ResourceSet& set);

// The program's own module, GetModuleHandleA(NULL); NULL is accepted as the same.
HINSTANCE MainModule();

// Looked up in the machine's UI language, then English; nullptr when absent.
const DialogTemplate* FindDialog(HINSTANCE module, uint16_t id);
const IconResource* FindIcon(HINSTANCE module, uint16_t id);
const VersionResource* FindVersion(HINSTANCE module, uint16_t id = 1);
// The string block of id in that language order; nullptr when the string
// does not exist there (or is empty, as Windows keeps no empty strings).
const StringResource* FindString(HINSTANCE module, uint16_t id);
// Exact language, no fallback (tools and tests).
const DialogTemplate* FindDialogInLanguage(HINSTANCE module, uint16_t id, uint16_t language);

// A value of the version resource's first string table ("FileVersion",
// "ProductName", ...), nullptr when absent.
const char* QueryVersionString(const VersionResource& version, const char* key);

// What an HICON from LoadIconA stands for: a compiled icon, or one of the
// system's IDI_ icons (resource nullptr, systemId its number).
struct IconInfo {
    const IconResource* resource = nullptr;
    uint16_t systemId = 0;
};
bool DescribeIcon(HICON icon, IconInfo& info);
// The images of a compiled icon (validated when it was compiled).
std::vector<IconImage> IconImages(const IconResource& icon);

}  // namespace winport::res
