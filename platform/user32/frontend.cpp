// The front end behind user32, and the headless one: it draws nothing and
// keeps the beeps, drawn icons and message boxes a test looks at.
#include <poll.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "winport/frontend.h"
#include "winport/window_registry.h"

namespace winport {

SIZE Frontend::DialogBaseUnits(const std::string&, int pointSize) {
    // The classic 8-point dialog font has base units of 6 x 13 pixels;
    // other sizes scale with it.
    if (pointSize <= 0) pointSize = 8;
    return SIZE{LONG(std::lround(pointSize * 6 / 8.0)), LONG(std::lround(pointSize * 13 / 8.0))};
}

void Frontend::WaitForInput(int wakeFd, int timeoutMs) {
    pollfd p{wakeFd, POLLIN, 0};
    poll(&p, 1, timeoutMs);
}

namespace {

// The code point at i and its length in bytes; a stray byte stands for itself.
uint32_t CodePointAt(const std::string& s, size_t i, size_t& length) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + length > s.size()) length = 1;
    for (size_t k = 1; k < length; ++k)
        if ((b(i + k) & 0xC0) != 0x80) length = 1;
    if (length == 1) return c;
    uint32_t cp = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) cp = cp << 6 | (b(i + k) & 0x3F);
    return cp;
}

bool IsWide(uint32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6);
}

// Closing punctuation never starts a line.
bool ClosesSomething(uint32_t c) {
    static const uint32_t kClosers[] = {',',    '.',    ';',    ':',    '!',    '?',    ')',
                                        ']',    '}',    0x3001, 0x3002, 0xFF0C, 0xFF0E, 0xFF1A,
                                        0xFF1B, 0xFF1F, 0xFF01, 0xFF09, 0x300D, 0x300F, 0x3011,
                                        0x3015, 0x3009, 0x300B, 0x2019, 0x201D, 0x2026};
    for (uint32_t k : kClosers)
        if (c == k) return true;
    return false;
}

std::string TrimBlanks(std::string s, bool front) {
    if (front) {
        size_t n = s.find_first_not_of(' ');
        return n == std::string::npos ? std::string() : s.substr(n);
    }
    size_t n = s.find_last_not_of(' ');
    return n == std::string::npos ? std::string() : s.substr(0, n + 1);
}

// Pieces of a paragraph that are never broken inside.
std::vector<std::string> Unbreakable(const std::string& p) {
    std::vector<std::string> pieces;
    std::string piece;
    uint32_t previous = 0;
    for (size_t i = 0; i < p.size();) {
        size_t length;
        uint32_t c = CodePointAt(p, i, length);
        const bool breakBefore = !piece.empty() && !ClosesSomething(c) &&
                                 ((previous == ' ' && c != ' ') || IsWide(previous) || IsWide(c));
        if (breakBefore) {
            pieces.push_back(piece);
            piece.clear();
        }
        piece.append(p, i, length);
        previous = c;
        i += length;
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

}  // namespace

std::vector<std::string> WrapText(const std::string& text, int width,
                                  const std::function<int(const std::string&)>& measure) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        std::string paragraph = text.substr(start, end == std::string::npos ? end : end - start);
        if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
        std::string line;
        for (const std::string& piece : Unbreakable(paragraph)) {
            std::string candidate = line + piece;
            if (line.empty() || measure(TrimBlanks(candidate, false)) <= width) {
                line = candidate;
            } else {
                lines.push_back(TrimBlanks(line, false));
                line = TrimBlanks(piece, true);
            }
        }
        lines.push_back(TrimBlanks(line, false));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

void HeadlessFrontend::MessageBoxOpened(const MessageBoxShown& box) {
    int answer = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_boxes.push_back(box);
        if (!m_answers.empty()) {
            answer = m_answers.front();
            m_answers.erase(m_answers.begin());
        }
    }
    if (answer) ClickControl(GetDlgItem(box.box, answer));
}

void HeadlessFrontend::Beep(UINT type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_beeps.push_back(type);
}

void HeadlessFrontend::IconDrawn(HWND window, int x, int y, HICON icon) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_icons.push_back(IconDraw{window, x, y, icon});
}

std::vector<UINT> HeadlessFrontend::Beeps() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_beeps;
}

std::vector<HeadlessFrontend::IconDraw> HeadlessFrontend::IconsDrawn() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_icons;
}

std::vector<MessageBoxShown> HeadlessFrontend::MessageBoxes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxes;
}

void HeadlessFrontend::AnswerMessageBoxes(std::vector<int> buttonIds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers = std::move(buttonIds);
}

void HeadlessFrontend::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_beeps.clear();
    m_icons.clear();
    m_boxes.clear();
    m_answers.clear();
}

namespace {

std::atomic<Frontend*> g_override{nullptr};

HeadlessFrontend& TheHeadless() {
    static HeadlessFrontend* headless = new HeadlessFrontend;  // outlives every window
    return *headless;
}

Frontend& Chosen() {
    static Frontend* chosen = [] {
        const char* name = getenv("WINPORT_FRONTEND");
        if (name && *name && std::string(name) != "headless")
            fprintf(stderr, "winport: front end '%s' is not available; using headless\n", name);
        return static_cast<Frontend*>(&TheHeadless());
    }();
    return *chosen;
}

}  // namespace

Frontend& CurrentFrontend() {
    if (Frontend* f = g_override.load()) return *f;
    return Chosen();
}

HeadlessFrontend* Headless() {
    return dynamic_cast<HeadlessFrontend*>(&CurrentFrontend());
}

void SetFrontend(Frontend* frontend) {
    g_override.store(frontend);
}

}  // namespace winport
