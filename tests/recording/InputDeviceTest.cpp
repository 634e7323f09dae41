// Choosing the input device, and the output following the server's default, against the
// private sound server with null sinks of the test's own: their monitors are the inputs.
#include "RecordingTestUtil.h"
#include "SoundTestSupport.h"

#include "audio/QVAQPlayer.h"
#include "audio/QVAQRecorder.h"
#include "platform/QVInputDevices.h"
#include "storage/QVBlockBuffer.h"
#include "support/AlertCapture.h"
#include "support/TestApplication.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <poll.h>

#include <map>

using namespace std::chrono_literals;

namespace {

using snd::pactl;

// Waits until the watch's descriptor turns readable but reads nothing from it, so a signal stays
// pending until drainChanges is called. With one descriptor in the set, poll gives 1 for an event,
// 0 at the timeout and -1 on an error; the last two both count as no change.
bool changeSignalled(const QVInputDeviceWatch& watch, int timeoutMs)
{
    pollfd p{watch.changeFd(), POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// The watch's list once it has what want accepts (each change read as it is told).
bool listSettles(QVInputDeviceWatch& watch, const std::function<bool(const QVInputDeviceList&)>& want,
                 QVInputDeviceList* out)
{
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        // The short wait brings the loop back to its deadline. The list is read only after a
        // signal, so a change the watch never tells of ends in false, even if a fresh list would
        // have shown it.
        if (!changeSignalled(watch, 200))
            continue;
        // Drained before the list is read: a change that comes in between signals again and gets
        // another round. The other way round, its signal could be thrown away after a list that
        // lacks it.
        watch.drainChanges();
        // One server action may be told in several steps, so a list that want turns down is no
        // failure; the loop waits for the next signal.
        if (watch.list(2000, out) == kAudioNoErr && want(*out))
            return true;
    }
    return false;
}

// Holds the sinks a test loads, by name with the module to unload, so that each test hands the
// shared server on with its sinks gone and its default devices set back.
class InputDevices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testApplication<QCoreApplication>("test_input_devices");
    }
    void TearDown() override
    {
        // Runs after a failed assertion too, so sinks of a test that ended early go as well. Those
        // unplugged through removeSink have left the map and are not unloaded twice.
        for (const auto& [sink, module] : modules_)
            pactl("unload-module " + module);
        // Set after the unloading, so that whatever default the server fell back on when a sink
        // vanished is replaced. The watch test counts on mic.monitor being the default when it
        // starts.
        pactl("set-default-sink speaker");
        pactl("set-default-source mic.monitor");
    }
    // A null sink of the test's own; its monitor "<sink>.monitor" is an input device.
    void addSink(const std::string& sink, const std::string& description)
    {
        const std::string module = snd::loadNullSink(sink, description);
        ASSERT_FALSE(module.empty()) << "could not load a null sink";
        modules_[sink] = module;
    }
    void removeSink(const std::string& sink)
    {
        bool ok = false;
        // The name must come from addSink, since at throws for an unknown one. The entry is erased
        // only after the unload worked; otherwise TearDown tries again.
        pactl("unload-module " + modules_.at(sink), &ok);
        ASSERT_TRUE(ok);
        modules_.erase(sink);
    }
    static snd::Child feed(const std::string& sink, const snd::TempFile& file) { return snd::feedSink(sink, file); }
    static std::string description(const QVInputDeviceList& list, const std::string& name)
    {
        const QVInputDevice* d = list.find(name);
        // A missing device gives an empty string, so a comparison fails with a readable message
        // instead of following a null pointer.
        return d ? d->description : std::string();
    }
    std::map<std::string, std::string> modules_;
};

