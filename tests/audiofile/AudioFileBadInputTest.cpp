// Bad files and bad places: the right alert through checkAudioStatus and no reader or writer,
// or reading that ends early with what decoded cleanly; never a crash or a hang.

#include "AudioFileTestSupport.h"
#include "support/AlertCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

using namespace audiofiletest;

namespace {

// Builds damaged files and unusable paths, hands them to the audio reader and writer, and checks
// both the result and the alert shown. One parameterised test crosses file types with kinds of
// damage and reads each file through readFile; separate tests cover a pipe, playlists, very low
// sample rates and destinations that cannot be written. AlertCapture has to exist before the call
// it watches, because the tests compare alert counts. Where standard error is captured too, it is
// fetched before the assertions that could leave the test.
const char* const kImportTypes[] = {"caf", "aif", "aiff", "wav", "mp3", "mp4", "m4a", "m4r", "aac"};

// A new kind needs a name in badName, a case in the test's switch that builds the file, and a
// place in the instantiation list below.
enum class Bad { Missing, Folder, Empty, Text, RandomBytes, Truncated, HeaderOnly };

// Supplies the second half of each test's name, so the strings must differ and keep to letters,
// digits and underscores, as GoogleTest demands.
const char* badName(Bad b)
{
    switch (b) {
    case Bad::Missing: return "missing";
    case Bad::Folder: return "folder";
    case Bad::Empty: return "empty";
    case Bad::Text: return "text";
    case Bad::RandomBytes: return "random";
    case Bad::Truncated: return "truncated";
    case Bad::HeaderOnly: return "headeronly";
    }
    return "";
}

// A valid two-second file of the type, made by our writer or by ffmpeg.
bool makeValid(const std::string& type, const std::string& path)
{
    // 88200 frames at 44100 Hz are two seconds, the same length as ffmpeg's d=2 below and as
    // validFrames in the test.
    const Frames f = makeSignal("chord", 88200);
    if (type == "wav")
        return writeFile(path, 0, f);
    if (type == "aif" || type == "aiff")
        return writeFile(path, 1, f);
    if (type == "caf")
        return writeFile(path, 2, f);
    // The number picks the container, not the extension, so all three names get the same kind of
    // file, format 3.
    if (type == "m4a" || type == "mp4" || type == "m4r")
        return writeFile(path, 3, f);
    // Any type not handled above ends up here, and everything except mp3 is made as AAC in a bare
    // ADTS stream.
    const std::string codec = type == "mp3" ? "libmp3lame -f mp3" : "aac -f adts";
    return run("ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t):s=44100:d=2:c=stereo\" -c:a " + codec +
               " " + shellQuote(path));
}

using BadCase = std::tuple<const char*, Bad>;

} // namespace

class BadInput : public testing::TestWithParam<BadCase> {};

// Two outcomes pass. A refused file must raise exactly one alert with the right texts; an opened
// one must give finite samples and end with an empty chunk. Whether cut or random bytes still open
// depends on the type, so those kinds may go either way.
TEST_P(BadInput, AlertsOrEndsEarlyNeverCrashes)
{
    const std::string type = std::get<0>(GetParam());
    const Bad bad = std::get<1>(GetParam());
    ScratchDir dir;
    const std::string path = dir.path("bad." + type);
    size_t validFrames = 88200;
    switch (bad) {
    case Bad::Missing:
        break;
    case Bad::Folder:
        // The folder carries an audio extension, so a check of the name alone would let it
        // through.
        std::filesystem::create_directory(path);
        break;
    case Bad::Empty:
        writeBytes(path, {});
        break;
    case Bad::Text: {
        const std::string text = "This is not audio.\nJust a few lines of text, named like an audio file.\n";
        writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        break;
    }
    case Bad::RandomBytes: {
        // The fixed seed gives the same 20000 bytes on each run and for each type, so a failure
        // can be repeated.
        std::mt19937 rng(77);
        std::vector<uint8_t> bytes(20000);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        writeBytes(path, bytes);
        break;
    }
    case Bad::Truncated:
    case Bad::HeaderOnly: {
        const std::string whole = dir.path("whole." + type);
        // Stops the test if the fixture cannot be made; otherwise a missing encoder would look
        // like a refused file.
        ASSERT_TRUE(makeValid(type, whole));
        auto bytes = fileBytes(whole);
        // The minimum matters because resize would pad a file shorter than 60 bytes with zeros
        // instead of cutting it.
        bytes.resize(bad == Bad::Truncated ? bytes.size() / 2 : std::min<size_t>(bytes.size(), 60));
        writeBytes(path, bytes);
        break;
    }
    }

    // Created after the fixture is written, so the count below covers the read alone.
    AlertCapture alerts;
    testing::internal::CaptureStderr();
    const ReadResult r = readFile(path, 264600, 10'000'000);
    const std::string err = testing::internal::GetCapturedStderr();
    const auto shown = alerts.alerts();

    if (!r.opened) {
        // Reported once through checkAudioStatus, with the open's operation text.
        ASSERT_EQ(shown.size(), 1u) << err;
        EXPECT_NE(err.find("Audio: ExtAudioFileOpen ("), std::string::npos) << err;
        EXPECT_EQ(shown[0].message, "Quon cannot read or write the audio file.");
        if (bad == Bad::Missing) {
            EXPECT_EQ(shown[0].informative,
                      "The file or its folder does not exist. Check the name and choose the file again.");
        } else {
            EXPECT_EQ(shown[0].informative, "It is not an audio file of a type Quon can read, or it is damaged.");
        }
        return;
    }
    // Opened: only damaged audio or random bytes may get this far, and reading ended.
    EXPECT_TRUE(bad == Bad::Truncated || bad == Bad::RandomBytes || bad == Bad::HeaderOnly) << badName(bad);
    // A final count of 0 shows that the reader itself reported the end.
    EXPECT_EQ(r.chunks.back(), 0u);
    // Damaged bytes can decode to any bit pattern, so NaN and infinity are looked for in every
    // sample.
    for (float x : r.frames)
        ASSERT_TRUE(std::isfinite(x));
    if (bad == Bad::Truncated) {
        // Samples are interleaved stereo, so half their number is the frame count. Half a file may
        // not yield more than the whole held, give or take 2048 frames.
        EXPECT_LE(r.frames.size() / 2, validFrames + 2048);
    }
    // In PCM half the bytes hold about half the frames: some 44100, well above the limit of 88200
    // / 3 = 29400. Compressed types get no lower limit.
    if (bad == Bad::Truncated && (type == "wav" || type == "aif" || type == "aiff" || type == "caf")) {
        EXPECT_GT(r.frames.size() / 2, validFrames / 3);  // the first half decodes cleanly
    }
}

