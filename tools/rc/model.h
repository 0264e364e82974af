// What an .rc file defines, as the parser builds it and the emitter writes it out.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rc {

struct Location {
    std::string file;
    int line = 0;
};

// A compile error: names the file and line and what was expected there.
class Error : public std::runtime_error {
public:
    Error(const Location& where, const std::string& message)
        : std::runtime_error(where.file + ":" + std::to_string(where.line) + ": " + message),
          m_where(where),
          m_message(message) {}
    const Location& Where() const { return m_where; }
    const std::string& Message() const { return m_message; }

private:
    Location m_where;
    std::string m_message;
};

constexpr uint16_t kDefaultLanguage = 1033;

struct StringEntry {
    Location where;
    uint16_t id = 0;
    uint16_t language = kDefaultLanguage;
    std::string text;  // UTF-8, escapes resolved
};

struct Control {
    Location where;
    int32_t id = 0;
    std::string className;
    std::string text;
    uint16_t textOrdinal = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    uint32_t helpId = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
};

struct Dialog {
    Location where;
    uint16_t id = 0;
    uint16_t language = kDefaultLanguage;
    bool extended = false;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    uint32_t helpId = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::string caption;
    std::string fontName;
    uint16_t fontPointSize = 0;
    uint16_t fontWeight = 0;
    uint8_t fontItalic = 0;
    uint8_t fontCharset = 1;  // DEFAULT_CHARSET
    std::vector<Control> controls;
};

struct Icon {
    Location where;
    uint16_t id = 0;
    uint16_t language = kDefaultLanguage;
    std::string path;  // the file as found
    std::vector<uint8_t> data;
};

struct VersionStringTable {
    std::string block;  // "040904b0"
    std::vector<std::pair<std::string, std::string>> strings;
};

struct Version {
    Location where;
    uint16_t id = 0;
    uint16_t language = kDefaultLanguage;
    uint16_t fileVersion[4] = {0, 0, 0, 0};
    uint16_t productVersion[4] = {0, 0, 0, 0};
    uint32_t fileFlagsMask = 0;
    uint32_t fileFlags = 0;
    uint32_t fileOS = 0;
    uint32_t fileType = 0;
    uint32_t fileSubtype = 0;
    std::vector<VersionStringTable> stringTables;
    std::vector<std::pair<uint16_t, uint16_t>> translations;  // language, code page
};

struct ResourceFile {
    std::vector<StringEntry> strings;
    std::vector<Dialog> dialogs;
    std::vector<Icon> icons;
    std::vector<Version> versions;
};

}  // namespace rc
