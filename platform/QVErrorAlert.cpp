/*
 * Hands error alerts and developer log lines to whichever callback is installed, or to standard
 * error when there is none. One mutex guards both callback slots and is held only to swap or copy
 * a callback. The callback itself runs on the caller's thread after the lock is released.
 */
#include "platform/QVErrorAlert.h"

#include "platform/QVLocalize.h"

#include <QtGlobal>

#include <cstdio>
#include <mutex>

namespace {
std::mutex presenterMutex;
// Built on first use, so an alert raised while other static objects are being constructed still
// finds it.
QVErrorAlertPresenter& presenterSlot()
{
    static QVErrorAlertPresenter presenter;
    return presenter;
}
QVDiagnosticSink& sinkSlot()
{
    static QVDiagnosticSink sink;
    return sink;
}
}  // namespace

QVDiagnosticSink setDiagnosticSink(QVDiagnosticSink sink)
{
    std::lock_guard lock(presenterMutex);
    std::swap(sinkSlot(), sink);
    return sink;
}

void logDiagnostic(const std::string& line)
{
    QVDiagnosticSink sink;
    {
        std::lock_guard lock(presenterMutex);
        sink = sinkSlot();
    }
    if (sink) {
        sink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

QVErrorAlertPresenter setErrorAlertPresenter(QVErrorAlertPresenter presenter)
{
    std::lock_guard lock(presenterMutex);
    std::swap(presenterSlot(), presenter);
    return presenter;
}

void showErrorAlert(const std::string& message, const std::string& informative)
{
    QVErrorAlertPresenter presenter;
    {
        std::lock_guard lock(presenterMutex);
        // A copy, so that the presenter may itself raise an alert or install another without
        // locking the mutex twice.
        presenter = presenterSlot();
    }
    if (presenter) {
        presenter(message, informative);
        return;
    }
    std::fprintf(stderr, "%s\n%s\n", message.c_str(), informative.c_str());
    std::fflush(stderr);
}

void showErrorAlertForError(const std::error_code& error)
{
    std::string message = error.message();
    // Untranslated, value 2 of the generic category gives "Error code 2 (generic)".
    std::string informative = QVLocalizedString(QT_TRANSLATE_NOOP("Quon", "Error code")) + " " +
                              std::to_string(error.value()) + " (" + error.category().name() + ")";
    showErrorAlert(message, informative);
}
