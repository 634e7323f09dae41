#pragma once
// Start-up timing for the benchmarks: when QUON_REPORT_SHOWN is set in the environment, the
// first exposure of a window writes "shown <ns>" to standard error, the time read from the
// monotonic clock, so that a launcher can tell how long the process took to show its window.
// Header-only: the bare reference program of the start-up benchmark uses it too.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

class QVStartupReport : public QObject {
public:
    // Installs the report on the application when the environment asks for it. Main thread.
    static void installIfRequested()
    {
        if (std::getenv("QUON_REPORT_SHOWN") != nullptr)
            QCoreApplication::instance()->installEventFilter(new QVStartupReport(QCoreApplication::instance()));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window != nullptr && window->isExposed()) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::fprintf(stderr, "shown %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                std::fflush(stderr);
                QCoreApplication::instance()->removeEventFilter(this);
                deleteLater();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    using QObject::QObject;
};
