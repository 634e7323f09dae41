/*
 * Checks how a failed audio call is reported to two readers: the developer gets one line with the
 * step and the status code, the user an alert in plain words. Each table row is passed to
 * checkAudioStatus while AlertCapture and DiagnosticCapture collect what it sends out, and both
 * are compared with the row. A last test skips the reporting and asks audioFailureText for its
 * words directly, for many pairs of status and activity, to make sure that nothing meant for
 * developers reaches the user.
 */
#include "audio/checkAudioStatus.h"
#include "platform/QVAudioFileTypes.h"
#include "platform/QVAudioQueue.h"
#include "platform/QVErrorAlert.h"
#include "support/AlertCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The lines for developers, while it lives.
class DiagnosticCapture {
public:
    DiagnosticCapture()
    {
        // Setting a sink returns the one before it, which the destructor puts back. The lambda
        // refers to this object, so the sink must not stay installed after the object is gone.
        previous_ = setDiagnosticSink([this](const std::string& line) { lines_.push_back(line); });
    }
    ~DiagnosticCapture() { setDiagnosticSink(previous_); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    QVDiagnosticSink previous_;
    std::vector<std::string> lines_;
};

// One call and what it must produce. A null message marks a success: then the call has to return
// true and leave neither an alert nor a line, and the row's line is not looked at.
struct StatusCase {
    OSStatus status;
    const char* operation;
    QVAudioActivity activity;
    const char* line;         // the developer's line, or nullptr for none
    const char* message;      // alert message, or nullptr for no alert
    const char* informative;  // the start of the alert's informative text
};

class CheckAudioStatusCases : public testing::TestWithParam<StatusCase> {};

}  // namespace

TEST_P(CheckAudioStatusCases, LogsTheStepAndShowsTheUsersWords)
{
    const StatusCase& c = GetParam();
    AlertCapture capture;
    DiagnosticCapture diagnostics;
    // Standard error is captured next to the sink, so a line that went to both places would be
    // noticed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkAudioStatus(c.status, c.operation, c.activity), c.message == nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing reaches standard error with a console";
    auto alerts = capture.alerts();
    if (!c.message) {
        EXPECT_TRUE(alerts.empty());
        EXPECT_TRUE(diagnostics.lines().empty());
        return;
    }
    // ASSERT rather than EXPECT, as the next line reads the first element and must not run on an
    // empty list.
    ASSERT_EQ(diagnostics.lines().size(), 1u);
    EXPECT_EQ(diagnostics.lines()[0], c.line);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, c.message);
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the text begins with the row's words. A row may therefore give just the first words, such as
    // "Something went wrong".
    EXPECT_EQ(alerts[0].informative.rfind(c.informative, 0), 0u) << alerts[0].informative;
}

