#include "storage/QVTemporaryDirectory.h"

#include <QDir>

#include <cstdlib>

std::string QVTemporaryDirectory()
{
    std::string dir = QDir::tempPath().toStdString();  // empty when the directory is missing
    if (dir.empty()) {
        const char* env = std::getenv("TMPDIR");
        dir = env && *env ? env : "/tmp";
    }
    if (dir.back() != '/')
        dir += '/';
    return dir;
}
