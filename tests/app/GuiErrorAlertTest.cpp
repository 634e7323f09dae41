/*
 * Raises the real error alert inside a QApplication and checks what the user would see. A test
 * first arms a 10 ms timer that looks for the modal box, then calls showErrorAlert; while that
 * call waits, the timer copies the box's texts, buttons and labels into Seen and clicks the
 * button. The timer has to be armed first, because the call comes back only after the click. The
 * last test calls from a second thread and checks that this caller waits too.
 */
#include "app/QVGuiErrorAlert.h"
#include "platform/QVErrorAlert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct Seen {
    QString text, informative;
    QStringList buttons;
    // The box's labels that show text, with the format each reads its text in.
    QList<QPair<QString, Qt::TextFormat>> labels;
};

// Waits for the modal alert, records what it shows, and presses its only button.
void dismissAlertWhenShown(Seen& seen, std::function<void()> beforeClick = {})
{
    auto* timer = new QTimer(qApp);
    // The lambda holds seen by reference, so the caller's Seen must live until the alert is
    // dismissed; beforeClick is copied.
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, beforeClick] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before beforeClick and the click, so that no later tick records the same box
        // again.
        timer->stop();
        timer->deleteLater();
        seen.text = box->text();
        seen.informative = box->informativeText();
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text();
        for (QLabel* label : box->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                seen.labels.append({label->text(), label->textFormat()});
        if (beforeClick)
            beforeClick();
        box->buttons().first()->click();
    });
    timer->start(10);
}

class GuiErrorAlert : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QApplication keeps referring to argc and argv for as long as it lives, so they are
        // static.
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name};
        app = new QApplication(argc, argv);
        installGuiErrorAlert();
    }
    static inline QApplication* app = nullptr;
};

TEST_F(GuiErrorAlert, OnMainThreadShowsModalAlertWithOneOkButton)
{
    Seen seen;
    dismissAlertWhenShown(seen);
    showErrorAlert("couldn't open temp file for writing!", "50% <b>done</b> %s");
    EXPECT_EQ(seen.text, "couldn't open temp file for writing!");
    EXPECT_EQ(seen.informative, "50% <b>done</b> %s");
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
}

// Markup in either text is shown as it stands: the labels that render the two texts read them as
// plain text, whatever they hold.
TEST_F(GuiErrorAlert, BothTextsAreRenderedAsPlainText)
{
    const QString message = "Can't open <i>/tmp/a<b>.wav</i>";
    const QString informative = "<p>50% <b>done</b></p> &amp; x < y";
    Seen seen;
    dismissAlertWhenShown(seen);
    showErrorAlert(message.toStdString(), informative.toStdString());
    QStringList shown;
    for (const auto& [text, format] : seen.labels) {
        shown << text;
        EXPECT_EQ(format, Qt::PlainText) << text.toStdString();
    }
    // Without these two checks the loop above would also pass if no label had been found.
    EXPECT_TRUE(shown.contains(message)) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.contains(informative)) << shown.join(" | ").toStdString();
}

TEST_F(GuiErrorAlert, BackgroundCallerBlocksUntilDismissed)
{
    std::atomic<bool> returned{false};
    std::atomic<bool> returnedBeforeClick{false};
    Seen seen;
    dismissAlertWhenShown(seen, [&] {
        // The alert is up: the worker must still be waiting inside showErrorAlert.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        returnedBeforeClick = returned.load();
    });
    std::thread worker([&] {
        showErrorAlert("The sound server has stopped.", "from a worker");
        returned = true;
        // Queued to the main thread, where it ends exec() with 0 once the worker's alert has
        // returned.
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    // If that quit has not come after ten seconds, exec() ends with 1 and the check fails.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(app->exec(), 0);
    worker.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(returnedBeforeClick.load());
    EXPECT_EQ(seen.informative, "from a worker");
}

}  // namespace
