// What user32 tells the front end that shows its windows, and the headless
// front end, which shows nothing and keeps what a test needs to see. All
// calls arrive on the thread that made the change, with no user32 lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "windows.h"

namespace winport {

enum class WindowChange { Text, Enabled, Visible, Check, Progress, Icon, Rect, Focus, Style };

struct MessageBoxShown {
    HWND box = nullptr;
    HWND owner = nullptr;
    std::string text;
    std::string caption;
    UINT type = 0;
    std::vector<int> buttons;  // ids, left to right
};

class Frontend {
public:
    virtual ~Frontend() = default;
    virtual void WindowCreated(HWND) {}
    virtual void WindowDestroyed(HWND) {}
    virtual void WindowChanged(HWND, WindowChange) {}
    virtual void MessageBoxOpened(const MessageBoxShown&) {}
    virtual void Beep(UINT type) { (void)type; }
    virtual void IconDrawn(HWND window, int x, int y, HICON icon) {
        (void)window, (void)x, (void)y, (void)icon;
    }
    // Pixels of a dialog font's average character width and height, from
    // which dialog units are converted.
    virtual SIZE DialogBaseUnits(const std::string& fontName, int pointSize);
    // The screen (its primary monitor) in pixels, where dialogs are centred.
    virtual SIZE ScreenSize() { return SIZE{1024, 768}; }
    // The widest a message box may grow for its longest line, in pixels:
    // Windows' five eighths of the screen.
    virtual int MessageBoxMaxWidth() { return int(ScreenSize().cx * 5 / 8); }
    // Blocks until wakeFd becomes readable or timeoutMs passes (-1: no limit).
    // A drawing front end handles its own events here too.
    virtual void WaitForInput(int wakeFd, int timeoutMs);
    // Called as a program polls its queue without waiting (a busy loop's
    // message pump): a drawing front end draws what changed and takes the
    // user's input, without blocking.
    virtual void Pump() {}
};

class HeadlessFrontend : public Frontend {
public:
    struct IconDraw {
        HWND window;
        int x, y;
        HICON icon;
    };
    void MessageBoxOpened(const MessageBoxShown& box) override;
    void Beep(UINT type) override;
    void IconDrawn(HWND window, int x, int y, HICON icon) override;

    std::vector<UINT> Beeps();
    std::vector<IconDraw> IconsDrawn();
    std::vector<MessageBoxShown> MessageBoxes();
    // Message boxes opened from now on are answered in turn with these button
    // ids, as if the user clicked them (in-process tests of a program).
    void AnswerMessageBoxes(std::vector<int> buttonIds);
    void Clear();

private:
    std::mutex m_mutex;
    std::vector<UINT> m_beeps;
    std::vector<IconDraw> m_icons;
    std::vector<MessageBoxShown> m_boxes;
    std::vector<int> m_answers;
};

// The lines a wrapping static (or a message box's text) shows in width, by
// the front end's measure of a piece of text: broken at line feeds and where
// the Unicode line breaking rules allow (after blanks, between CJK
// characters, never before closing punctuation). The blanks at a break go. A
// word wider than the whole line stays whole, as it is clipped on Windows. No
// lines for no text.
std::vector<std::string> WrapText(const std::string& text, int width,
                                  const std::function<int(const std::string&)>& measure);
// As WrapText, but each paragraph that needs more than one line is broken
// into rows of even length (no more rows than WrapText gives), so that no
// word is left alone on a row of its own: a message box in a terminal
// narrower than its lines.
std::vector<std::string> WrapTextEvenly(const std::string& text, int width,
                                        const std::function<int(const std::string&)>& measure);
// A label as it shows: "&&" is one '&', and underline is the byte offset of
// the character after the first single '&', its mnemonic (npos for none).
std::string MnemonicText(const std::string& label, size_t& underline);
// Terminal cells of UTF-8 text: two for East Asian wide characters, none for
// combining marks.
int DisplayColumns(const std::string& text);

// What WINPORT_FRONTEND asks for, read against what the process has: the
// name of the front end to load ("fltk", "tui", "headless"), or "" with the
// reason in error for a value that names none.
std::string ChooseFrontend(const char* variable, bool display, bool terminal, std::string& error);

// The front end of this process, chosen by WINPORT_FRONTEND on first use. A
// drawing front end is a module beside libwinport, so that a headless
// program never loads X or curses; one asked for by name that cannot start
// ends the process with the reason.
Frontend& CurrentFrontend();
// The headless front end when it is the current one, else nullptr.
HeadlessFrontend* Headless();
// Replaces the front end (tests); nullptr goes back to the chosen one. Not owned.
void SetFrontend(Frontend* frontend);

// Input as the user gives it through a drawing front end, for the window
// with the keyboard focus in top's window: a key press or release (vk), or
// a character typed with Alt held (a mnemonic).
bool PostUserKey(HWND top, UINT message, UINT vk);

}  // namespace winport

// A front end module exports this: its front end, or nullptr with the reason.
extern "C" winport::Frontend* winport_create_frontend(std::string* error);
