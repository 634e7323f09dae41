#pragma once
// One Quon per desktop session, over the session bus. The first instance owns the name
// org.quon_recorder.Quon and serves the org.freedesktop.Application interface at
// /org/quon_recorder/Quon; a later start finds the name taken, hands its files (Open) or its
// wish for a window (Activate) to the owner, and ends. Without a session bus, or when the
// owner does not answer within kReplyTimeoutMs (a hung instance), a start runs on its own.
//
// The requests that reach the first instance come out as signals on the main thread, after
// their reply has gone back: the caller is not kept waiting while windows open.
//
// Main thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class QVApplicationBus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    enum class Role {
        Primary,     // owns the name and serves the interface
        HandedOver,  // another instance took the request: this one ends
        Alone,       // no bus, or no answer: this one runs by itself, without the name
    };
    // How long a start waits for the bus or the name's owner to answer.
    static constexpr int kReplyTimeoutMs = 2000;

    explicit QVApplicationBus(QObject* parent = nullptr);
    ~QVApplicationBus() override;

    // The object path of the interface, from the application id.
    static QString objectPath();

    // Notes what the desktop gave this process for raising windows (startup notification id,
    // activation token), to pass on with a handed-over request. Call before the QApplication
    // exists: the platform plugin takes these variables out of the environment.
    static void captureLaunchEnvironment();

    // Takes the name, or hands paths (absolute; none: Activate) to the instance that has it.
    // A service start (asService) that finds the name taken hands nothing over: the bus
    // delivers its request to the owner itself.
    Role start(const QStringList& paths, bool asService);
    Role role() const { return role_; }
    // Gives the name up (the program is ending): a start from now on takes it itself
    // instead of handing its files to an instance that no longer opens windows.
    void releaseName();

    // The platform data of a handed-over request: what captureLaunchEnvironment noted.
    static QVariantMap launchPlatformData();

public slots:
    // org.freedesktop.Application. The platform data's "activation-token" is made the
    // window system's token for raising the next window (Wayland).
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);
    // file:// URIs; others are skipped. None left: as Activate.
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);
    // "new-window" opens an empty window; other actions are ignored.
    Q_SCRIPTABLE void ActivateAction(const QString& actionName, const QVariantList& parameter,
                                     const QVariantMap& platformData);

signals:
    void activateRequested();
    void openRequested(const QStringList& paths);
    void newWindowRequested();

private:
    enum class HandOver { Taken, OwnerGone, NoAnswer };
    static void takeActivationToken(const QVariantMap& platformData);
    HandOver handOver(const QStringList& paths);

    Role role_ = Role::Alone;
    bool registered_ = false;
};