// A status whose four bytes are all printable ASCII is written as four characters in quotes, any
// other as a signed number. 0x7768740A has the bytes 'w', 'h', 't' and a line feed, so it appears
// as 2003334154, and -50 stays -50. The activity can change the user's words for the same status:
// kQVAudioErr_NoDevice speaks of an input device when recording and of an output device when
// playing.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CheckAudioStatusCases,
    testing::Values(
        StatusCase{0, "AudioQueueStart failed", QVAudioActivity::Sound, nullptr, nullptr, nullptr},
        StatusCase{kAudioFileUnspecifiedError, "ExtAudioFileOpen", QVAudioActivity::File,
                   "Audio: ExtAudioFileOpen ('wht?')", "Quon cannot read or write the audio file.",
                   "It is not an audio file of a type Quon can read, or it is damaged."},
        StatusCase{kAudioFileFileNotFoundError, "ExtAudioFileOpen", QVAudioActivity::File,
                   "Audio: ExtAudioFileOpen (-43)", "Quon cannot read or write the audio file.",
                   "The file or its folder does not exist."},
        StatusCase{-50, "AudioQueueStart failed", QVAudioActivity::Sound, "Audio: AudioQueueStart failed (-50)",
                   "Recording or playback failed.", "Something went wrong between Quon and the sound server."},
        // A byte outside printable ASCII makes the code decimal.
        StatusCase{0x7768740A, "file write", QVAudioActivity::Recording, "Audio: file write (2003334154)",
                   "Recording failed.", "Something went wrong"},
        // The operation is data: a '%' in it stays as it is.
        StatusCase{kAudioFormatUnsupportedDataFormatError, "100% %s", QVAudioActivity::Playback,
                   "Audio: 100% %s ('fmt?')", "The sound server refused Quon's audio format.",
                   "Quon records and plays 44.1 kHz stereo audio"},
        StatusCase{kQVAudioErr_NoDevice, "lul AudioQueueNewInput failed", QVAudioActivity::Recording,
                   "Audio: lul AudioQueueNewInput failed ('ndev')", "Quon cannot use an input device.",
                   "The sound server offers no microphone or other input to record from, or the device is busy or "
                   "refused to open."},
        StatusCase{kQVAudioErr_NoDevice, "AudioQueueNewOutput failed", QVAudioActivity::Playback,
                   "Audio: AudioQueueNewOutput failed ('ndev')", "Quon cannot use an output device.",
                   "The sound server offers no speakers or headphones"},
        StatusCase{kQVAudioErr_ServerGone, "AudioQueueEnqueueBuffer failed", QVAudioActivity::Recording,
                   "Audio: AudioQueueEnqueueBuffer failed ('gone')", "The sound server has stopped.",
                   "PipeWire or PulseAudio went away while Quon was recording. Everything recorded until then has "
                   "been kept."},
        StatusCase{kQVAudioErr_Stalled, "AudioQueueEnqueueBuffer failed", QVAudioActivity::Recording,
                   "Audio: AudioQueueEnqueueBuffer failed ('stld')", "The input device stopped sending sound.",
                   "The sound server stopped delivering audio from the input device"},
        StatusCase{kQVAudioErr_Timeout, "AudioQueueNewInput failed", QVAudioActivity::Recording,
                   "Audio: AudioQueueNewInput failed ('tmot')", "The sound server does not answer.",
                   "PipeWire or PulseAudio took too long"},
        StatusCase{kQVAudioFileCodecsMissing, "ExtAudioFileCreate", QVAudioActivity::File,
                   "Audio: ExtAudioFileCreate ('mod?')", "Quon's audio-file support could not be loaded.",
                   "Opening and saving audio files need the module that came with Quon:"}));

// Whatever failed and whatever for, the user reads no internal step, no status code and no
// other platform's name.
TEST(CheckAudioStatus, NoAlertTextNamesAStepACodeOrAnotherPlatform)
{
    // Sixteen statuses with four activities make 64 pairs, including ones that may not occur in
    // practice, such as a missing file during playback. A status added to the program is covered
    // only once it is listed here.
    const OSStatus statuses[] = {kQVAudioErr_NoServer,  kQVAudioErr_NoDevice,   kQVAudioErr_ServerGone,
                                 kQVAudioErr_Timeout,   kQVAudioErr_NoThread,   kQVAudioErr_Stalled,
                                 kAudio_MemFullError,   kAudioQueueErr_InvalidParameter,
                                 kAudioFormatUnsupportedDataFormatError, kAudioFileUnspecifiedError,
                                 kAudioFileFileNotFoundError, kAudioFilePermissionsError, kAudioFileDiskFullError,
                                 kAudioFileIOError,     kQVAudioFileCodecsMissing, -1};
    const QVAudioActivity activities[] = {QVAudioActivity::Sound, QVAudioActivity::Recording,
                                          QVAudioActivity::Playback, QVAudioActivity::File};
    for (const OSStatus status : statuses) {
        for (const QVAudioActivity activity : activities) {
            const QVAudioFailureText text = audioFailureText(status, activity);
            // The code is banned in the form audioStatusCodeText gives it, so the ban follows each
            // status through the loop.
            const std::string code = audioStatusCodeText(status);
            for (const std::string& shown : {text.message, text.informative}) {
                // An empty text would pass every search below, so it is ruled out first.
                EXPECT_FALSE(shown.empty()) << code;
                for (const std::string& banned : {std::string("Core Audio"), std::string("AudioQueue"),
                                                  std::string("ExtAudioFile"), code}) {
                    EXPECT_EQ(shown.find(banned), std::string::npos) << code << ": " << shown;
                }
            }
        }
    }
}
