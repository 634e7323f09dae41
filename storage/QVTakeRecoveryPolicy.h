#pragma once
// What becomes of the takes that runs which ended without closing their windows left behind:
// which are offered, what each answer does to their folders, and what a recovered take opens
// as. The application asks this and opens windows; nothing here needs a window.
//
// Nothing in a take folder is deleted unless the person discards the take, closes its window
// (the recovered buffer removes its folder when it goes) or the folder holds no audio bytes
// at all (no audio file, or an empty one).
//
// Recover gives, in this order of preference:
// - the journal's replay, when it leaves audio in the take or its undo brings audio back (a
//   take cut to nothing just before the crash);
// - otherwise, when the journal cannot be replayed (unreadable, damaged at its first record,
//   missing) or replays to nothing while the audio file holds frames: the audio file as one
//   plain take, all its whole frames in file order. The old journal is kept aside in the
//   folder ("journal-damaged-*") and a new one describing that take takes its place, so a
//   second crash recovers the same take;
// - only when even that fails: nothing to open, the folder kept as it was (unclaimed) and
//   offered again at the next start.
//
// Threads: any; each folder is the caller's.

#include "storage/QVBlockBuffer.h"
#include "storage/QVTakeFolder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QVTakeRecoveryPolicy {
public:
    // The takes that no running Quon holds, claimed (locked), oldest first. Those whose folder
    // holds no audio bytes (a window that never got audio) are removed here, not offered.
    static std::vector<std::unique_ptr<QVTakeFolder>> claimTakesToOffer();
    // Whether the folder's audio file holds any byte. An audio file that cannot be looked at
    // may hold some: true.
    static bool holdsAudio(const QVTakeFolder& folder);

    enum class Outcome {
        Replayed,       // the journal's replay
        FromAudioFile,  // the audio file as one plain take (why: what was wrong with the replay)
        Unrecoverable,  // nothing to open (why says what); the folder kept as it was
        Empty,          // the folder held no audio bytes and is removed
    };
    struct Recovered {
        Outcome outcome = Outcome::Unrecoverable;
        std::shared_ptr<QVBlockBuffer> buffer;  // the take for a window (Replayed, FromAudioFile)
        std::string path;                       // the folder's, with a trailing '/'
        int64_t startedAt = 0;                  // seconds since the epoch
        uint64_t recordsReplayed = 0;           // of the journal as found (Replayed)
        bool journalDamaged = false;            // its end damaged, kept aside (Replayed)
        bool audioShort = false;                // the audio file held less than it said (Replayed)
        std::string why;                        // for the log
    };
    // Recover, for one take.
    static Recovered recover(std::unique_ptr<QVTakeFolder> folder);
    // Discard: deletes the folder with everything in it.
    static void discard(std::unique_ptr<QVTakeFolder> folder);
    // Later: unclaims the folder, every file kept, for the next start.
    static void keep(std::unique_ptr<QVTakeFolder> folder);

    // Whether the take offers an undo once recovered: its replay ended with a saved state to
    // go back to, and not right after an undo (whose redo a recovered window cannot offer).
    static bool offersUndo(const QVBlockBuffer& buffer);
    // Whether the replayed take has audio to show, or its undo brings some back.
    static bool offersAudio(const QVBlockBuffer& buffer);

    // The largest write record of a journal made from an audio file (whole frames, below the
    // 32-bit size a record holds). For tests.
    static constexpr uint64_t kAudioFileChunk = uint64_t{1} << 30;
};
