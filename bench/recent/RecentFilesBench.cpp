// The recently used files. Each figure beside its reference from the same run:
//   add      QVRecentFiles::addFile as the main thread calls it (the list's I/O runs on the
//            queue), per call, against an empty std::function posted to a serial queue, the
//            least any hand-off costs (target: under 50 us a call, the list's work not in it)
//   record   one file added to a list of 1000 other entries, read and written, against GLib
//            loading and writing the same list by itself (target: at most 1.3x)
// Usage: bench_recent_files
#include "app/QVRecentFiles.h"
#include "platform/QVDispatchQueue.h"

#include <QFile>

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A list of n entries of another program's, as GLib writes it.
void writeList(const fs::path& list, const fs::path& dir, int n)
{
    GBookmarkFile* b = g_bookmark_file_new();
    for (int i = 0; i < n; ++i) {
        const std::string path = (dir / ("document " + std::to_string(i) + ".txt")).string();
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        g_bookmark_file_set_mime_type(b, uri, "text/plain");
        g_bookmark_file_add_application(b, uri, "gedit", "gedit %u");
        g_free(uri);
    }
    g_bookmark_file_to_file(b, list.c_str(), nullptr);
    g_bookmark_file_free(b);
}

}  // namespace

int main()
{
    std::string pattern = (fs::temp_directory_path() / "quon-bench-recent.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path dir = pattern;
    const fs::path list = dir / "recently-used.xbel";
    const fs::path file = dir / "take.wav";
    std::ofstream(file) << "RIFF";
    const QString qList = QFile::decodeName(list.c_str()), qFile = QFile::decodeName(file.c_str());
    constexpr int kEntries = 1000, kRuns = 15, kCalls = 2000;

    // add: the calls, as quickly as they come (later ones join the pending update), to the
    // user's list as the application keeps it (looked up in the environment at each call).
    writeList(list, dir, kEntries);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    std::vector<double> add, post;
    {
        QVRecentFiles recent;
        auto queue = QVDispatchQueue::createSerial("bench-reference");
        for (int r = 0; r < kRuns; ++r) {
            auto t0 = Clock::now();
            for (int i = 0; i < kCalls; ++i)
                recent.addFile(qFile);
            auto t1 = Clock::now();
            for (int i = 0; i < kCalls; ++i)
                queue->async([] {});
            auto t2 = Clock::now();
            add.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / kCalls);
            post.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / kCalls);
            recent.waitForPendingUpdates();
            queue->sync([] {});
        }
    }

    // record: one update of the list against GLib's own load and write of it.
    std::vector<double> ours, glib;
    for (int r = 0; r < kRuns; ++r) {
        writeList(list, dir, kEntries);
        auto t0 = Clock::now();
        QVRecentFiles::recordFiles(qList, {qFile});
        auto t1 = Clock::now();
        writeList(list, dir, kEntries);
        auto t2 = Clock::now();
        GBookmarkFile* b = g_bookmark_file_new();
        g_bookmark_file_load_from_file(b, list.c_str(), nullptr);
        g_bookmark_file_to_file(b, list.c_str(), nullptr);
        g_bookmark_file_free(b);
        auto t3 = Clock::now();
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        glib.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    fs::remove_all(dir);

    const double a = medianOf(add), p = medianOf(post), o = medianOf(ours), g = medianOf(glib);
    std::printf("add on the main thread: %.2f us a call, a bare post to a serial queue %.2f us (target: under 50 us)\n", a, p);
    std::printf("record one file into a list of %d entries: %.2f ms, GLib's load and write of it %.2f ms, ratio %.2f (target <= 1.30)\n",
                kEntries, o, g, o / g);
    return 0;
}
