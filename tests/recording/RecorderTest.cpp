// The recorder against the private sound server: what is fed into "mic" (whose monitor is
// the default source) must come back in the buffer whole, in order and in channel order.
#include "RecordingTestUtil.h"
#include "SoundTestSupport.h"

#include "audio/QVAQRecorder.h"
#include "storage/QVBlockBuffer.h"
#include "support/AlertCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kChunkBytes = QVAQRecorder::kRecordBufferFrames * 8;

// Independent uniform noise per channel, left at ampL, right at ampR.
std::vector<float> stereoNoise(size_t frames, uint32_t seed, float ampL, float ampR)
{
    std::vector<float> s = snd::noise(frames, seed, 1.0f);
    for (size_t i = 0; i < frames; ++i) {
        s[2 * i] *= ampL;
        s[2 * i + 1] *= ampR;
    }
    return s;
}

TEST(Recorder, CapturesFedStereoSignalIntactFirstFramesAtOnceThenWholeBuffersOnlyWhileRecording)
{
    AlertCapture alerts;
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    WriteLog log;
    buffer->setDelegate(&log);
    // Audio that was there before: the recording continues after it.
    const std::vector<float> head = snd::noise(1000, 7);
    buffer->writeData(head.data(), 0, static_cast<uint32_t>(head.size() * 4));
    log.clear();

    auto recorder = QVAQRecorder::create(buffer);
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(recorder->isRunning());
    EXPECT_FALSE(recorder->isRecording());
    const auto first = recorder->powerLevels();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 2u);

    const uint64_t start = 1000 * 8;
    recorder->setWritingPosition(start);
    recorder->pause();  // not recording: changes nothing
    // Before record there is no capture stream at all: nothing is delivered, the device is free.
    snd::feedMic(snd::noise(8000, 3));
    EXPECT_EQ(snd::streamCount("source-outputs", snd::kQuonCapture), 0);
    EXPECT_EQ(buffersDelivered(recorder->queue()), 0u);
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(recorder->writingPosition(), start);

    // Left and right at different levels: the levels come second channel first.
    const float ampL = 0.3f, ampR = 0.6f;
    const std::vector<float> signal = stereoNoise(static_cast<size_t>(2.0 * snd::kRate), 42, ampL, ampR);
    snd::TempFile feed;
    feed.write(signal);
    snd::Referee referee;
    recorder->record();
    recorder->record();  // twice: still recording
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(snd::streamCount("source-outputs", snd::kQuonCapture), 1);
    snd::Child player = snd::feedMicAsync(feed);
    snd::sleepMs(1200);
    const auto levels = recorder->powerLevels();
    player.wait();
    ASSERT_TRUE(waitForBuffers(recorder->queue(), 4));
    recorder->pause();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(snd::streamCount("source-outputs", snd::kQuonCapture), 0) << "the stream closes on pause";
    ASSERT_TRUE(levels.has_value());
    ASSERT_EQ(levels->size(), 2u);
    EXPECT_NEAR((*levels)[0], ampR / std::sqrt(3.0f), 0.03f);
    EXPECT_NEAR((*levels)[1], ampL / std::sqrt(3.0f), 0.03f);

    const auto writes = log.writes();
    const uint64_t positionAtPause = recorder->writingPosition();
    ASSERT_FALSE(writes.empty());
    // Right after the start the first buffer's worth comes as the server hands it over (the
    // first frames reach the buffer within a server cycle of Record), then whole buffers, one
    // after the other.
    EXPECT_LT(writes.front().size, kChunkBytes) << "the first frames waited for a whole buffer";
    uint64_t expected = start;
    for (const auto& w : writes) {
        EXPECT_EQ(w.offset, expected);
        EXPECT_EQ(w.size % 8, 0u);
        if (expected - start >= kChunkBytes) {
            EXPECT_EQ(w.size, kChunkBytes) << "at byte " << expected - start;
        } else {
            EXPECT_LE(w.size, kChunkBytes);
        }
        expected += w.size;
    }
    EXPECT_EQ(positionAtPause, expected);

    // After pause nothing is captured any more.
    const uint64_t deliveredAtPause = buffersDelivered(recorder->queue());
    snd::feedMic(snd::noise(8000, 4));
    EXPECT_EQ(buffersDelivered(recorder->queue()), deliveredAtPause);
    EXPECT_EQ(log.count(), writes.size());
    EXPECT_EQ(recorder->writingPosition(), positionAtPause);

    const std::vector<float> all = snd::readAll(*buffer);
    ASSERT_EQ(all.size() * sizeof(float), 1000 * 8 + log.bytes());
    EXPECT_EQ(snd::matchingFrames(all, 0, head), head.size() / 2);
    const long at = snd::findSignal(all, signal, 256, 1e-4f, 1000);
    ASSERT_GE(at, 1000) << "the fed signal is not in the recording";
    const size_t intact = snd::matchingFrames(all, static_cast<size_t>(at), signal);
    if (intact != signal.size() / 2 && !snd::refereeSawBreak(referee.stop(), signal, intact)) {
        EXPECT_EQ(intact, signal.size() / 2);
    }

    EXPECT_EQ(recorder->lostFrames(), 0u);
    EXPECT_TRUE(recorder->takeCaptureGaps().empty());

    // After prepareForDestruction nothing more reaches the buffer, even while "recording":
    // a second recorder shows that audio went on arriving meanwhile.
    recorder->record();
    recorder->prepareForDestruction();
    const size_t writesAtStop = log.count();
    const uint64_t deliveredAtStop = buffersDelivered(recorder->queue());
    EXPECT_FALSE(recorder->isRunning());
    EXPECT_FALSE(recorder->isRecording());
    auto witness = QVAQRecorder::create(QVBlockBuffer::create());
    ASSERT_TRUE(witness);
    witness->record();
    snd::feedMic(snd::noise(8000, 5));
    ASSERT_TRUE(waitForBuffers(witness->queue(), 4));
    EXPECT_EQ(log.count(), writesAtStop);
    EXPECT_EQ(buffersDelivered(recorder->queue()), deliveredAtStop);
    witness->prepareForDestruction();
    witness.reset();
    recorder.reset();
    buffer->setDelegate(nullptr);
    EXPECT_EQ(alerts.count(), 0u);
}

