#pragma once
// Transport ▸ Input: the input devices to record from, filled from the process's input choice
// and kept up with it (a device plugged in or out shows at once, also while the menu is open).
// "Default (NAME)" first, then each device by its description, then the monitors of the output
// devices ("Desktop sound: Monitor of …"); the one recording uses is checked. Main thread.

#include <QObject>

class QActionGroup;
class QMenu;
class QVInputChoice;

class QVInputMenu : public QObject {
    Q_OBJECT
public:
    // Fills menu (owned elsewhere; this object goes with it) from choice.
    QVInputMenu(QMenu* menu, QVInputChoice* choice);
    // The text of the default's item.
    static QString defaultItemText(const QString& defaultDescription);
    // The text of a monitor's item.
    static QString monitorItemText(const QString& description);

private:
    void rebuild();

    QMenu* menu_;
    QVInputChoice* choice_;
    QActionGroup* group_;
};
