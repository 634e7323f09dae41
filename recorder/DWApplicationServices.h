#pragma once
// What a recorder window needs of the application: installed by the application delegate at
// start-up. With none installed (tests of a lone window), log lines go to standard error and
// the other calls do nothing.

#include <QString>

class DWRecorderWindowController;

class DWApplicationServices {
public:
    virtual ~DWApplicationServices() = default;
    // Abandons a quit that waits for edited windows. Main thread.
    virtual void cancelTermination() = 0;
    // Connects the application's own items in the window's menu bar (New Window, Quit, the debug
    // console, the links, ...) to the application. Called once per window after its set-up.
    // Main thread.
    virtual void connectApplicationActions(DWRecorderWindowController* controller) = 0;
    // Appends the text and a line break to the debug console. Main thread.
    virtual void logToConsole(const QString& text) = 0;
    // A file the window has just written (a save that succeeded), for the desktop's list of
    // recently used files. Main thread.
    virtual void noteRecentFile(const QString& path) { (void)path; }
};

// The installed services, or null. Main thread.
DWApplicationServices* applicationServices();
void setApplicationServices(DWApplicationServices* services);

// A line in the debug console. Any thread: the line reaches the console on the main thread.
// The text is shown as it is; it is never read as a format.
void debugLog(const QString& text);
// printf-style formatting of the line (the format is the caller's literal, never user text).
void debugLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));
