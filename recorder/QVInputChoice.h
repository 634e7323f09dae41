#pragma once
// Which input device Quon records from: the server's default, or a source the user chose in
// Transport ▸ Input. One per process, shared by every window (main thread).
//
// The choice is kept in the settings (org.quon_recorder.Quon) by the source's server name, per
// machine (a home folder shared between machines keeps one choice for each). The list of
// sources follows the server: a watch of its own tells of every source that comes or goes and
// of a new default (changed() then), whether or not a menu shows the list. A chosen source
// that is absent (unplugged, or not there at this start) is not forgotten: recording uses the
// default meanwhile (said once in the debug console), and the chosen source again once it is
// back.

#include "platform/QVInputDevices.h"

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

class QVInputChoice : public QObject {
    Q_OBJECT
public:
    // The process's choice, made (and connected to the server) on first use.
    static QVInputChoice* instance();
    ~QVInputChoice() override;

    // The settings key that holds this machine's choice.
    static QString settingsKey();

    // The sources as the server last told them; empty while it cannot be reached.
    const QVInputDeviceList& devices() const { return list_; }
    bool isConnected() const { return watch_ != nullptr; }
    // The source chosen (the settings' value), or empty for the default.
    QString chosenName() const { return chosen_; }
    // The source recording uses now: the chosen one while the server has it, else empty (the
    // default).
    QString effectiveName() const;
    // What the user knows the source recording uses by: the chosen one's description, or the
    // default source's; empty when the server has none (or cannot be reached).
    QString effectiveDescription() const;
    // The default source's description, or empty.
    QString defaultDescription() const;

    // Keeps name (empty: the default) as this machine's choice.
    void choose(const QString& name);
    // Reads the list anew when the server told of a change not yet read, or connects when no
    // connection is up (after the server was gone). Also called by the change notifier.
    void refresh();

signals:
    // The list, the default or the choice changed.
    void changed();

private:
    QVInputChoice();
    void connectToServer();
    void readList();
    void noteAbsence();

    std::unique_ptr<QVInputDeviceWatch> watch_;
    QSocketNotifier* notifier_ = nullptr;
    QVInputDeviceList list_;
    QString chosen_;
    bool absenceLogged_ = false;
};
