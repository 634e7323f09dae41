#pragma once
// The directory that temporary files go to. Any thread (the alert blocks its caller until it
// is dismissed, as showErrorAlert does).

#include <string>

// The platform temporary directory (QDir::tempPath(), from TMPDIR or /tmp), with a trailing
// '/'. When that directory does not exist, the TMPDIR value itself, so that files made in it
// fail to open and the error names the path that was asked for, instead of landing in the
// current or root directory.
std::string QVTemporaryDirectory();

// The error alert for a temporary file that could not be opened at `path`.
void QVShowTempFileOpenFailure(const std::string& path);