// A continuous sine recorded without interruption: every frame follows from the two before it
// (x[n+1] = 2 cos(w) x[n] - x[n-1]), so a lost, repeated or reordered frame shows.
TEST(Recorder, TwentySecondSineHasNoLostRepeatedOrReorderedFrame)
{
    AlertCapture alerts;
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    auto recorder = QVAQRecorder::create(buffer);
    ASSERT_TRUE(recorder);
    const double fL = 997.0, fR = 1499.0;
    const float aL = 0.5f, aR = 0.25f;
    const size_t frames = static_cast<size_t>(20 * snd::kRate);
    const std::vector<float> signal = snd::sine(frames, fL, aL, fR, aR);
    snd::Referee referee;
    recorder->record();
    snd::feedMic(signal);
    ASSERT_TRUE(waitForBuffers(recorder->queue(), 4));
    recorder->pause();
    recorder->prepareForDestruction();
    const std::vector<float> refereed = referee.stop();
    EXPECT_EQ(recorder->lostFrames(), 0u);
    EXPECT_TRUE(recorder->takeCaptureGaps().empty());

    const std::vector<float> all = snd::readAll(*buffer);
    const size_t n = all.size() / 2;
    // The sine starts at the first frame clearly above silence and ends at the last one.
    size_t first = n, last = 0;
    for (size_t i = 0; i < n; ++i) {
        if (std::fabs(all[2 * i]) > 0.02f * aL) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, last);
    const double cL = 2.0 * std::cos(2.0 * M_PI * fL / snd::kRate);
    const double cR = 2.0 * std::cos(2.0 * M_PI * fR / snd::kRate);
    size_t broken = 0, firstBroken = 0;
    for (size_t i = first + 1; i + 1 <= last; ++i) {
        const double eL = all[2 * (i + 1)] - (cL * all[2 * i] - all[2 * (i - 1)]);
        const double eR = all[2 * (i + 1) + 1] - (cR * all[2 * i + 1] - all[2 * (i - 1) + 1]);
        if (std::fabs(eL) > 2e-4 || std::fabs(eR) > 2e-4) {
            if (broken++ == 0)
                firstBroken = i;
            if (broken < 10)
                std::fprintf(stderr, "break at %zu: eL %g eR %g  x=%g %g %g\n", i - first, eL, eR, all[2*(i-1)], all[2*i], all[2*(i+1)]);
        }
    }
    const bool whole = std::fabs(static_cast<double>(last - first + 1) - static_cast<double>(frames)) <= 4.0;
    if (broken > 0 || !whole) {
        // A break the referee heard as well is the server's: reported, not counted.
        const size_t at = broken > 0 ? firstBroken - first : std::min(last - first + 1, frames);
        if (!snd::refereeSawBreak(refereed, signal, at)) {
            EXPECT_EQ(broken, 0u) << "first break at frame " << firstBroken - first << " of the sine";
            EXPECT_NEAR(static_cast<double>(last - first + 1), static_cast<double>(frames), 4.0);
        }
    }
    EXPECT_EQ(alerts.count(), 0u);
}

// Holds the queue's thread in the buffer's write for a while, a few buffers into the fed tone:
// the recorder falls so far behind that the ring fills up and captured audio is lost.
class StallingDelegate : public QVAudioBufferDelegate {
public:
    explicit StallingDelegate(int stallMs) : stallMs_(stallMs) {}
    void audioBufferDidWriteData(const void* data, uint64_t, uint32_t size) override
    {
        const auto* s = static_cast<const float*>(data);
        float peak = 0.0f;
        for (uint32_t i = 0; i < size / 4; ++i)
            peak = std::max(peak, std::fabs(s[i]));
        if (peak > 0.1f && ++loudWrites_ == 3)
            snd::sleepMs(stallMs_);
    }

private:
    const int stallMs_;
    int loudWrites_ = 0;  // the queue's thread only
};

