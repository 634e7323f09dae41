#include "app/QVRecentFilesMenu.h"

#include "app/QVRecentFiles.h"

#include <QAction>
#include <QFileInfo>

QVRecentFilesMenu::QVRecentFilesMenu(QVRecentFiles* list, std::function<void(const QString&)> open, QWidget* parent)
    : QMenu(tr("Open &Recent"), parent), list_(list), open_(std::move(open))
{
    setObjectName(QStringLiteral("menuOpenRecent"));
    setToolTipsVisible(true);
    connect(this, &QMenu::aboutToShow, this, &QVRecentFilesMenu::refresh);
    // Read when it opens; until then (a window that never opens it) the list is not read.
    fill({});
}

QVRecentFilesMenu* QVRecentFilesMenu::install(QMenu* fileMenu, QAction* after, QVRecentFiles* list,
                                              std::function<void(const QString&)> open)
{
    auto* menu = new QVRecentFilesMenu(list, std::move(open), fileMenu);
    const QList<QAction*> items = fileMenu->actions();
    const qsizetype at = after ? items.indexOf(after) : -1;
    if (at >= 0 && at + 1 < items.size())
        fileMenu->insertMenu(items[at + 1], menu);
    else
        fileMenu->addMenu(menu);
    return menu;
}

void QVRecentFilesMenu::refresh()
{
    fill(list_ ? list_->applicationFiles() : QStringList());
}

void QVRecentFilesMenu::fill(const QStringList& files)
{
    clear();
    for (const QString& path : files) {
        // The name as it is: an '&' in it is no shortcut mark.
        QString name = QFileInfo(path).fileName();
        name.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* item = addAction(name);
        item->setData(path);
        item->setToolTip(path);
        item->setStatusTip(path);
        connect(item, &QAction::triggered, this, [this, path] {
            if (open_)
                open_(path);
        });
    }
    if (files.isEmpty())
        addAction(tr("No Recent Files"))->setEnabled(false);
    addSeparator();
    clear_ = addAction(tr("&Clear Menu"));
    clear_->setObjectName(QStringLiteral("actionClearRecent"));
    clear_->setEnabled(!files.isEmpty());
    connect(clear_, &QAction::triggered, this, [this] {
        // The menu is filled anew when it next opens (not here: this item is still at work).
        if (list_)
            list_->forgetApplicationFiles();
    });
}
