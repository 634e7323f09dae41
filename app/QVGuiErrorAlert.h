#pragma once
// The GUI side of the error alert: a modal message box with one "OK" button on the main
// thread. A caller on another thread waits until the user has dismissed it.

#include <string>

// Installs the message-box presenter behind showErrorAlert(). Main thread, after the
// QApplication exists.
void installGuiErrorAlert();

// Shows the alert now. Any thread; blocks until dismissed.
void runGuiErrorAlert(const std::string& message, const std::string& informative);
