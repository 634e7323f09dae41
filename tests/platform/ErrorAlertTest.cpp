/*
 * Checks where an alert's two texts go: to standard error without a presenter, or to the
 * AlertCapture while one is alive.
 */
#include "platform/QVErrorAlert.h"
#include "support/AlertCapture.h"

#include <gtest/gtest.h>

TEST(ErrorAlert, WithoutPresenterBothTextsGoToStandardErrorVerbatim)
{
    testing::internal::CaptureStderr();
    // The percent signs show that the text is never used as a format string, where %s or %n would
    // read or write through missing arguments.
    showErrorAlert("Disk Error", "100% full: %s %d %n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Disk Error\n100% full: %s %d %n\n");
}

TEST(ErrorAlert, PresenterReceivesTextsAndIsRestored)
{
    {
        AlertCapture capture;
        showErrorAlert("a", "b%");
        showErrorAlertForError(std::make_error_code(std::errc::permission_denied));
        auto alerts = capture.alerts();
        ASSERT_EQ(alerts.size(), 2u);
        EXPECT_EQ(alerts[0].message, "a");
        EXPECT_EQ(alerts[0].informative, "b%");
        EXPECT_EQ(alerts[1].message, std::make_error_code(std::errc::permission_denied).message());
    }
    testing::internal::CaptureStderr();
    showErrorAlert("after", "capture");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "after\ncapture\n");
}