TEST_F(InputDevices, WatchListsTheSourcesAndHearsOfEveryChange)
{
    std::unique_ptr<QVInputDeviceWatch> watch;
    ASSERT_EQ(QVInputDeviceWatch::open(5000, &watch), kAudioNoErr);
    QVInputDeviceList list;
    ASSERT_EQ(watch->list(2000, &list), kAudioNoErr);
    EXPECT_EQ(list.defaultName, "mic.monitor");
    ASSERT_TRUE(list.find("mic.monitor"));
    EXPECT_TRUE(list.find("mic.monitor")->isMonitor);
    EXPECT_EQ(list.find("mic.monitor")->description, "Monitor of mic");
    // Shows that the name is free at the start, so finding it later can only come from the sink
    // added below.
    EXPECT_FALSE(list.find("quon_in_a.monitor"));

    // Plugged in: told, and listed by its description.
    watch->drainChanges();
    // The signals pending so far were drained just before, so what listSettles waits for is news
    // of this sink.
    addSink("quon_in_a", "First input");
    ASSERT_TRUE(listSettles(*watch, [](const QVInputDeviceList& l) { return l.find("quon_in_a.monitor") != nullptr; },
                            &list));
    EXPECT_EQ(description(list, "quon_in_a.monitor"), "Monitor of First input");
    EXPECT_TRUE(list.find("quon_in_a.monitor")->isMonitor);

    // A new default: told.
    bool ok = false;
    pactl("set-default-source quon_in_a.monitor", &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(listSettles(*watch, [](const QVInputDeviceList& l) { return l.defaultName == "quon_in_a.monitor"; },
                            &list))
        << "the watch's default: " << list.defaultName << "; the server's: " << pactl("get-default-source");

    // Unplugged (while it is the default): told, gone from the list, and the default with it.
    removeSink("quon_in_a");
    ASSERT_TRUE(listSettles(*watch, [](const QVInputDeviceList& l) { return l.find("quon_in_a.monitor") == nullptr; },
                            &list));
    // Which source becomes the default instead is the server's choice; only the removed one is
    // ruled out.
    EXPECT_NE(list.defaultName, "quon_in_a.monitor");
}

TEST_F(InputDevices, RecordsFromTheChosenSourceOnlyAndFromTheDefaultAgainWhenToldSo)
{
    AlertCapture alerts;
    addSink("quon_in_a", "First input");
    addSink("quon_in_b", "Second input");
    const auto seconds = [](double s) { return static_cast<size_t>(s * snd::kRate); };
    // Three different noises play at the same time, so a recording from the wrong input would hold
    // a signal that can be told from the right one.
    const std::vector<float> first = snd::noise(seconds(2.5), 101, 0.4f);
    const std::vector<float> second = snd::noise(seconds(2.5), 202, 0.4f);
    const std::vector<float> mic = snd::noise(seconds(2.5), 303, 0.4f);
    snd::TempFile fa, fb, fm;
    fa.write(first);
    fb.write(second);
    fm.write(mic);

    auto buffer = QVBlockBuffer::create();
    WriteLog log;
    buffer->setDelegate(&log);
    auto recorder = QVAQRecorder::create(buffer);
    ASSERT_TRUE(recorder);
    recorder->setDevice("quon_in_b.monitor", "Monitor of Second input");
    EXPECT_EQ(recorder->deviceName(), "quon_in_b.monitor");
    ASSERT_TRUE(recorder->record());
    {
        snd::Child a = feed("quon_in_a", fa), b = feed("quon_in_b", fb), m = feed("mic", fm);
        a.wait();
        b.wait();
        m.wait();
    }
    // Every frame of the signal is checked below, so the take runs on for some buffers after the
    // players end; pausing at once could cut off its tail.
    ASSERT_TRUE(waitForBuffers(recorder->queue(), 4));
    recorder->pause();
    std::vector<float> all = snd::readAll(*buffer);
    const long at = snd::findSignal(all, second);
    ASSERT_GE(at, 0) << "the second input's signal is not in the take";
    // The samples are interleaved stereo, so half their number is the count of frames. All must
    // match from where the signal was found, which rules out gaps within it.
    EXPECT_EQ(snd::matchingFrames(all, static_cast<size_t>(at), second), second.size() / 2);
    EXPECT_LT(snd::findSignal(all, first), 0) << "the first input was recorded";
    EXPECT_LT(snd::findSignal(all, mic), 0) << "the default input was recorded";

    // Back to the default: the next take comes from "mic".
    const uint64_t end = recorder->writingPosition();
    recorder->setDevice("", "");
    ASSERT_TRUE(recorder->record());
    {
        // The second input is fed again, so its absence from this take shows that the earlier
        // choice no longer holds.
        snd::Child b = feed("quon_in_b", fb), m = feed("mic", fm);
        b.wait();
        m.wait();
    }
    ASSERT_TRUE(waitForBuffers(recorder->queue(), 4));
    recorder->pause();
    // Read from where the first take ended; from the start, the second input's signal would be
    // found in the older audio.
    all = snd::readAll(*buffer, end);
    EXPECT_GE(snd::findSignal(all, mic), 0) << "the default input's signal is not in the second take";
    EXPECT_LT(snd::findSignal(all, second), 0);
    EXPECT_EQ(alerts.count(), 0u);
    recorder->prepareForDestruction();
    // The log is declared after the buffer and so destroyed before it; the buffer must not keep a
    // pointer to it.
    buffer->setDelegate(nullptr);
}

TEST_F(InputDevices, ChosenSourceUnpluggedMidTakeKeepsTheTakeAndOneAlertNamesIt)
{
    AlertCapture alerts;
    addSink("quon_in_b", "Second input");
    const std::vector<float> signal = snd::noise(static_cast<size_t>(5 * snd::kRate), 404, 0.5f);
    snd::TempFile file;
    file.write(signal);

    auto buffer = QVBlockBuffer::create();
    WriteLog log;
    buffer->setDelegate(&log);
    auto recorder = QVAQRecorder::create(buffer);
    ASSERT_TRUE(recorder);
    recorder->setDevice("quon_in_b.monitor", "Monitor of Second input");
    ASSERT_TRUE(recorder->record());
    snd::Child player = feed("quon_in_b", file);
    constexpr uint64_t kFrameBytes = 2 * sizeof(float);
    // 12 * 4096 = 49152 frames of 8 bytes, two floats each, make 393216 bytes.
    ASSERT_TRUE(snd::waitFor([&] { return log.bytes() >= 12 * 4096 * kFrameBytes; }, 5s));  // > 1 s recorded
    removeSink("quon_in_b");
    ASSERT_TRUE(snd::waitFor([&] { return alerts.count() > 0; }, 8s)) << "no alert";
    player.stop();
    ASSERT_TRUE(snd::waitFor([&] { return !recorder->isRunning(); }, 2s)) << "the recorder still runs";
    snd::sleepMs(500);  // a second alert would have come by now
    // Fatal on a mismatch, because the next lines index the first alert.
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].message, "The input device “Monitor of Second input” is gone.");
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning and leaves the rest of the text free.
    EXPECT_EQ(alerts.alerts()[0].informative.rfind("It was unplugged or removed while Quon was recording", 0), 0u)
        << alerts.alerts()[0].informative;
    EXPECT_FALSE(recorder->canRecord());
    // Taken once the recorder has stopped running, to be compared with what the buffer holds.
    const uint64_t written = log.bytes();
    recorder->pause();
    recorder->prepareForDestruction();
    recorder.reset();
    buffer->setDelegate(nullptr);

    // Everything that came before is kept, intact from the signal's start to the take's end.
    const std::vector<float> all = snd::readAll(*buffer);
    EXPECT_EQ(all.size() / 2, written / kFrameBytes);
    const long at = snd::findSignal(all, signal);
    ASSERT_GE(at, 0);
    // The match must reach the last frame of the take, so a hole or a damaged end would lower the
    // count. The next check asks for at least a second of it, so that a tiny match cannot pass.
    EXPECT_EQ(snd::matchingFrames(all, static_cast<size_t>(at), signal), all.size() / 2 - static_cast<size_t>(at));
    EXPECT_GE(all.size() / 2 - static_cast<size_t>(at), static_cast<size_t>(snd::kRate));
}

