// Failures of the sound server: none reachable, and one that dies while we record or play.
// Each is reported (the step for developers, an alert in the user's words) and nothing hangs.
#include "RecordingTestUtil.h"
#include "SoundTestSupport.h"

#include "audio/QVAQPlayer.h"
#include "audio/QVAQRecorder.h"
#include "storage/QVBlockBuffer.h"
#include "support/AlertCapture.h"
#include "support/TestApplication.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

// Drives a recorder and a player against a sound server that is unreachable, stripped of its
// devices or killed, and checks the alerts caught and the state left behind. Each test creates its
// AlertCapture before it provokes the failure, then polls with a time limit for results that
// arrive later. Whatever disturbs the server sets killed_, which TearDown reads to start it again,
// so a test that restarts the server itself has to clear the flag.
class AudioFailure : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testApplication<QCoreApplication>("test_audio_failures");
    }
    void TearDown() override
    {
        // Leave a working server behind for the tests that follow.
        if (killed_) {
            // GoogleTest calls TearDown even when a failed ASSERT ended the test body early, so a
            // broken test does not take the server away from the next one.
            ASSERT_EQ(snd::serverCommand("start"), 0);
        }
    }
    void killServer()
    {
        // Set before the command runs, so that TearDown restarts the server even if the command
        // reports an error. The ASSERT leaves only this helper, not the test that called it.
        killed_ = true;
        ASSERT_EQ(snd::serverCommand("kill"), 0);
    }
    void unplugDevices()
    {
        killed_ = true;  // restarted afterwards, with its sinks
        ASSERT_EQ(snd::serverCommand("unplug"), 0);
    }
    // The message has to match in full, the informative text only from its start: rfind with
    // position 0 compares the beginning and nothing further. Callers can therefore leave out a
    // reason appended at the end.
    bool waitForAlert(AlertCapture& alerts, const std::string& message, const std::string& informativeStart)
    {
        return snd::waitFor([&] {
            for (const auto& a : alerts.alerts())
                if (a.message == message && a.informative.rfind(informativeStart, 0) == 0)
                    return true;
            return false;
        }, 5s);
    }
    bool killed_ = false;
};

TEST_F(AudioFailure, NoServerReachableGivesAnAlertAndNoRecorderOrPlayer)
{
    const std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    const std::string nowhere = "unix:" + snd::serverDir() + "/no-such-socket";
    // The last argument replaces a value that is already set. This has to come before the create
    // calls, which are meant to find no server.
    setenv("PULSE_SERVER", nowhere.c_str(), 1);
    AlertCapture alerts;
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(QVAQRecorder::create(buffer), nullptr);
    EXPECT_EQ(QVAQPlayer::create(buffer, 0), nullptr);
    setenv("PULSE_SERVER", saved.c_str(), 1);
    const auto got = alerts.alerts();
    // One alert from each create call, the recorder's first.
    ASSERT_EQ(got.size(), 2u);
    // The sound server library's reason comes last.
    const std::string noServer = "Recording and playback need PipeWire or PulseAudio running in this session. Start "
                                 "the sound server (or log out and in again), then press Record or Play. The sound "
                                 "server library said: Connection refused.";
    for (const auto& alert : got) {
        EXPECT_EQ(alert.message, "Quon cannot reach the sound server.");
        EXPECT_EQ(alert.informative, noServer);
    }
    // The failed attempts must not have put anything into the buffer.
    EXPECT_EQ(buffer->bufferSizeInFrames(), 0u);
}

TEST_F(AudioFailure, NoDefaultSourceOrSinkGivesAnAlertAndNoRecorderOrPlayer)
{
    const char* kind = std::getenv("QUON_SOUND_SERVER");
    // With the variable unset or holding another name the test is skipped before any device is
    // touched, so killed_ stays false and TearDown does nothing.
    if (kind && std::string(kind) == "pulseaudio") {
        unplugDevices();
    } else {
        GTEST_SKIP() << "PipeWire's pulse server puts a dummy output in place of the last sink";
    }
    AlertCapture alerts;
    auto buffer = QVBlockBuffer::create();
    EXPECT_EQ(QVAQRecorder::create(buffer), nullptr);
    EXPECT_EQ(QVAQPlayer::create(buffer, 0), nullptr);
    const auto got = alerts.alerts();
    ASSERT_EQ(got.size(), 2u);
    // The alerts follow the order of the calls: input for the recorder, then output for the
    // player.
    EXPECT_EQ(got[0].message, "Quon cannot use an input device.");
    EXPECT_EQ(got[1].message, "Quon cannot use an output device.");
}

