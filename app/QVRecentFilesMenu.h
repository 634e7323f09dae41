#pragma once
// File ▸ Open Recent in one recorder window's menu bar: Quon's files from the desktop's list of
// recently used files (QVRecentFiles::applicationFiles: newest first, at most ten, the missing
// ones left out), then Clear Menu, which takes Quon off them. The menu is filled anew each
// time it opens, so files another Quon added meanwhile show up. Main thread.

#include <QMenu>

#include <functional>

class QAction;
class QVRecentFiles;

class QVRecentFilesMenu : public QMenu {
    Q_OBJECT
public:
    // open is called with a chosen file's path.
    QVRecentFilesMenu(QVRecentFiles* list, std::function<void(const QString&)> open, QWidget* parent = nullptr);

    // Adds the menu to fileMenu after the item after (at the end without one) and returns it.
    static QVRecentFilesMenu* install(QMenu* fileMenu, QAction* after, QVRecentFiles* list,
                                      std::function<void(const QString&)> open);

    // Fills the menu from the list now (opening it does the same).
    void refresh();
    // The Clear Menu item.
    QAction* clearAction() const { return clear_; }

private:
    void fill(const QStringList& files);

    QVRecentFiles* list_;
    std::function<void(const QString&)> open_;
    QAction* clear_ = nullptr;
};
