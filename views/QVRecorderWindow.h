#pragma once
// The recorder window. Every key press that reaches it, auto-repeats included, and every real
// release (the releases of auto-repeat are dropped) goes to its delegate as a key code and no
// further (no widget of the window sees it); menu shortcuts are matched before that and keep
// working. Without a delegate key events are
// dropped.
//
// Local files dropped on the window are announced with filesDropped (the application opens
// them); a drag that carries no local file is refused. The window always takes a copy: a
// file manager that proposes to move the files keeps them. Main thread.

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QWindow>
#include <cstdint>

class QMimeData;

#include "platform/QVThreadCheck.h"
#include "views/QVRecorderWindowDelegate.h"

class QVRecorderWindow : public QMainWindow {
    Q_OBJECT
public:
    // The delegate's key codes.
    static constexpr int16_t kKeyCodeR = 15;
    static constexpr int16_t kKeyCodeReturn = 36;
    static constexpr int16_t kKeyCodeSpace = 49;
    // Every other key.
    static constexpr int16_t kKeyCodeOther = -1;

    explicit QVRecorderWindow(QWidget* parent = nullptr);

    QVRecorderWindowDelegate* delegate() const { return delegate_; }
    void setDelegate(QVRecorderWindowDelegate* delegate) { QV_ASSERT_MAIN_THREAD(); delegate_ = delegate; }

    static int16_t keyCodeForKey(int qtKey);
    // The local files a drag carries, in its order; other URLs are left out.
    static QStringList localFilesIn(const QMimeData* data);

signals:
    // Local files were dropped on the window.
    void filesDropped(const QStringList& paths);

protected:
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool forwardKeyEvent(QEvent* event);
    // Takes the drag as a copy when it carries local files and may be copied (or linked).
    static bool acceptFileDrag(QDropEvent* event);
    void watchWindowHandle();

    QVRecorderWindowDelegate* delegate_ = nullptr;
    QPointer<QWindow> watchedHandle_;
};
