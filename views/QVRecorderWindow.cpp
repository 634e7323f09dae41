#include "views/QVRecorderWindow.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

QVRecorderWindow::QVRecorderWindow(QWidget* parent) : QMainWindow(parent) {
    QV_ASSERT_MAIN_THREAD();
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
}

QStringList QVRecorderWindow::localFilesIn(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        // A file URL with a host other than this one names no local file.
        const bool local = url.isLocalFile() && (url.host().isEmpty() || url.host() == QLatin1String("localhost"));
        if (local && !url.path().isEmpty())
            paths << url.path(QUrl::FullyDecoded);
    }
    return paths;
}

bool QVRecorderWindow::acceptFileDrag(QDropEvent* event) {
    // A move would let the source delete the files once they are dropped; a link is as good
    // as a copy here, since the file is only read.
    Qt::DropAction action = Qt::IgnoreAction;
    if (event->possibleActions() & Qt::CopyAction)
        action = Qt::CopyAction;
    else if (event->possibleActions() & Qt::LinkAction)
        action = Qt::LinkAction;
    if (action == Qt::IgnoreAction || localFilesIn(event->mimeData()).isEmpty()) {
        event->ignore();
        return false;
    }
    event->setDropAction(action);
    event->accept();
    return true;
}

void QVRecorderWindow::dragEnterEvent(QDragEnterEvent* event) {
    acceptFileDrag(event);
}

void QVRecorderWindow::dragMoveEvent(QDragMoveEvent* event) {
    acceptFileDrag(event);
}

void QVRecorderWindow::dropEvent(QDropEvent* event) {
    if (acceptFileDrag(event))
        emit filesDropped(localFilesIn(event->mimeData()));
}

int16_t QVRecorderWindow::keyCodeForKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_R:
        return kKeyCodeR;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return kKeyCodeReturn;
    case Qt::Key_Space:
        return kKeyCodeSpace;
    default:
        return kKeyCodeOther;
    }
}

bool QVRecorderWindow::forwardKeyEvent(QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    key->accept();
    if (delegate_ == nullptr)
        return true;
    // X11 and Wayland repeat a held key as press and release pairs: only the real release
    // goes on, so a held key is one press (and its repeats) and one release.
    if (event->type() == QEvent::KeyRelease && key->isAutoRepeat())
        return true;
    const int16_t code = keyCodeForKey(key->key());
    if (event->type() == QEvent::KeyPress)
        delegate_->windowDidReceiveKeyDown(this, code);
    else
        delegate_->windowDidReceiveKeyUp(this, code);
    return true;
}

void QVRecorderWindow::watchWindowHandle() {
    // Key events enter through the native window before they are handed to the focus widget;
    // catching them there keeps them from any child widget.
    QWindow* handle = windowHandle();
    if (handle == nullptr || handle == watchedHandle_)
        return;
    if (watchedHandle_ != nullptr)
        watchedHandle_->removeEventFilter(this);
    handle->installEventFilter(this);
    watchedHandle_ = handle;
}

bool QVRecorderWindow::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return forwardKeyEvent(event);
    case QEvent::Show:
        watchWindowHandle();
        // The window takes the keyboard when it appears: a compositor gives keys only to the
        // window that holds the focus (on Wayland the activation is granted or not by it).
        if (focusWidget() == nullptr)
            setFocus(Qt::ActiveWindowFocusReason);
        activateWindow();
        break;
    case QEvent::WinIdChange:
    case QEvent::PlatformSurface:
        watchWindowHandle();
        break;
    default:
        break;
    }
    return QMainWindow::event(event);
}

bool QVRecorderWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedHandle_.data() && forwardKeyEvent(event))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

void QVRecorderWindow::closeEvent(QCloseEvent* event) {
    if (delegate_ != nullptr && !delegate_->windowShouldClose(this)) {
        event->ignore();
        return;
    }
    if (delegate_ != nullptr)
        delegate_->windowWillClose(this);
    event->accept();
}
