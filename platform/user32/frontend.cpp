// The front end behind user32: the choice of WINPORT_FRONTEND, the loading
// of a drawing front end's module, and the headless one, which draws nothing
// and keeps the beeps, drawn icons and message boxes a test looks at.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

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

// The folder of libwinport itself, where the front end modules are built
// and installed beside it.
std::string OwnFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ChooseFrontend), &info) || !info.dli_fname) return ".";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

Frontend* LoadModule(const std::string& name, std::string& error) {
    const std::string path = OwnFolder() + "/libwinport-" + name + ".so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        error = dlerror();
        return nullptr;
    }
    auto create =
        reinterpret_cast<Frontend* (*)(std::string*)>(dlsym(module, "winport_create_frontend"));
    if (!create) {
        error = path + " is no front end module";
        return nullptr;
    }
    return create(&error);  // the module stays loaded for the process
}

bool HaveDisplay() {
    const char* display = getenv("DISPLAY");
    return display && *display;
}

Frontend& Chosen() {
    static Frontend* chosen = [] {
        const char* variable = getenv("WINPORT_FRONTEND");
        const bool named = variable && *variable;
        std::string error;
        std::string name = ChooseFrontend(variable, HaveDisplay(), isatty(0) && isatty(1), error);
        if (name.empty()) {
            fprintf(stderr, "winport: %s\n", error.c_str());
            exit(2);
        }
        while (name != "headless") {
            if (Frontend* f = LoadModule(name, error)) return f;
            if (named) {
                fprintf(stderr, "winport: the %s front end cannot start: %s\n", name.c_str(),
                        error.c_str());
                exit(2);
            }
            // Unasked, a display that does not open leaves the terminal.
            name = name == "fltk" && isatty(0) && isatty(1) ? "tui" : "headless";
        }
        return static_cast<Frontend*>(&TheHeadless());
    }();
    return *chosen;
}

}  // namespace

std::string ChooseFrontend(const char* variable, bool display, bool terminal, std::string& error) {
    const std::string value = variable ? variable : "";
    if (value.empty()) return display ? "fltk" : terminal ? "tui" : "headless";
    for (const char* known : {"fltk", "tui", "headless"})
        if (value == known) return value;
    error = "WINPORT_FRONTEND is '" + value + "'; it can be fltk, tui or headless";
    return "";
}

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
