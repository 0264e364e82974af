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