TEST_F(InputDevices, ASourceThatIsNotThereIsRefusedWithTheInputDeviceAlert)
{
    AlertCapture alerts;
    auto buffer = QVBlockBuffer::create();
    auto recorder = QVAQRecorder::create(buffer);
    ASSERT_TRUE(recorder);
    recorder->setDevice("quon_nowhere.monitor", "Nowhere");
    // A missing source makes record() fail; it does not fall back on the default input.
    EXPECT_FALSE(recorder->record());
    EXPECT_FALSE(recorder->isRecording());
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].message, "Quon cannot use an input device.");
    recorder->prepareForDestruction();
}

// Playback names no device: when the default sink changes, the server moves it there.
TEST_F(InputDevices, PlaybackMovesToANewDefaultSink)
{
    AlertCapture alerts;
    addSink("quon_out_b", "Second output");
    auto buffer = QVBlockBuffer::create();
    // Long enough to outlast the waits below: even if the stream takes 3 s to appear, 3 + 0.5 + 2
    // = 5.5 s.
    const std::vector<float> signal = snd::noise(static_cast<size_t>(6 * snd::kRate), 505, 0.4f);
    buffer->writeData(signal.data(), 0, static_cast<uint32_t>(signal.size() * 4));
    auto player = QVAQPlayer::create(buffer, 0);
    ASSERT_TRUE(player);
    player->play();
    // The stream must exist before the default changes; otherwise it could simply open on the new
    // sink and no move would be tested.
    ASSERT_TRUE(snd::waitFor([] { return snd::streamCount("sink-inputs", snd::kQuonPlayback) == 1; }, 3s));
    snd::sleepMs(500);
    // Listening starts before the move, so the first sound to arrive is captured too.
    snd::Capture heard("quon_out_b.monitor");
    bool moved = false;
    pactl("set-default-sink quon_out_b", &moved);
    ASSERT_TRUE(moved);
    // The server moves the stream: what plays from then on is heard at the new sink.
    snd::sleepMs(2000);
    const std::vector<float> captured = heard.stop();
    player->stop();
    long at = -1;
    // Any stretch of the signal from after the move: look for a few probes along it.
    for (size_t probe = 0; probe + 4096 < signal.size() / 2 && at < 0; probe += 4096) {
        // Offsets are doubled because a frame is two samples: probe 4096 covers samples 8192 to
        // 16383. One piece found is enough, as the frame at which the move happens is not known.
        const std::vector<float> piece(signal.begin() + 2 * probe, signal.begin() + 2 * (probe + 4096));
        at = snd::findSignal(captured, piece);
    }
    EXPECT_GE(at, 0) << "nothing Quon played reached the new default sink";
    EXPECT_EQ(alerts.count(), 0u);
}

}  // namespace