TEST(Recorder, LostCaptureBecomesSilenceOfItsLengthInPlaceAndIsCounted)
{
    AlertCapture alerts;
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    // The ring holds about three seconds; a stall of 4.5 s loses well over a second.
    StallingDelegate stall(4500);
    buffer->setDelegate(&stall);
    auto recorder = QVAQRecorder::create(buffer);
    ASSERT_TRUE(recorder);
    const size_t frames = static_cast<size_t>(9 * snd::kRate);
    const std::vector<float> signal = snd::sine(frames, 997.0, 0.5f, 1499.0, 0.25f);
    snd::TempFile feed;
    feed.write(signal);
    recorder->record();
    snd::Child pacat = snd::feedMicAsync(feed);
    EXPECT_EQ(pacat.wait(), 0);
    ASSERT_TRUE(waitForBuffers(recorder->queue(), 4));
    recorder->pause();
    recorder->prepareForDestruction();
    buffer->setDelegate(nullptr);

    const std::vector<QVCaptureGap> gaps = recorder->takeCaptureGaps();
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_TRUE(recorder->takeCaptureGaps().empty()) << "taken gaps are gone";
    const QVCaptureGap gap = gaps[0];
    EXPECT_EQ(recorder->lostFrames(), gap.frames);
    EXPECT_GT(gap.frames, static_cast<uint64_t>(0.8 * snd::kRate));
    EXPECT_LT(gap.frames, static_cast<uint64_t>(2.5 * snd::kRate));
    ASSERT_EQ(gap.byteOffset % 8, 0u);

    const std::vector<float> all = snd::readAll(*buffer);
    const long at = snd::findSignal(all, signal, 256);
    ASSERT_GE(at, 0) << "the fed tone is not in the recording";
    const size_t gapStart = gap.byteOffset / 8;
    const size_t gapEnd = gapStart + gap.frames;
    ASSERT_GT(gapStart, static_cast<size_t>(at));
    ASSERT_LT(gapEnd, static_cast<size_t>(at) + frames) << "the loss should lie inside the tone";
    // The tone intact up to the gap, silence in it, and after it the tone where it stood in
    // time: nothing after the loss moved.
    EXPECT_EQ(snd::matchingFrames(all, static_cast<size_t>(at), signal), gapStart - static_cast<size_t>(at));
    size_t silent = 0;
    for (size_t i = gapStart; i < gapEnd && 2 * i + 1 < all.size(); ++i)
        silent += all[2 * i] == 0.0f && all[2 * i + 1] == 0.0f ? 1 : 0;
    EXPECT_EQ(silent, gap.frames);
    const std::vector<float> rest(signal.begin() + 2 * static_cast<long>(gapEnd - static_cast<size_t>(at)), signal.end());
    EXPECT_EQ(snd::matchingFrames(all, gapEnd, rest), rest.size() / 2);
    recorder.reset();
    EXPECT_EQ(alerts.count(), 0u) << "a loss is no failure";
}

// The queue's notice of a loss, once per loss, and the queue runs on.
TEST(Recorder, QueueGivesOneOverrunNoticePerLossAndRunsOn)
{
    auto buffer = QVBlockBuffer::create();
    StallingDelegate stall(4000);
    buffer->setDelegate(&stall);
    auto recorder = QVAQRecorder::create(buffer);
    ASSERT_TRUE(recorder);
    static std::atomic<int> overruns{0}, others{0};
    overruns = 0;
    others = 0;
    QVAudioQueueSetErrorListener(recorder->queue(), [](void*, AudioQueueRef, OSStatus status) {
        (status == kQVAudioErr_Overrun ? overruns : others).fetch_add(1);
    }, nullptr);
    const std::vector<float> signal = snd::noise(static_cast<size_t>(7 * snd::kRate), 21, 0.5f);
    snd::TempFile feed;
    feed.write(signal);
    recorder->record();
    snd::Child pacat = snd::feedMicAsync(feed);
    EXPECT_EQ(pacat.wait(), 0);
    ASSERT_TRUE(waitForBuffers(recorder->queue(), 4)) << "the queue went on after the loss";
    uint32_t running = 0, size = sizeof running;
    EXPECT_EQ(AudioQueueGetProperty(recorder->queue(), kAudioQueueProperty_IsRunning, &running, &size), kAudioNoErr);
    EXPECT_EQ(running, 1u);
    recorder->prepareForDestruction();
    buffer->setDelegate(nullptr);
    EXPECT_EQ(overruns.load(), 1);
    EXPECT_EQ(others.load(), 0);
    EXPECT_GT(recorder->lostFrames(), 0u);
}

}  // namespace
