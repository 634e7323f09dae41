// What callers of the reader and writer rely on: chunking, buffer resizing, whole-frame
// writes, replacing files, the bytes of each PCM container, rewinding.

#include "AudioFileTestSupport.h"
#include "support/AlertCapture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace audiofiletest;

namespace {

// Offset of the first byte after the header of chunk `id` (four bytes, then a size of
// `sizeBytes` bytes) found from `from`; 0 when missing.
size_t chunkBody(const std::vector<uint8_t>& b, const char* id, size_t from, size_t sizeBytes)
{
    // Tries each byte position and does not walk from chunk to chunk, so audio bytes that happen
    // to spell the id would match too; callers start past the file header. The bound keeps both id
    // and size field inside the data. A "fmt " at 12 with a 4-byte size returns 20, and since a
    // hit is at least 4 + sizeBytes, 0 is free to mean missing.
    for (size_t i = from; i + 4 + sizeBytes <= b.size(); ++i) {
        if (std::memcmp(b.data() + i, id, 4) == 0)
            return i + 4 + sizeBytes;
    }
    return 0;
}

// The cast restores the sign: bytes 00 C0 make 0xC000, which is -16384. There is no bounds check,
// so at + 1 must lie inside the data.
int16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<int16_t>(b[at] | (b[at + 1] << 8)); }
int16_t be16(const std::vector<uint8_t>& b, size_t at) { return static_cast<int16_t>((b[at] << 8) | b[at + 1]); }

// Interleaved stereo with a separate value per channel, so swapped channels show up in a
// comparison.
Frames constant(size_t frames, float left, float right)
{
    Frames f(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        f[2 * i] = left;
        f[2 * i + 1] = right;
    }
    return f;
}

} // namespace

struct ChunkCase {
    int32_t outputFormat;
    const char* extension;
};

// Each case writes with our own writer and reads back, so a failure can come from either side.
class ReaderChunks : public testing::TestWithParam<ChunkCase> {};

// 264600 x 2 + 10 frames come as 264600, 264600, 10, then 0, compressed files included.
TEST_P(ReaderChunks, DeliversFullChunksThenTheRestThenZero)
{
    ScratchDir dir;
    const std::string path = dir.path(std::string("chunks.") + GetParam().extension);
    // 529210 frames are no multiple of AAC's 1024-frame packets, so the m4a case passes only if
    // the encoder's padding is trimmed exactly.
    ASSERT_TRUE(writeFile(path, GetParam().outputFormat, makeSignal("chord", 264600 * 2 + 10)));
    const ReadResult r = readFile(path, 264600);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.chunks, (std::vector<uint32_t>{264600, 264600, 10, 0}));
    EXPECT_EQ(r.fileSizeInFrames, 264600 * 2 + 10);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReaderChunks,
                         testing::Values(ChunkCase{0, "wav"}, ChunkCase{1, "aiff"}, ChunkCase{2, "caf"}, ChunkCase{3, "m4a"}),
                         [](const auto& info) { return std::string(info.param.extension); });

TEST(AudioFileReader, NewChunkSizeResizesAndReadingContinues)
{
    ScratchDir dir;
    const std::string path = dir.path("resize.wav");
    const Frames original = makeSignal("steps", 5000);
    ASSERT_TRUE(writeFile(path, 0, original));
    auto reader = QVAudioFileReader::create(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->format().mSampleRate, 44100.0);
    // Core Audio's flags for float (1) and packed (8). With two 4-byte channels interleaved, a
    // frame takes 8 bytes.
    EXPECT_EQ(reader->format().mFormatFlags, 9u);
    EXPECT_EQ(reader->format().mBytesPerFrame, 8u);
    EXPECT_EQ(reader->format().mChannelsPerFrame, 2u);
    ASSERT_EQ(reader->readFrameChunkWithSize(1000), 1000u);
    // A smaller request after a larger one must go on where the last ended, without skipping or
    // repeating frames.
    ASSERT_EQ(reader->readFrameChunkWithSize(300), 300u);
    // The buffer starts with the newest chunk: after 1000 frames that is sample 2000, and 300
    // frames are 600 samples. The tolerance is one 16-bit step, as the file stores integers.
    EXPECT_LE(maxAbsDiff(reader->exposeBuffer(), original.data() + 2000, 600), 1.0 / 32768);
    // Only 5000 - 1300 = 3700 frames are left, so the larger request comes back short, and the
    // next one gives 0.
    EXPECT_EQ(reader->readFrameChunkWithSize(10000), 3700u);
    EXPECT_LE(maxAbsDiff(reader->exposeBuffer(), original.data() + 2600, 7400), 1.0 / 32768);
    EXPECT_EQ(reader->readFrameChunkWithSize(10000), 0u);
    EXPECT_EQ(reader->readFrameChunkWithSize(0), 0u);
}

