// The load of a long compressed file in spans on several threads stores exactly what a read
// from the start gives (frames and samples), with progress that only grows; a damaged file,
// one that needs resampling and an AAC file whose noise bands make spans differ come out as
// the read from the start too; a cancelled load keeps a start of the file without gaps. Spans are forced to 30 s so that files of two and a
// half minutes (made by ffmpeg here) split into several.

#include "recorder/QVFileLoader.h"

#include "audiofile/AudioFileTestSupport.h"
#include "platform/QVDispatchQueue.h"
#include "waveform/QVDynamicWaveForm.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <sched.h>

using namespace audiofiletest;

namespace {

const std::string kSource =
    "ffmpeg -v error -y -f lavfi -i \"anoisesrc=d=150:c=pink:r=%RATE%:a=0.3:seed=9\" -f lavfi -i "
    "\"sine=f=660:r=%RATE%:d=150\" -filter_complex \"[0][1]amerge=inputs=2,pan=stereo|c0=c0+0.3*c1|c1=0.6*c0-0.4*c1\" ";
// White noise, the two channels apart, which ffmpeg's AAC encoder codes in noise bands all
// through at low rates (such a file is read in order), and the same in two stretches, 60-70 s
// and 90-150 s, with silence before and between: whatever the number of spans (2 to 5 of at
// least 30 s), the second starts in silence, a span draws noise in the first stretch and a
// later one in the second, and that one draws other noise than a read from the start.
const std::string kNoiseSource =
    "ffmpeg -v error -y -f lavfi -i \"anoisesrc=d=150:c=white:r=%RATE%:a=0.5:seed=3\" -f lavfi -i "
    "\"anoisesrc=d=150:c=white:r=%RATE%:a=0.5:seed=4\" -filter_complex \"[0][1]amerge=inputs=2\" ";
const std::string kLateNoiseSource =
    "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0|0:d=60:s=%RATE%\" "
    "-f lavfi -i \"anoisesrc=d=10:c=white:r=%RATE%:a=0.5:seed=3\" -f lavfi -i \"anoisesrc=d=10:c=white:r=%RATE%:a=0.5:seed=4\" "
    "-f lavfi -i \"aevalsrc=0|0:d=20:s=%RATE%\" "
    "-f lavfi -i \"anoisesrc=d=60:c=white:r=%RATE%:a=0.5:seed=5\" -f lavfi -i \"anoisesrc=d=60:c=white:r=%RATE%:a=0.5:seed=6\" "
    "-filter_complex \"[1][2]amerge=inputs=2[a];[4][5]amerge=inputs=2[b];[0][a][3][b]concat=n=4:v=0:a=1\" ";

enum class Source { kToneAndPink, kNoise, kLateNoise };

class Client : public QVFileLoaderClient {
public:
    std::vector<double> fractions;
    bool ended = false;
    bool cancelAtFirstProgress = false;
    void fileLoaderDidOpen(const std::shared_ptr<QVFileLoader>&) override {}
    void fileLoaderDidProgress(const std::shared_ptr<QVFileLoader>& loader, double fraction, double) override
    {
        fractions.push_back(fraction);
        if (cancelAtFirstProgress)
            loader->cancel();
    }
    void fileLoaderDidEnd(const std::shared_ptr<QVFileLoader>&) override { ended = true; }
};

struct Loaded {
    std::shared_ptr<QVBlockBuffer> buffer;
    std::shared_ptr<QVFileLoader> loader;
    std::shared_ptr<Client> client;
};

Loaded load(const std::string& path, bool cancel = false)
{
    Loaded l;
    l.buffer = QVBlockBuffer::create();
    l.client = std::make_shared<Client>();
    l.client->cancelAtFirstProgress = cancel;
    l.loader = QVFileLoader::create(path, l.buffer, 0);
    l.loader->start(l.client);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (l.client->ended)
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return l;
}

// The summary made from the chunks the load folded, beside the one a rebuild reads from the
// buffer; false when the load's chunks were refused.
bool summaryFromLoadIsTheRebuilds(const Loaded& l)
{
    const QVWaveformPartials* partials = l.loader->summaryPartials();
    EXPECT_NE(partials, nullptr);
    auto adopted = QVDynamicWaveForm::create(l.buffer);
    if (!partials || !adopted->adoptPartials(*partials, partials->framesFolded()))
        return false;
    auto rebuilt = QVDynamicWaveForm::create(l.buffer);
    rebuilt->generate();
    EXPECT_EQ(adopted->readerPos(), rebuilt->readerPos());
    EXPECT_EQ(adopted->elementCount(), rebuilt->elementCount());
    EXPECT_EQ(std::memcmp(adopted->data(), rebuilt->data(), rebuilt->elementCount() * sizeof(float)), 0);
    return true;
}

Frames contents(QVBlockBuffer& buffer)
{
    Frames f(buffer.bufferSizeInFrames() * 2);
    uint64_t at = 0;
    while (at < f.size() * 4) {
        const QVBufferReadResult r = buffer.readDataInto(reinterpret_cast<char*>(f.data()) + at, f.size() * 4 - at, at);
        if (r.frames == 0)
            break;
        at += r.frames * 8;
    }
    f.resize(at / 4);
    return f;
}

struct LoadCase {
    const char* name;
    const char* file;
    const char* options;
    int rate;
    bool damaged;
    Source source = Source::kToneAndPink;
};

const LoadCase kLoads[] = {
    {"mp3_cbr_lame_header", "a.mp3", "-c:a libmp3lame -b:a 160k", 44100, false},
    {"mp3_vbr_no_header", "a.mp3", "-c:a libmp3lame -q:a 4 -write_xing 0", 44100, false},
    {"mp3_damaged", "a.mp3", "-c:a libmp3lame -b:a 128k", 44100, true},
    {"mp3_48k_resampled", "a.mp3", "-c:a libmp3lame -b:a 128k", 48000, false},
    {"aac_m4a", "a.m4a", "-c:a aac -b:a 128k", 44100, false},
    {"aac_m4a_mono", "a.m4a", "-c:a aac -b:a 64k -ac 1", 44100, false},
    {"aac_adts", "a.aac", "-c:a aac -b:a 128k -f adts", 44100, false},
    {"aac_m4a_damaged", "a.m4a", "-c:a aac -b:a 128k", 44100, true},
    {"aac_m4a_noise_bands_stereo", "a.m4a", "-c:a aac -b:a 48k -aac_pns 1", 44100, false, Source::kNoise},
    {"aac_m4a_late_noise_bands_mono", "a.m4a", "-c:a aac -b:a 24k -aac_pns 1 -ac 1", 44100, false, Source::kLateNoise},
    {"aac_m4a_late_noise_bands_stereo", "a.m4a", "-c:a aac -b:a 48k -aac_pns 1", 44100, false, Source::kLateNoise},
    {"wav_s16", "a.wav", "-c:a pcm_s16le", 44100, false},
    {"aiff_s24", "a.aiff", "-c:a pcm_s24be", 44100, false},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

std::string make(const ScratchDir& dir, const LoadCase& c)
{
    std::string command = c.source == Source::kNoise ? kNoiseSource : c.source == Source::kLateNoise ? kLateNoiseSource : kSource;
    for (size_t at; (at = command.find("%RATE%")) != std::string::npos;)
        command.replace(at, 6, std::to_string(c.rate));
    const std::string path = dir.path(c.file);
    if (!run(command + c.options + " " + shellQuote(path)))
        return {};
    if (c.damaged) {
        std::vector<uint8_t> bytes = fileBytes(path);
        for (size_t i = 0; i < 2000; ++i)
            bytes[bytes.size() * 2 / 5 + i] = static_cast<uint8_t>(i * 53);
        writeBytes(path, bytes);
    }
    return path;
}

class FileLoaderSpans : public ::testing::TestWithParam<LoadCase> {
protected:
    static void SetUpTestSuite() { QVFileLoader::setSpanFramesForTesting(30 * 44100); }
    static void TearDownTestSuite() { QVFileLoader::setSpanFramesForTesting(0); }
};

TEST_P(FileLoaderSpans, StoreExactlyTheReadFromTheStart)
{
    const LoadCase& c = GetParam();
    ScratchDir dir;
    const std::string path = make(dir, c);
    ASSERT_FALSE(path.empty());
    const ReadResult whole = readFile(path);
    ASSERT_TRUE(whole.opened);
    const Loaded l = load(path);
    ASSERT_TRUE(l.client->ended);
    const QVFileLoadResult& r = l.loader->result();
    EXPECT_EQ(r.framesWritten * 2, whole.frames.size());
    EXPECT_EQ(r.readStatus, kAudioNoErr);
    EXPECT_FALSE(r.endedEarly);
    // Decoded in spans where the file can be split (not where it is resampled or has noise
    // bands all through) and the process may use more than one processor; stored again where
    // noise bands make spans differ.
    cpu_set_t usable;
    CPU_ZERO(&usable);
    ASSERT_EQ(::sched_getaffinity(0, sizeof usable, &usable), 0);
    if (CPU_COUNT(&usable) > 1 && c.rate == 44100 && c.source != Source::kNoise) {
        EXPECT_GE(r.spans, 2);
    }
    if (c.source == Source::kNoise) {
        EXPECT_EQ(r.spans, 0);
    } else if (c.source == Source::kLateNoise) {
        EXPECT_EQ(r.storedAgain, CPU_COUNT(&usable) > 1);
    } else if (!c.damaged) {
        EXPECT_FALSE(r.storedAgain);
    }
    const Frames stored = contents(*l.buffer);
    ASSERT_EQ(stored.size(), whole.frames.size());
    EXPECT_EQ(std::memcmp(stored.data(), whole.frames.data(), stored.size() * sizeof(float)), 0);
    ASSERT_FALSE(l.client->fractions.empty());
    for (size_t i = 1; i < l.client->fractions.size(); ++i)
        EXPECT_GE(l.client->fractions[i], l.client->fractions[i - 1]);
    EXPECT_NEAR(l.client->fractions.back(), 1.0, 0.05);
    EXPECT_TRUE(summaryFromLoadIsTheRebuilds(l));
}

INSTANTIATE_TEST_SUITE_P(Files, FileLoaderSpans, ::testing::ValuesIn(kLoads),
                         [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

TEST_F(FileLoaderSpans, ACancelledLoadKeepsAStartWithoutGaps)
{
    ScratchDir dir;
    const std::string path = make(dir, kLoads[0]);
    ASSERT_FALSE(path.empty());
    const ReadResult whole = readFile(path);
    const Loaded l = load(path, true);
    ASSERT_TRUE(l.client->ended);
    const QVFileLoadResult& r = l.loader->result();
    EXPECT_TRUE(r.cancelled);
    EXPECT_LT(r.framesWritten * 2, whole.frames.size());
    EXPECT_EQ(l.buffer->bufferSizeInFrames(), r.framesWritten);
    const Frames stored = contents(*l.buffer);
    ASSERT_EQ(stored.size(), r.framesWritten * 2);
    EXPECT_EQ(std::memcmp(stored.data(), whole.frames.data(), stored.size() * sizeof(float)), 0);
    // Refused where spans beyond the gap were folded; otherwise exactly the rebuild's.
    summaryFromLoadIsTheRebuilds(l);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QVDispatchQueue::main();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
