/*
 * Keeps one mutex-guarded list of paths that callers append to or copy, and that a drain empties
 * on request and at normal exit.
 */
#include "platform/QVTempFileList.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
std::mutex listMutex;
std::vector<std::string>& tempfiles()
{
    static auto* list = new std::vector<std::string>();  // outlives other statics at exit
    return *list;
}
}  // namespace

void registerTempFile(const std::string& path)
{
    static std::once_flag atExitInstalled;
    std::call_once(atExitInstalled, [] { std::atexit(deleteRegisteredTempFiles); });
    std::lock_guard lock(listMutex);
    if (tempfiles().empty())
        tempfiles().reserve(10);
    tempfiles().push_back(path);
}

std::vector<std::string> registeredTempFiles()
{
    std::lock_guard lock(listMutex);
    return tempfiles();
}

void deleteRegisteredTempFiles()
{
    std::vector<std::string> paths;
    {
        std::lock_guard lock(listMutex);
        // Swapping the whole list out under the lock lets the slow deletions run without it, so
        // other threads can still register, and a second call finds no path to delete twice.
        paths.swap(tempfiles());
    }
    for (const std::string& path : paths)
        std::remove(path.c_str());  // failures are ignored: the file may be gone already
}
