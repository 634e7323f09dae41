// The player against the private sound server: what it plays from a buffer is captured from
// "speaker.monitor" (parec) and found there by content.
#include "RecordingTestUtil.h"
#include "SoundTestSupport.h"

#include "audio/QVAQPlayer.h"
#include "platform/QVServerCycle.h"
#include "storage/QVBlockBuffer.h"
#include "support/AlertCapture.h"
#include "support/TestApplication.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <sstream>

using namespace std::chrono_literals;

namespace {

class Listener : public QVAQPlayerDelegate {
public:
    void playerAdvancedToFrame(uint64_t frame) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(frame);
    }
    void playerStoppedPlayback(QVAQPlayer*) override
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offMain_.store(true);
        stops_.fetch_add(1);
    }
    std::vector<uint64_t> frames() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    int stops() const { return stops_.load(); }
    bool reportedOffMain() const { return offMain_.load(); }

private:
    mutable std::mutex mutex_;
    std::vector<uint64_t> frames_;
    std::atomic<int> stops_{0};
    std::atomic<bool> offMain_{false};
};

std::shared_ptr<QVBlockBuffer> bufferWith(const std::vector<float>& samples)
{
    auto buffer = QVBlockBuffer::create();
    // In pieces, as a recording fills it.
    const size_t piece = 4096 * 2;
    for (size_t at = 0; at < samples.size(); at += piece) {
        const size_t n = std::min(piece, samples.size() - at);
        buffer->writeData(samples.data() + at, at * 4, static_cast<uint32_t>(n * 4));
    }
    return buffer;
}

// The latency (seconds) that the server's playback stream named `name` asks for, from its
// "node.latency" property (PipeWire's pulse server names it; PulseAudio does not).
std::optional<double> askedLatency(const std::string& name)
{
    std::istringstream in(snd::pactl("list sink-inputs"));
    std::string line;
    std::optional<double> latency;
    bool named = false;
    while (std::getline(in, line)) {
        if (line.rfind("Sink Input #", 0) == 0) {
            if (named && latency)
                return latency;
            named = false;
            latency.reset();
        } else if (line.find("media.name = \"" + name + "\"") != std::string::npos) {
            named = true;
        } else if (const auto at = line.find("node.latency = \""); at != std::string::npos) {
            const auto from = at + 16;
            latency = qvNodeLatencySeconds(std::string_view(line).substr(from, line.find('"', from) - from));
        }
    }
    return named ? latency : std::nullopt;
}

class Player : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testApplication<QCoreApplication>("test_player");
    }
    AlertCapture alerts;
};

struct DrainCase {
    size_t frames;
    std::vector<uint64_t> primingFrames;  // what the delegate hears while priming
    int allocatedBuffers;
    bool doneAfterPriming;
};

// Everything queued reaches the server, including the last frames, then the stop report
// arrives on the main thread.
TEST_F(Player, PlaysTheWholeBufferThenReportsTheStopOnTheMainThread)
{
    const DrainCase cases[] = {
        {1500, {1024, 1500}, 3, true},              // the third priming step finds no data
        {static_cast<size_t>(1.5 * snd::kRate), {1024, 2048, 3072}, 3, false},
    };
    for (const DrainCase& c : cases) {
        SCOPED_TRACE(c.frames);
        const std::vector<float> signal = snd::noise(c.frames, 11 + static_cast<uint32_t>(c.frames), 0.5f);
        auto buffer = bufferWith(signal);
        Listener listener;
        snd::Capture capture;
        auto player = QVAQPlayer::create(buffer, 0, &listener);
        ASSERT_TRUE(player);
        EXPECT_EQ(listener.frames(), c.primingFrames);
        EXPECT_EQ(player->allocatedBufferCount(), c.allocatedBuffers);
        EXPECT_EQ(player->isDone(), c.doneAfterPriming);
        EXPECT_FALSE(player->isPlaying());
        player->play();
        EXPECT_TRUE(player->isPlaying());
        ASSERT_TRUE(snd::waitFor([&] { return listener.stops() > 0; }, 10s));
        EXPECT_FALSE(listener.reportedOffMain());
        EXPECT_FALSE(player->isPlaying());
        EXPECT_TRUE(player->isDone());
        const auto frames = listener.frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back(), c.frames);
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_LT(frames[i - 1], frames[i]);
        const std::vector<float> heard = capture.stop();
        const long at = snd::findSignal(heard, signal, 256);
        ASSERT_GE(at, 0) << "the played signal is not at speaker.monitor";
        EXPECT_EQ(snd::matchingFrames(heard, static_cast<size_t>(at), signal), c.frames);
        player->stop();
        player->stop();  // the second does nothing
        EXPECT_EQ(player->queue(), nullptr);
        EXPECT_EQ(player->buffer(), nullptr);
    }
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(Player, CreatedAtTheEndOfTheBufferIsDoneAtOnce)
{
    auto buffer = bufferWith(snd::noise(3000, 5));
    Listener listener;
    auto player = QVAQPlayer::create(buffer, 3000 * 8, &listener);
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->isDone());
    EXPECT_EQ(player->allocatedBufferCount(), 1);
    EXPECT_TRUE(listener.frames().empty());
    player->play();
    EXPECT_TRUE(snd::waitFor([&] { return listener.stops() > 0; }, 5s));
    EXPECT_FALSE(listener.reportedOffMain());
    EXPECT_EQ(alerts.count(), 0u);
}

