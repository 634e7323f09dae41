#pragma once
// Start-up reports on standard error, each written at the first exposure of a window when its
// variable is set in the environment:
//   QUON_REPORT_SHOWN  "shown <ns>", the time read from the monotonic clock, so that a launcher
//                      can tell how long the process took to show its window (the start-up
//                      benchmark).
//   QUON_REPORT_TEXTS  the texts that window shows, one a line, for the language tests:
//                      "title <the window's title>", then for each menu of its menu bar
//                      "menu <title>" and "item <text>" for each of its items (a tab written as
//                      \t), then "button <text>" for the standard Cancel button (Qt's own
//                      translation), and "texts end".
// Header-only: the bare reference program of the start-up benchmark uses it too.

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

class QVStartupReport : public QObject {
public:
    // Installs the reports the environment asks for on the application. Main thread.
    static void installIfRequested()
    {
        const bool shown = std::getenv("QUON_REPORT_SHOWN") != nullptr;
        const bool texts = std::getenv("QUON_REPORT_TEXTS") != nullptr;
        QCoreApplication* app = QCoreApplication::instance();
        if (shown || texts)
            app->installEventFilter(new QVStartupReport(shown, texts, app));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window != nullptr && window->isExposed()) {
                if (shown_) {
                    timespec now{};
                    clock_gettime(CLOCK_MONOTONIC, &now);
                    std::fprintf(stderr, "shown %lld\n",
                                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                }
                if (texts_)
                    reportTexts(window);
                std::fflush(stderr);
                QCoreApplication::instance()->removeEventFilter(this);
                deleteLater();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QVStartupReport(bool shown, bool texts, QObject* parent) : QObject(parent), shown_(shown), texts_(texts) {}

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

    bool shown_;
    bool texts_;
};