// Without a buffer the format record is all zero: no queue takes it.
TEST_F(AudioFailure, NoBufferMeansAnUnusableFormatAndNoRecorderOrPlayer)
{
    AlertCapture alerts;
    EXPECT_EQ(QVAQRecorder::create(nullptr), nullptr);
    EXPECT_EQ(QVAQPlayer::create(nullptr, 0), nullptr);
    const auto got = alerts.alerts();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, "The sound server refused Quon's audio format.");
    EXPECT_EQ(got[1].message, "The sound server refused Quon's audio format.");

    // Formats the queues refuse before asking the server.
    AudioStreamBasicDescription bad[] = {QVBufferFormat(), QVBufferFormat(), QVBufferFormat(), QVBufferFormat()};
    // Each entry spoils one field of an otherwise usable format, so a refusal can be traced to
    // that field.
    bad[0].mChannelsPerFrame = 0;
    bad[1].mBitsPerChannel = 24;  // float samples are 32 bits
    bad[2].mFormatID = QVFourCharCode("aac ");
    bad[3].mSampleRate = 1e7;
    for (const auto& f : bad) {
        AudioQueueRef q = nullptr;
        EXPECT_EQ(AudioQueueNewInput(&f, [](void*, AudioQueueRef, AudioQueueBufferRef) {}, nullptr, &q),
                  kAudioFormatUnsupportedDataFormatError);
        EXPECT_EQ(q, nullptr);
    }
}

TEST_F(AudioFailure, ServerKilledWhileRecordingKeepsWhatWasRecorded)
{
    AlertCapture alerts;
    auto buffer = QVBlockBuffer::create();
    WriteLog log;
    buffer->setDelegate(&log);
    auto recorder = QVAQRecorder::create(buffer);
    ASSERT_TRUE(recorder);
    const std::vector<float> signal = snd::noise(static_cast<size_t>(4 * snd::kRate), 77, 0.5f);
    snd::TempFile feed;
    feed.write(signal);
    recorder->record();
    snd::Child pacat = snd::feedMicAsync(feed);
    // Enough has to be recorded before the kill for the comparison at the end to mean something.
    ASSERT_TRUE(snd::waitFor([&] { return log.count() >= 12; }, 5s));  // > 1 s recorded
    killServer();
    EXPECT_TRUE(waitForAlert(alerts, "The sound server has stopped.",
                             "PipeWire or PulseAudio went away while Quon was recording. Everything recorded until "
                             "then has been kept."));
    pacat.stop();
    // The failure is reported once the queue no longer runs: nothing more can come.
    uint32_t running = 1, size = sizeof running;
    // running starts at 1, so a call that wrote nothing could not pass for a stopped queue.
    EXPECT_EQ(AudioQueueGetProperty(recorder->queue(), kAudioQueueProperty_IsRunning, &running, &size), kAudioNoErr);
    EXPECT_EQ(running, 0u);
    // Both counts are taken once the queue has stopped; pausing and tearing down the recorder
    // below must leave them unchanged.
    const size_t writes = log.count();
    const uint64_t delivered = buffersDelivered(recorder->queue());
    EXPECT_GE(delivered, writes);
    recorder->pause();
    recorder->prepareForDestruction();
    EXPECT_EQ(log.count(), writes);
    EXPECT_EQ(buffersDelivered(recorder->queue()), delivered);
    recorder.reset();
    // log is declared after buffer and so destroyed before it; the buffer must not keep pointing
    // to it.
    buffer->setDelegate(nullptr);

    // What came before the failure is intact: the signal from its start to the end of the buffer.
    const std::vector<float> all = snd::readAll(*buffer);
    EXPECT_EQ(all.size() * sizeof(float), log.bytes());
    // Recording began before the signal was fed, so other frames may precede it. A negative result
    // means not found and must not reach the cast below.
    const long at = snd::findSignal(all, signal, 256);
    ASSERT_GE(at, 0);
    // Two samples make a frame. With 96000 samples and the signal found at frame 1000, 48000 -
    // 1000 = 47000 frames have to match, which is everything up to the end.
    EXPECT_EQ(snd::matchingFrames(all, static_cast<size_t>(at), signal), all.size() / 2 - static_cast<size_t>(at));
}

