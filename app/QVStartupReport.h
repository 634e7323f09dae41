#pragma once
// Start-up reports on standard error, for the benchmarks and the tests of the running program,
// each asked for by a variable in the environment:
//   QUON_REPORT_SHOWN       the first exposure of a window writes "shown <ns>", the time read
//                           from the monotonic clock, so that a launcher can tell how long the
//                           process took to show its window (the start-up benchmark).
//   QUON_REPORT_SHOWN=each  every window's first exposure after it was shown writes
//                           "shown <ns> <title>", for as long as the program runs.
//   QUON_REPORT_TEXTS       the texts the first window shows, one a line, for the language
//                           tests: "title <the window's title>", then for each menu of its menu
//                           bar "menu <title>" and "item <text>" for each of its items (a tab
//                           written as \t), then "button <text>" for the standard Cancel button
//                           (Qt's own translation), and "texts end".
// Header-only: the bare reference program of the start-up benchmark uses it too.

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPushButton>
#include <QSet>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

class QVStartupReport : public QObject {
public:
    // Installs the reports the environment asks for on the application. Main thread.
    static void installIfRequested()
    {
        const char* mode = std::getenv("QUON_REPORT_SHOWN");
        const bool texts = std::getenv("QUON_REPORT_TEXTS") != nullptr;
        QCoreApplication* app = QCoreApplication::instance();
        if (mode != nullptr || texts)
            app->installEventFilter(
                new QVStartupReport(mode != nullptr, mode != nullptr && std::strcmp(mode, "each") == 0, texts, app));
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
            if (each_)
                std::fprintf(stderr, "shown %lld %s\n", ns, window->title().toUtf8().constData());
            else if (shown_)
                std::fprintf(stderr, "shown %lld\n", ns);
            if (texts_) {
                reportTexts(window);
                texts_ = false;
            }
            std::fflush(stderr);
            if (!each_) {
                QCoreApplication::instance()->removeEventFilter(this);
                deleteLater();
                return QObject::eventFilter(watched, event);
            }
            reported_.insert(window);
            connect(window, &QObject::destroyed, this, [this, window] { reported_.remove(window); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QVStartupReport(bool shown, bool each, bool texts, QObject* parent)
        : QObject(parent), shown_(shown), each_(each), texts_(texts)
    {
    }

    static void line(const char* kind, QString text)
    {
        text.replace(QLatin1Char('\t'), QLatin1String("\\t"));
        std::fprintf(stderr, "%s %s\n", kind, text.toUtf8().constData());
    }

    static void reportTexts(QWindow* window)
    {
        // The window's own title, with the edited mark's place resolved as the user sees it.
        line("title", window->title());
        QWidget* widget = nullptr;
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate->windowHandle() == window)
                widget = candidate;
        }
        if (QMenuBar* bar = widget != nullptr ? widget->findChild<QMenuBar*>() : nullptr) {
            for (QAction* entry : bar->actions()) {
                line("menu", entry->text());
                if (QMenu* menu = entry->menu()) {
                    for (QAction* item : menu->actions()) {
                        if (!item->isSeparator())
                            line("item", item->text());
                    }
                }
            }
        }
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        line("button", buttons.button(QDialogButtonBox::Cancel)->text());
        std::fprintf(stderr, "texts end\n");
    }

    const bool shown_;
    const bool each_;
    bool texts_;
    QSet<QObject*> reported_;
};