TEST(AudioFileReader, RewindStartsAgainFromTheFirstFrame)
{
    ScratchDir dir;
    for (const auto& [format, name] : {std::pair{0, "r.wav"}, std::pair{3, "r.m4a"}}) {
        const std::string path = dir.path(name);
        ASSERT_TRUE(writeFile(path, format, makeSignal("chord", 20000)));
        const ReadResult whole = readFile(path, 4096);
        auto reader = QVAudioFileReader::create(path);
        ASSERT_TRUE(reader);
        // 7000 is no multiple of the 4096-frame chunks used before and after, so frames left over
        // from the first pass would shift the second and break the comparison.
        ASSERT_EQ(reader->readFrameChunkWithSize(7000), 7000u);
        reader->rewind();
        Frames again;
        // The count is in frames and the buffer in samples, hence 2 * n. Each chunk is copied out
        // before the next read refills the buffer.
        while (uint32_t n = reader->readFrameChunkWithSize(4096))
            again.insert(again.end(), reader->exposeBuffer(), reader->exposeBuffer() + 2 * n);
        EXPECT_EQ(again, whole.frames) << name;
    }
}

TEST(AudioFileWriter, SinkDataWritesWholeFramesOnly)
{
    AlertCapture alerts;
    ScratchDir dir;
    const std::string path = dir.path("frames.wav");
    const Frames data = constant(4, 0.5f, -0.25f);
    {
        auto writer = QVAudioFileWriter::create(path, 0);
        ASSERT_TRUE(writer);
        EXPECT_EQ(writer->fileName(), path);
        EXPECT_EQ(writer->outputFormat(), 0);
        // A frame is 8 bytes, so 20 bytes hold two frames and 4 spare bytes. The spare bytes are
        // dropped, not kept for the next call: with the 5 that follow they would make a third
        // frame, and the file must hold two.
        EXPECT_EQ(writer->sinkData(data.data(), 20), 16u);  // 2 frames
        EXPECT_EQ(writer->sinkData(data.data(), 5), 0u);    // no whole frame
        EXPECT_EQ(writer->sinkData(data.data(), 0), 0u);
        writer->close();
    }
    const ReadResult r = readFile(path);
    ASSERT_TRUE(r.opened);
    // Exact comparison works because 0.5 and -0.25 are whole 16-bit values, 16384 and -8192.
    EXPECT_EQ(r.frames, (Frames{0.5f, -0.25f, 0.5f, -0.25f}));
    EXPECT_EQ(alerts.count(), 0u);
}

TEST(AudioFileWriter, ReplacesAnExistingFile)
{
    ScratchDir dir;
    for (int32_t format = 0; format < 4; ++format) {
        const std::string path = dir.path("replace" + std::to_string(format));
        ASSERT_TRUE(writeFile(path, format, makeSignal("chord", 88200)));
        // The second file is much shorter, so anything left of the first would show as extra
        // frames. The paths have no extension, so the reader has to recognise the type by content.
        ASSERT_TRUE(writeFile(path, format, makeSignal("chord", 4410)));
        const ReadResult r = readFile(path);
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(r.frames.size(), 4410u * 2) << "format " << format;
    }
}

TEST(AudioFileWriter, DestroyingWithoutCloseStillFinishesTheFile)
{
    ScratchDir dir;
    const std::string path = dir.path("unclosed.m4a");
    {
        // The inner scope destroys the writer before the file is read. An MP4 file needs its
        // sample table to be readable, so leaving out the final step would lose the audio.
        auto writer = QVAudioFileWriter::create(path, 3);
        ASSERT_TRUE(writer);
        const Frames f = makeSignal("sine", 3000);
        ASSERT_EQ(writer->sinkData(f.data(), f.size() * 4), f.size() * 4);
    }
    EXPECT_EQ(readFile(path).frames.size(), 3000u * 2);
}

