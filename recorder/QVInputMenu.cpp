/*
 * Keeps a menu of input devices in step with a QVInputChoice. Opening the menu makes the choice
 * refresh; when the choice signals a change, rebuild empties the menu and fills it anew; a picked
 * item hands its device name back through choose. The object holds no selection of its own: the
 * check mark is taken from effectiveName at each rebuild.
 */
#include "recorder/QVInputMenu.h"

#include "recorder/QVInputChoice.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace {
// A description as a menu item's text: an ampersand in it is shown, not taken for a mnemonic.
QString itemText(QString text)
{
    // "R&D mic" becomes "R&&D mic", which the menu shows as "R&D mic".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
}  // namespace

QVInputMenu::QVInputMenu(QMenu* menu, QVInputChoice* choice)
    : QObject(menu), menu_(menu), choice_(choice), group_(new QActionGroup(this))
{
    group_->setExclusive(true);
    connect(choice_, &QVInputChoice::changed, this, &QVInputMenu::rebuild);
    // A server that was away when the list was last read is asked again.
    connect(menu_, &QMenu::aboutToShow, choice_, &QVInputChoice::refresh);
    rebuild();
}

QString QVInputMenu::defaultItemText(const QString& defaultDescription)
{
    if (defaultDescription.isEmpty())
        return tr("Default");
    return tr("Default (%1)").arg(defaultDescription);
}

QString QVInputMenu::monitorItemText(const QString& description)
{
    return tr("Desktop sound: %1").arg(description);
}

void QVInputMenu::rebuild()
{
    menu_->clear();  // deletes the items, which leave the group
    QActionGroup* group = group_;
    const QString effective = choice_->effectiveName();
    auto add = [&](const QString& text, const QString& name) {
        QAction* item = menu_->addAction(itemText(text));
        item->setCheckable(true);
        // The default item carries the empty name, so it is the one checked when effectiveName is
        // empty.
        item->setChecked(name == effective);
        item->setData(name);
        group->addAction(item);
        // triggered comes from the user's pick and not from setChecked, so filling the menu
        // chooses no device.
        connect(item, &QAction::triggered, choice_, [choice = choice_, name] { choice->choose(name); });
    };
    add(defaultItemText(choice_->defaultDescription()), QString());
    const QVInputDeviceList& list = choice_->devices();
    bool first = true;
    for (const QVInputDevice& device : list.devices) {
        if (device.isMonitor)
            continue;
        if (first)
            menu_->addSeparator();
        first = false;
        add(QString::fromStdString(device.description), QString::fromStdString(device.name));
    }
    // Set again so that the monitors get a separator of their own, and none when there is no
    // monitor.
    first = true;
    for (const QVInputDevice& device : list.devices) {
        if (!device.isMonitor)
            continue;
        if (first)
            menu_->addSeparator();
        first = false;
        add(monitorItemText(QString::fromStdString(device.description)), QString::fromStdString(device.name));
    }
}