TEST_F(AudioFailure, ServerKilledWhilePlayingStopsThePlayer)
{
    AlertCapture alerts;
    auto buffer = QVBlockBuffer::create();
    const std::vector<float> signal = snd::noise(static_cast<size_t>(4 * snd::kRate), 78, 0.5f);
    buffer->writeData(signal.data(), 0, static_cast<uint32_t>(signal.size() * 4));
    auto player = QVAQPlayer::create(buffer, 0);
    ASSERT_TRUE(player);
    struct Stops : QVAQPlayerDelegate {
        // Atomic, so that the callback may count on a different thread from the one polling below.
        std::atomic<int> stops{0};
        void playerAdvancedToFrame(uint64_t) override {}
        void playerStoppedPlayback(QVAQPlayer*) override { stops.fetch_add(1); }
    } delegate;
    player->setDelegate(&delegate);
    player->play();
    // Shorter than the signal, so the server dies in the middle of playback and the stop does not
    // come from reaching the end.
    snd::sleepMs(500);
    killServer();
    EXPECT_TRUE(waitForAlert(alerts, "The sound server has stopped.",
                             "PipeWire or PulseAudio went away while Quon was playing."));
    EXPECT_TRUE(snd::waitFor([&] { return delegate.stops.load() > 0; }, 5s));
    EXPECT_FALSE(player->isPlaying());
    player->stop();
    // The delegate is declared after the player and would be destroyed first, so the player is
    // released here while its delegate still exists.
    player.reset();
}

// Every queue shares one connection: when the server goes, each of them hears it; once it is
// back, new queues connect again.
TEST_F(AudioFailure, ServerKilledReachesEveryQueueAndALaterQueueConnectsAgain)
{
    AlertCapture alerts;
    auto recording = QVBlockBuffer::create();
    auto recorder = QVAQRecorder::create(recording);
    ASSERT_TRUE(recorder);
    recorder->record();
    auto source = QVBlockBuffer::create();
    const std::vector<float> signal = snd::noise(static_cast<size_t>(4 * snd::kRate), 79, 0.5f);
    source->writeData(signal.data(), 0, static_cast<uint32_t>(signal.size() * 4));
    auto player = QVAQPlayer::create(source, 0);
    ASSERT_TRUE(player);
    player->play();
    // Both queues must be moving buffers before the kill; otherwise this would test a failure
    // during start-up.
    ASSERT_TRUE(waitForBuffers(recorder->queue(), 2));
    ASSERT_TRUE(waitForBuffers(player->queue(), 2));
    killServer();
    // Recorder and player share this message and differ only in the informative text, so counting
    // the message covers both.
    EXPECT_TRUE(snd::waitFor([&] {
        size_t n = 0;
        for (const auto& a : alerts.alerts())
            n += a.message == "The sound server has stopped." ? 1 : 0;
        return n >= 2;
    }, 5s)) << "both the recorder and the player hear that the server went";
    EXPECT_TRUE(snd::waitFor([&] { return !player->isPlaying(); }, 5s));
    player->stop();
    player.reset();
    recorder->prepareForDestruction();
    recorder.reset();

    ASSERT_EQ(snd::serverCommand("start"), 0);
    // Cleared only after the start succeeded: if it fails, the ASSERT leaves the flag set and
    // TearDown tries again.
    killed_ = false;
    // The capture already holds the alerts of the kill, so the check at the end compares with this
    // count instead of zero.
    const size_t alertsBefore = alerts.count();
    auto again = QVAQRecorder::create(QVBlockBuffer::create());
    ASSERT_TRUE(again) << "no new connection after the server came back";
    EXPECT_TRUE(again->record());
    EXPECT_TRUE(waitForBuffers(again->queue(), 2));
    auto player2 = QVAQPlayer::create(source, 0);
    ASSERT_TRUE(player2);
    player2->play();
    EXPECT_TRUE(waitForBuffers(player2->queue(), 2));
    player2->stop();
    again->prepareForDestruction();
    EXPECT_EQ(alerts.count(), alertsBefore);
}

}  // namespace
