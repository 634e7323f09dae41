#pragma once
// What a player tells its delegate (the recorder window controller).

#include <cstdint>

class QVAQPlayer;

class QVAQPlayerDelegate {
public:
    virtual ~QVAQPlayerDelegate() = default;
    // After every queue buffer is filled and queued, on the thread that filled it (the
    // output queue's thread while playing, the creating thread while priming).
    virtual void playerAdvancedToFrame(uint64_t frame) = 0;
    // On the main thread, each time the queue reports that it no longer runs.
    virtual void playerStoppedPlayback(QVAQPlayer* player) = 0;
};
