#include "winport/ini.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace winport {

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string ToUpperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ToUpperAscii(c);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
    return true;
}

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Quotes keep what Trim would strip, and a leading quote or comment mark.
bool NeedsQuotes(std::string_view v) {
    return !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) || v.front() == '"' ||
                          v.front() == ';' || v.front() == '#');
}

}  // namespace

const IniEntry* IniSection::Find(std::string_view key) const {
    for (const IniEntry& e : entries)
        if (EqualsNoCase(e.key, key)) return &e;
    return nullptr;
}

void IniSection::Set(std::string_view key, std::string_view value) {
    for (IniEntry& e : entries)
        if (EqualsNoCase(e.key, key)) {
            e.value = value;
            return;
        }
    entries.push_back({std::string(key), std::string(value), 0});
}

bool IniFile::Parse(std::string_view text, const std::string& fileName, std::string& error) {
    m_sections.clear();
    int lineNo = 0;
    IniSection* current = nullptr;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view raw = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++lineNo;
        std::string_view line = Trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        auto fail = [&](const std::string& what) {
            error = fileName + ":" + std::to_string(lineNo) + ": " + what;
            m_sections.clear();
            return false;
        };
        if (line.find('\0') != std::string_view::npos) return fail("unexpected NUL byte");
        if (line.front() == '[') {
            if (line.back() != ']') return fail("expected ']' at the end of the section header");
            std::string_view name = Trim(line.substr(1, line.size() - 2));
            if (name.empty()) return fail("expected a section name between '[' and ']'");
            current = &AddSection(name);
            if (current->line == 0) current->line = lineNo;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail("expected 'key = value' or '[section]', got '" + std::string(line) + "'");
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        if (key.empty()) return fail("expected a key before '='");
        if (!current) return fail("expected a '[section]' before the first 'key = value'");
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        else if (!value.empty() && value.front() == '"')
            return fail("expected a closing '\"' in the value");
        current->entries.push_back({std::string(key), std::string(value), lineNo});
    }
    return true;
}

bool IniFile::Load(const std::string& path, std::string& error) {
    std::string data;
    if (!ReadWholeFile(path, data, error)) return false;
    return Parse(data, path, error);
}

std::string IniFile::ToString() const {
    std::ostringstream out;
    bool first = true;
    for (const IniSection& s : m_sections) {
        if (!first) out << '\n';
        first = false;
        out << '[' << s.name << "]\n";
        for (const IniEntry& e : s.entries) {
            out << e.key << " = ";
            if (NeedsQuotes(e.value))
                out << '"' << e.value << '"';
            else
                out << e.value;
            out << '\n';
        }
    }
    return out.str();
}

bool IniFile::Save(const std::string& path, std::string& error) const {
    return WriteFileAtomically(path, ToString(), error);
}

const IniSection* IniFile::Section(std::string_view name) const {
    for (const IniSection& s : m_sections)
        if (EqualsNoCase(s.name, name)) return &s;
    return nullptr;
}

IniSection& IniFile::AddSection(std::string_view name) {
    for (IniSection& s : m_sections)
        if (EqualsNoCase(s.name, name)) return s;
    m_sections.push_back({std::string(name), {}, 0});
    return m_sections.back();
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
    const IniSection* s = Section(section);
    if (!s) return std::nullopt;
    const IniEntry* e = s->Find(key);
    if (!e) return std::nullopt;
    return e->value;
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    AddSection(section).Set(key, value);
}

bool ReadWholeFile(const std::string& path, std::string& data, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    data = buf.str();
    return true;
}

namespace {

// "NAME.tmp.PID" or "NAME.tmp.PID.N" as WriteFileAtomically names its
// temporary files; the writer's pid, or 0 for any other name.
pid_t WriterOfTemporary(std::string_view entry, std::string_view prefix) {
    if (entry.substr(0, prefix.size()) != prefix) return 0;
    entry.remove_prefix(prefix.size());
    if (size_t dot = entry.find('.'); dot != std::string_view::npos) {
        std::string_view serial = entry.substr(dot + 1);
        if (serial.empty() || serial.find_first_not_of("0123456789") != std::string_view::npos)
            return 0;
        entry = entry.substr(0, dot);
    }
    if (entry.empty() || entry.size() > 9 || entry.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    return pid_t(std::stol(std::string(entry)));
}

void RemoveTemporariesOfDeadWriters(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const pid_t writer = WriterOfTemporary(e->d_name, prefix);
        if (writer > 0 && kill(writer, 0) != 0 && errno == ESRCH)
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

std::atomic<unsigned> g_temporarySerial{0};

}  // namespace

std::string FileBehindLinks(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop) {
        char target[4096];
        ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
        if (n < 0) break;  // not a link (or not there yet): this is the file
        target[n] = '\0';
        if (target[0] == '/') {
            at = target;
        } else {
            size_t slash = at.rfind('/');
            at = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + target;
        }
    }
    return at;
}

bool WriteFileAtomically(const std::string& pathIn, std::string_view data, std::string& error) {
    const std::string path = FileBehindLinks(pathIn);
    RemoveTemporariesOfDeadWriters(path);
    struct stat old;
    const bool replacing = stat(path.c_str(), &old) == 0;
    // Unique per thread too: two threads of one process may write one file.
    const std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." +
                            std::to_string(g_temporarySerial.fetch_add(1));
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = tmp + ": cannot create: " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& what) {
        error = what + std::strerror(errno);
        if (fd >= 0) close(fd);
        unlink(tmp.c_str());
        return false;
    };
    if (replacing && fchmod(fd, old.st_mode & 07777) != 0)
        return fail(tmp + ": cannot keep the mode of " + path + ": ");
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(tmp + ": write failed: ");
        p += n;
        left -= size_t(n);
    }
    if (fsync(fd) != 0) return fail(tmp + ": cannot flush: ");
    const int closed = close(fd);
    fd = -1;
    if (closed != 0) return fail(tmp + ": cannot flush: ");
    if (rename(tmp.c_str(), path.c_str()) != 0) return fail(path + ": cannot replace: ");
    return true;
}

FileLock::FileLock(const std::string& path) {
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_error = path + ": cannot open the lock file: " + std::strerror(errno);
        return;
    }
    while (flock(m_fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        m_error = path + ": cannot lock: " + std::strerror(errno);
        close(m_fd);
        m_fd = -1;
        return;
    }
}

FileLock::~FileLock() {
    if (m_fd >= 0) close(m_fd);  // closing releases the lock
}

}  // namespace winport
