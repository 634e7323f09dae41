#pragma once
// Start-up timing for the benchmarks and the tests of the running program: when
// QUON_REPORT_SHOWN is set in the environment, the first exposure of a window writes
// "shown <ns>" to standard error, the time read from the monotonic clock, so that a launcher
// can tell how long the process took to show its window. With QUON_REPORT_SHOWN=each, every
// window's first exposure after it was shown writes "shown <ns> <title>", so that a test or a
// benchmark sees each window that opens, for as long as the program runs.
// Header-only: the bare reference program of the start-up benchmark uses it too.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSet>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

class QVStartupReport : public QObject {
public:
    // Installs the report on the application when the environment asks for it. Main thread.
    static void installIfRequested()
    {
        const char* mode = std::getenv("QUON_REPORT_SHOWN");
        if (mode != nullptr)
            QCoreApplication::instance()->installEventFilter(
                new QVStartupReport(std::strcmp(mode, "each") == 0, QCoreApplication::instance()));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = qobject_cast<QWindow*>(watched);
        if (window == nullptr)
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::Hide) {
            reported_.remove(window);  // shown again later: reported again
        } else if (event->type() == QEvent::Expose && window->isExposed() && !reported_.contains(window)) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
            if (!each_) {
                std::fprintf(stderr, "shown %lld\n", ns);
                std::fflush(stderr);
                QCoreApplication::instance()->removeEventFilter(this);
                deleteLater();
                return QObject::eventFilter(watched, event);
            }
            std::fprintf(stderr, "shown %lld %s\n", ns, window->title().toUtf8().constData());
            std::fflush(stderr);
            reported_.insert(window);
            connect(window, &QObject::destroyed, this, [this, window] { reported_.remove(window); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QVStartupReport(bool each, QObject* parent) : QObject(parent), each_(each) {}

    const bool each_;
    QSet<QObject*> reported_;
};