INSTANTIATE_TEST_SUITE_P(ImportTypes, BadInput,
                         testing::Combine(testing::ValuesIn(kImportTypes),
                                          testing::Values(Bad::Missing, Bad::Folder, Bad::Empty, Bad::Text,
                                                          Bad::RandomBytes, Bad::Truncated, Bad::HeaderOnly)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + badName(std::get<1>(info.param));
                         });

// A FIFO would block a reader that waits for a writer; it is not a file of audio.
TEST(BadInputPlaces, PipeIsRefusedWithoutBlocking)
{
    ScratchDir dir;
    const std::string path = dir.path("pipe.wav");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    AlertCapture alerts;
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // regression would show as a hang and not as a failed check.
    EXPECT_FALSE(QVAudioFileReader::create(path));
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].message, "Quon cannot read or write the audio file.");
}

// A playlist (or any container that points elsewhere) named like an audio file is read from
// itself only: the file it names is never opened.
TEST(BadInputPlaces, PlaylistDoesNotOpenTheFilesItNames)
{
    ScratchDir dir;
    const std::string target = dir.path("real.aac");
    // The target has to be valid audio: a reader that followed the reference would then succeed
    // and fail the test. With a broken target, refusal would prove nothing.
    ASSERT_TRUE(makeValid("aac", target));
    const std::string list = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                             "#EXTINF:1.0,\n" + target + "\n#EXT-X-ENDLIST\n";
    const std::string ffconcat = "ffconcat version 1.0\nfile 'real.aac'\n";
    // The two lists differ in syntax and in how they name the target: the first by the path from
    // dir.path, the second by a bare name in the same folder.
    for (const auto& [name, text] : {std::pair{"list.m4a", list}, std::pair{"concat.wav", ffconcat}}) {
        writeBytes(dir.path(name), std::vector<uint8_t>(text.begin(), text.end()));
        AlertCapture alerts;
        EXPECT_FALSE(QVAudioFileReader::create(dir.path(name))) << name;
        ASSERT_EQ(alerts.count(), 1u);
        EXPECT_EQ(alerts.alerts()[0].message, "Quon cannot read or write the audio file.");
    }
}

