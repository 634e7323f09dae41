#include "recorder/DWApplicationServices.h"

#include "platform/QVDispatchQueue.h"
#include "platform/QVErrorAlert.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
std::atomic<DWApplicationServices*> installedServices{nullptr};
}

DWApplicationServices* applicationServices()
{
    return installedServices.load();
}

void setApplicationServices(DWApplicationServices* services)
{
    installedServices.store(services);
    // The lower layers' lines for developers go to the same console.
    if (services)
        setDiagnosticSink([](const std::string& line) { debugLog(QString::fromStdString(line)); });
    else
        setDiagnosticSink({});
}

void debugLog(const QString& text)
{
    // The services are looked up when the line arrives on the main thread, so a line posted
    // while the application goes away falls back to standard error instead of a dead console.
    QVDispatchQueue::main()->async([text] {
        if (DWApplicationServices* services = applicationServices()) {
            services->logToConsole(text);
        } else {
            const QByteArray line = text.toLocal8Bit();
            std::fprintf(stderr, "%s\n", line.constData());
        }
    });
}

void debugLogf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list sizing;
    va_copy(sizing, args);
    const int needed = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    std::string text;
    if (needed > 0) {
        text.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(needed));
    }
    va_end(args);
    // From here on the formatted text is data: it is never handed to a formatter again.
    debugLog(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}
