#pragma once
// The program-wide error alert. Callable from any thread.
//
// The application installs a presenter at start-up that shows a modal alert on the main
// thread and makes other threads wait until it is dismissed. With no presenter installed
// (tests, tools, no GUI) both texts go to standard error and the call returns at once.

#include <functional>
#include <string>
#include <system_error>

// Shows an alert with the message, the informative text (verbatim, never a format) and one
// "OK" button; returns when the user has dismissed it.
void showErrorAlert(const std::string& message, const std::string& informative);

// The standard alert for an error: its description as the message.
void showErrorAlertForError(const std::error_code& error);

using QVErrorAlertPresenter = std::function<void(const std::string& message, const std::string& informative)>;

// Installs the presenter that shows alerts; returns the one it replaces. An empty presenter
// restores the standard-error fallback.
QVErrorAlertPresenter setErrorAlertPresenter(QVErrorAlertPresenter presenter);

// A line for developers (the internal step and status behind an alert): the application's
// debug console once a sink is installed, standard error before that. Any thread; the sink is
// called on the calling thread.
void logDiagnostic(const std::string& line);
using QVDiagnosticSink = std::function<void(const std::string& line)>;
// Installs the sink; returns the one it replaces. An empty sink restores standard error.
QVDiagnosticSink setDiagnosticSink(QVDiagnosticSink sink);