// An immediate stop silences the output at once; moving the reading position while
// playing makes the next refill read from there.
TEST_F(Player, StopsAtOnceAndFollowsAMovedReadingPosition)
{
    const size_t frames = static_cast<size_t>(4 * snd::kRate);
    const std::vector<float> signal = snd::noise(frames, 99, 0.5f);
    auto buffer = bufferWith(signal);
    Listener listener;
    snd::Capture capture;
    auto player = QVAQPlayer::create(buffer, 0);
    ASSERT_TRUE(player);
    player->setDelegate(&listener);
    player->play();
    snd::sleepMs(500);
    player->setReadingPosition(0);
    snd::sleepMs(500);
    player->stop();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(player->isDone());
    EXPECT_TRUE(snd::waitFor([&] { return listener.stops() > 0; }, 5s));
    const std::vector<float> heard = capture.stop(600);

    // The start of the buffer is heard twice: once from the start, once after the move.
    const long first = snd::findSignal(heard, signal, 512);
    ASSERT_GE(first, 0);
    const size_t firstRun = snd::matchingFrames(heard, static_cast<size_t>(first), signal);
    const long second = snd::findSignal(heard, signal, 512, 1e-4f, static_cast<size_t>(first) + firstRun);
    ASSERT_GT(second, first) << "the moved position was not followed";
    const size_t secondRun = snd::matchingFrames(heard, static_cast<size_t>(second), signal);
    // The first run ends where the position was moved (~0.5 s in), the second where stop
    // cut it: nowhere near the end of the 4-second buffer. The move is heard once the audio
    // queued ahead of it has played (the queue's buffers and the server's hold, ~0.2 s), so
    // the first run is longer than the half second by that much and the second shorter.
    EXPECT_GT(firstRun, 0.3 * snd::kRate);
    EXPECT_LT(firstRun, 0.8 * snd::kRate);
    EXPECT_GT(secondRun, 0.2 * snd::kRate);
    EXPECT_LT(secondRun, 0.8 * snd::kRate);
    // What would have followed the cut never plays.
    const std::vector<float> rest(signal.begin() + static_cast<long>(2 * secondRun), signal.end());
    EXPECT_LT(snd::findSignal(heard, rest, 256, 1e-4f, static_cast<size_t>(second) + secondRun), 0);
    EXPECT_EQ(alerts.count(), 0u);
}

// The playback stream asks the server for 2048 frames at a time: PipeWire runs a speaker at the
// shortest latency any of its streams asks for, so that asking for less would pull the speaker
// (held at 1024 frames by the test server's own stream) down, and wake every client on it
// more often.
TEST_F(Player, AsksTheServerForRequestsOfAtLeast2048Frames)
{
    if (snd::pactl("info").find("PipeWire") == std::string::npos)
        GTEST_SKIP() << "only PipeWire's pulse server lists the latency a stream asks for";
    auto buffer = bufferWith(snd::noise(static_cast<size_t>(2 * snd::kRate), 3));
    auto player = QVAQPlayer::create(buffer, 0);
    ASSERT_TRUE(player);
    player->play();
    std::optional<double> latency;
    ASSERT_TRUE(snd::waitFor([&] { return (latency = askedLatency(snd::kQuonPlayback)).has_value(); }, 5s));
    player->stop();
    EXPECT_GE(*latency * snd::kRate, 2048 - 0.5);
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(Player, LevelsComeSecondChannelFirst)
{
    const float ampL = 0.2f, ampR = 0.6f;
    auto buffer = bufferWith(snd::sine(static_cast<size_t>(3 * snd::kRate), 441.0, ampL, 882.0, ampR));
    auto player = QVAQPlayer::create(buffer, 0);
    ASSERT_TRUE(player);
    player->play();
    // Some 20 buffers into the sine: the levels are those of the played audio.
    ASSERT_TRUE(waitForBuffers(player->queue(), 20));
    const auto levels = player->powerLevels();
    player->stop();
    ASSERT_TRUE(levels.has_value());
    ASSERT_EQ(levels->size(), 2u);
    EXPECT_NEAR((*levels)[0], ampR / std::sqrt(2.0f), 0.02f);
    EXPECT_NEAR((*levels)[1], ampL / std::sqrt(2.0f), 0.02f);
    EXPECT_EQ(alerts.count(), 0u);
}

}  // namespace
