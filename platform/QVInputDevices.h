#pragma once
// The sound server's input devices (its sources), and word of every change to them.
//
// A watch holds a connection of its own to the server (its own client-library thread) and is
// told by the server whenever a source comes or goes, changes, or the default source changes.
// The server's thread only writes an eventfd then (changeFd); the owner, woken by it, asks for
// the list again (list), which is answered while it waits. The watch never allocates, locks
// or touches files on the server's thread beyond what the client library does for an answer.
//
// Threads: any thread but the server's; one at a time.

#include "platform/QVAudioStatus.h"

#include <memory>
#include <string>
#include <vector>

struct QVInputDevice {
    std::string name;         // the server's name of the source ("alsa_input.usb-…")
    std::string description;  // what the desktop shows ("USB Microphone", "Monitor of Speakers")
    bool isMonitor = false;   // it carries what an output device plays
};

struct QVInputDeviceList {
    std::vector<QVInputDevice> devices;  // in the server's order
    std::string defaultName;             // the default source's name; empty when there is none

    // The device named name, or null.
    const QVInputDevice* find(const std::string& name) const;
};

class QVInputDeviceWatch {
public:
    // Connects to the server and subscribes to its source and server changes, waiting at most
    // timeoutMs: 'nsrv' when no server answers.
    static OSStatus open(int timeoutMs, std::unique_ptr<QVInputDeviceWatch>* out);
    ~QVInputDeviceWatch();
    QVInputDeviceWatch(const QVInputDeviceWatch&) = delete;
    QVInputDeviceWatch& operator=(const QVInputDeviceWatch&) = delete;

    // Readable whenever something changed since the last drainChanges (a source came, went or
    // changed, the default changed, or the connection failed). Owned by the watch.
    int changeFd() const { return changeFd_; }
    // Empties changeFd. Returns at once.
    void drainChanges();
    // The server's sources and its default, as it answers now (waits at most timeoutMs):
    // 'gone' once the connection failed, 'tmot' when the server does not answer.
    OSStatus list(int timeoutMs, QVInputDeviceList* out);
    // True once the connection has failed (the server went away): make a new watch.
    bool hasFailed() const;

private:
    struct Impl;
    QVInputDeviceWatch() = default;
    std::unique_ptr<Impl> impl_;
    int changeFd_ = -1;
};