// Half full scale in each container: 0x4000 in its byte order, the rest of the header right.
TEST(AudioFileWriter, PCMContainersHoldSixteenBitSamplesInTheirByteOrder)
{
    ScratchDir dir;
    const Frames f = constant(100, 0.5f, -0.5f);

    ASSERT_TRUE(writeFile(dir.path("h.wav"), 0, f));
    auto wav = fileBytes(dir.path("h.wav"));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVE", 4), 0);
    // The search starts at 12, past RIFF, the size and WAVE.
    size_t fmt = chunkBody(wav, "fmt ", 12, 4);
    ASSERT_NE(fmt, 0u);
    EXPECT_EQ(le16(wav, fmt), 1);           // integer PCM
    EXPECT_EQ(le16(wav, fmt + 2), 2);       // channels
    EXPECT_EQ(le16(wav, fmt + 14), 16);     // bits
    size_t data = chunkBody(wav, "data", 12, 4);
    ASSERT_NE(data, 0u);
    // 100 frames of 4 bytes, with nothing after them: data must be the last chunk.
    EXPECT_EQ(wav.size() - data, 400u);
    EXPECT_EQ(le16(wav, data), 16384);
    EXPECT_EQ(le16(wav, data + 2), -16384);

    ASSERT_TRUE(writeFile(dir.path("h.aif"), 1, f));
    auto aif = fileBytes(dir.path("h.aif"));
    EXPECT_EQ(std::memcmp(aif.data(), "FORM", 4), 0);
    EXPECT_EQ(std::memcmp(aif.data() + 8, "AIFF", 4), 0);
    size_t comm = chunkBody(aif, "COMM", 12, 4);
    ASSERT_NE(comm, 0u);
    EXPECT_EQ(be16(aif, comm), 2);       // channels
    EXPECT_EQ(be16(aif, comm + 6), 16);  // bits
    size_t ssnd = chunkBody(aif, "SSND", 12, 4);
    ASSERT_NE(ssnd, 0u);
    EXPECT_EQ(be16(aif, ssnd + 8), 16384);  // after offset and block size
    EXPECT_EQ(be16(aif, ssnd + 10), -16384);

    ASSERT_TRUE(writeFile(dir.path("h.caf"), 2, f));
    auto caf = fileBytes(dir.path("h.caf"));
    EXPECT_EQ(std::memcmp(caf.data(), "caff", 4), 0);
    // CAF has an 8-byte file header and 8-byte chunk sizes, unlike the 12 and 4 used above.
    size_t desc = chunkBody(caf, "desc", 8, 8);
    ASSERT_NE(desc, 0u);
    // The sample rate, an 8-byte float, comes before the format id.
    EXPECT_EQ(std::memcmp(caf.data() + desc + 8, "lpcm", 4), 0);
    // The flags are a big-endian 32-bit field at desc + 12, so their lowest byte is at desc + 15.
    EXPECT_EQ(caf[desc + 15] & 2, 2);  // little-endian flag
    size_t cafData = chunkBody(caf, "data", desc, 8);
    ASSERT_NE(cafData, 0u);
    EXPECT_EQ(le16(caf, cafData + 4), 16384);  // after the edit count
    EXPECT_EQ(le16(caf, cafData + 6), -16384);
}

// Whatever the chunk size, the same frames arrive: decoded frames that straddle a chunk's end
// are carried over whole, with and without conversion.
TEST(AudioFileReader, ChunkSizeDoesNotChangeTheFrames)
{
    ScratchDir dir;
    // %R stands for the sample rate and is replaced per file. The channels carry different tones,
    // so a swap would be noticed.
    const std::string src = "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*700*t)|0.3*sin(2*PI*1300*t):s=%R:d=1.3\"";
    const struct {
        const char* name;
        const char* rate;
        const char* codec;
    } files[] = {{"f32.wav", "44100", "-c:a pcm_f32le"},    // passthrough
                 {"s16.mp3", "44100", "-c:a libmp3lame"},   // decoder delivers float: passthrough
                 {"s16.wav", "48000", "-c:a pcm_s16le"},    // resampled
                 {"aac.m4a", "44100", "-c:a aac"}};         // planar float converted
    for (const auto& f : files) {
        std::string input = src;
        input.replace(input.find("%R"), 2, f.rate);
        const std::string path = dir.path(f.name);
        ASSERT_TRUE(run("ffmpeg -v error -y " + input + " " + f.codec + " " + shellQuote(path))) << f.name;
        const ReadResult whole = readFile(path, 264600);
        // 1001 is odd and far below the file's length, so chunk ends fall inside decoded blocks
        // again and again.
        const ReadResult pieces = readFile(path, 1001);
        // 1.3 seconds at 44100 Hz are 57330 frames or 114660 samples; the limit keeps two empty
        // results from passing as equal.
        ASSERT_GT(whole.frames.size(), 100000u) << f.name;
        EXPECT_EQ(pieces.frames, whole.frames) << f.name;
    }
}

// An empty recording saves as a valid empty file of every type.
TEST(AudioFileWriter, EmptyRecordingReadsBackAsNoFrames)
{
    ScratchDir dir;
    for (const auto& [format, name] : {std::pair{0, "e.wav"}, std::pair{1, "e.aif"}, std::pair{2, "e.caf"}, std::pair{3, "e.m4a"}}) {
        AlertCapture alerts;
        // No samples are passed at all, so the header and the closing step alone must make a file
        // that opens without an alert.
        ASSERT_TRUE(writeFile(dir.path(name), format, Frames{})) << name;
        const ReadResult r = readFile(dir.path(name));
        EXPECT_TRUE(r.opened) << name;
        EXPECT_TRUE(r.frames.empty()) << name;
        EXPECT_EQ(r.fileSizeInFrames, 0) << name;
        EXPECT_EQ(alerts.count(), 0u) << name;
    }
}
