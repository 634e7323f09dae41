#pragma once
// What a recorder window tells its delegate (the window controller). Main thread.

#include <cstdint>

class QVRecorderWindow;

class QVRecorderWindowDelegate {
public:
    virtual ~QVRecorderWindowDelegate() = default;
    // Every key press (auto-repeats included) and every release, in event order, as key codes
    // (QVRecorderWindow::kKeyCodeR, kKeyCodeReturn, kKeyCodeSpace, or kKeyCodeOther).
    virtual void windowDidReceiveKeyDown(QVRecorderWindow* window, int16_t keyCode) = 0;
    virtual void windowDidReceiveKeyUp(QVRecorderWindow* window, int16_t keyCode) = 0;
    // Asked when the user closes the window; false keeps it open.
    virtual bool windowShouldClose(QVRecorderWindow* window) {
        (void)window;
        return true;
    }
    // The window is about to close.
    virtual void windowWillClose(QVRecorderWindow* window) { (void)window; }
};
