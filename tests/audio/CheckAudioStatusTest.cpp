#include "audio/checkAudioStatus.h"
#include "support/AlertCapture.h"

#include <gtest/gtest.h>

struct StatusCase {
    OSStatus status;
    const char* operation;
    bool result;
    const char* line;         // what goes to standard error
    const char* message;      // alert message, or nullptr for no alert
    const char* informative;
};

class CheckAudioStatusCases : public testing::TestWithParam<StatusCase> {};

TEST_P(CheckAudioStatusCases, PrintsLineAndChoosesAlert)
{
    const StatusCase& c = GetParam();
    AlertCapture capture;
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkAudioStatus(c.status, c.operation), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    auto alerts = capture.alerts();
    if (!c.message) {
        EXPECT_TRUE(alerts.empty());
        return;
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, c.message);
    EXPECT_EQ(alerts[0].informative, c.informative);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, CheckAudioStatusCases,
    testing::Values(
        StatusCase{0, "AudioQueueStart failed", true, "", nullptr, nullptr},
        StatusCase{0x7768743F, "ExtAudioFileOpen", false, "Error: ExtAudioFileOpen ('wht?')\n", "File Format Error",
                   "The file is of an unsupported format."},
        StatusCase{-50, "AudioQueueStart failed", false, "Error: AudioQueueStart failed (-50)\n", "Core Audio Error",
                   "Core Audio returned the error: AudioQueueStart failed (-50)"},
        // A byte outside printable ASCII makes the code decimal.
        StatusCase{0x7768740A, "file write", false, "Error: file write (2003334154)\n", "Core Audio Error",
                   "Core Audio returned the error: file write (2003334154)"},
        StatusCase{QVFourCharCode("fmt?"), "100% %s", false, "Error: 100% %s ('fmt?')\n", "Core Audio Error",
                   "Core Audio returned the error: 100% %s ('fmt?')"}));
