// A small INI reader and writer for the machine's own files (machine.ini).
// Sections and keys match without regard to case; order is kept so that a
// file written back reads like the one a person wrote.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winport {

struct IniEntry {
    std::string key;
    std::string value;
    int line = 0;
};

struct IniSection {
    std::string name;
    std::vector<IniEntry> entries;
    int line = 0;

    const IniEntry* Find(std::string_view key) const;
    void Set(std::string_view key, std::string_view value);
};

class IniFile {
public:
    // Parses text. On a malformed line returns false and sets error to
    // "FILE:LINE: what was expected".
    bool Parse(std::string_view text, const std::string& fileName, std::string& error);
    bool Load(const std::string& path, std::string& error);
    // Writes atomically (temporary file, then rename).
    bool Save(const std::string& path, std::string& error) const;
    std::string ToString() const;

    const IniSection* Section(std::string_view name) const;
    IniSection& AddSection(std::string_view name);  // existing one or a new one at the end
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    void Set(std::string_view section, std::string_view key, std::string_view value);
    const std::vector<IniSection>& Sections() const { return m_sections; }

private:
    std::vector<IniSection> m_sections;
};

// ASCII-only case folding: program logic never folds other bytes.
bool EqualsNoCase(std::string_view a, std::string_view b);
char ToUpperAscii(char c);
std::string ToUpperAscii(std::string_view s);

// Writes data to path through a temporary file in the same folder and a
// rename, so a crash leaves either the old or the new file, never half. The
// file keeps its mode; a symlink stays one and its target is written. The
// temporary files that writers which died left beside it are removed.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string& error);
bool ReadWholeFile(const std::string& path, std::string& data, std::string& error);
// The file path names once symlinks of its last component are followed (a
// link to a file not made yet gives where it will be); folders stay as named.
std::string FileBehindLinks(const std::string& path);

// An exclusive lock on a lock file, held from construction to destruction,
// between processes and between threads alike (one open file each).
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return m_fd >= 0; }
    const std::string& Error() const { return m_error; }  // why it is not held

private:
    int m_fd = -1;
    std::string m_error;
};

}  // namespace winport