// A header claiming a rate of a few hertz is not audio: resampled, every sample would become
// tens of thousands. Rates from 1000 Hz up are read.
TEST(BadInputPlaces, AbsurdSampleRateIsRefused)
{
    ScratchDir dir;
    // 999 and 1000 sit on either side of the limit, so a change from "below" to "up to" would be
    // caught.
    for (const uint32_t rate : {2u, 999u, 1000u}) {
        std::vector<uint8_t> wav;
        // RIFF numbers are little-endian, low byte first: 1000 is 0x3E8 and becomes E8 03 00 00.
        auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) wav.push_back(static_cast<uint8_t>(v >> (8 * i))); };
        auto put16 = [&](uint16_t v) { wav.push_back(static_cast<uint8_t>(v)); wav.push_back(static_cast<uint8_t>(v >> 8)); };
        const uint32_t frames = 200;
        wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
        // The RIFF size counts what follows it: 4 for WAVE, 24 for the fmt chunk, 8 for the data
        // header, then 200 * 4 = 800 bytes of audio, 836 in all.
        put32(36 + frames * 4);
        wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        put32(16);
        put16(1);
        put16(2);
        put32(rate);
        // Bytes per second: two channels of two bytes make 4 per frame, which is also the block
        // size written next.
        put32(rate * 4);
        put16(4);
        put16(16);
        wav.insert(wav.end(), {'d', 'a', 't', 'a'});
        put32(frames * 4);
        wav.resize(wav.size() + frames * 4, 0x10);
        const std::string path = dir.path("rate" + std::to_string(rate) + ".wav");
        writeBytes(path, wav);
        AlertCapture alerts;
        const ReadResult r = readFile(path);
        if (rate < 1000) {
            EXPECT_FALSE(r.opened) << rate;
            ASSERT_EQ(alerts.count(), 1u);
            EXPECT_EQ(alerts.alerts()[0].message, "Quon cannot read or write the audio file.");
        } else {
            ASSERT_TRUE(r.opened);
            // From 1000 Hz to 44100 Hz each frame becomes 44.1, so 200 frames give 8820, with two
            // frames of tolerance.
            EXPECT_NEAR(static_cast<double>(r.frames.size() / 2), 200 * 44.1, 2);
        }
    }
}

struct PlaceCase {
    const char* name;
    int32_t outputFormat;
};

// Both tests of this suite run once per output format, so a format added to the list below must
// pass both.
class BadPlaces : public testing::TestWithParam<PlaceCase> {};

TEST_P(BadPlaces, MissingFolderAndPathUnderAFileGiveAlertAndNoWriter)
{
    ScratchDir dir;
    // A regular file, so that "plain/out" has a parent that exists but is no folder. It must be
    // reported just like a missing folder.
    writeBytes(dir.path("plain"), {1, 2, 3});
    for (const std::string& path : {dir.path("no/such/folder/out"), dir.path("plain/out")}) {
        AlertCapture alerts;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(QVAudioFileWriter::create(path, GetParam().outputFormat)) << path;
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(alerts.count(), 1u) << path;
        EXPECT_EQ(alerts.alerts()[0].message, "Quon cannot read or write the audio file.");
        EXPECT_EQ(alerts.alerts()[0].informative,
                  "The file or its folder does not exist. Check the name and choose the file again.");
        // Without a console the step and its code go to standard error, for developers.
        EXPECT_EQ(err, "Audio: ExtAudioFileOpen (-43)\n");
        // For a path below a regular file, exists answers false and does not throw.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(BadPlacesOther, FolderInThePlaceOfTheFileGivesNoWriter)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir.path("taken.wav"));
    AlertCapture alerts;
    EXPECT_FALSE(QVAudioFileWriter::create(dir.path("taken.wav"), 0));
    ASSERT_EQ(alerts.count(), 1u);
    // rfind with position 0 tests only how the text starts, so more may follow the sentence.
    EXPECT_EQ(alerts.alerts()[0].informative.rfind("You do not have permission to read or change this file or folder.", 0),
              0u);
    // The writer replaces existing files, but a folder of that name must survive.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path("taken.wav")));
}

// A full disk: the write that meets it says "file write" and returns 0; so does every later one.
TEST_P(BadPlaces, FullDiskIsReportedByTheWrite)
{
    AlertCapture alerts;
    // On Linux /dev/full can be opened, but each write to it fails for lack of space, so creation
    // succeeds and the error comes later.
    auto writer = QVAudioFileWriter::create("/dev/full", GetParam().outputFormat);
    ASSERT_TRUE(writer);
    const Frames f = makeSignal("chord", 44100);
    testing::internal::CaptureStderr();
    // f.size() counts floats, hence the factor 4 for bytes: 44100 stereo frames are 352800 bytes.
    EXPECT_EQ(writer->sinkData(f.data(), f.size() * 4), 0u);
    EXPECT_EQ(writer->sinkData(f.data(), 800), 0u);
    // Closed inside the capture, so whatever it prints lands in err and not in the test's output.
    writer->close();
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the first line is fixed; later writes and the close may add their own, which is also
    // why the alert count is a minimum.
    EXPECT_EQ(err.rfind("Audio: file write (-34)\n", 0), 0u) << err;
    ASSERT_GE(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].informative, "There is not enough space left on the disk. Free some space, then try again.");
}

INSTANTIATE_TEST_SUITE_P(OutputFormats, BadPlaces,
                         testing::Values(PlaceCase{"wav", 0}, PlaceCase{"aiff", 1}, PlaceCase{"caf", 2}, PlaceCase{"m4a", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadPlacesOther, UnknownOutputFormatGivesNoWriter)
{
    ScratchDir dir;
    AlertCapture alerts;
    // Valid formats run from 0 to 3, so 4 and -1 are the nearest values outside. Each refusal
    // raises its own alert.
    EXPECT_FALSE(QVAudioFileWriter::create(dir.path("x"), 4));
    EXPECT_FALSE(QVAudioFileWriter::create(dir.path("x"), -1));
    EXPECT_EQ(alerts.count(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir.path("x")));
}
