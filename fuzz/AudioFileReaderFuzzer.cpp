// libFuzzer target: QVAudioFileReader on arbitrary bytes. The first byte picks the file name's
// extension (FFmpeg's probing weighs it), the rest is the file.

#include "audio/QVAudioFileReader.h"
#include "platform/QVErrorAlert.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kExtensions[] = {"caf", "aif", "aiff", "wav", "mp3", "mp4", "m4a", "m4r", "aac", "flac", "ogg", "bin"};

std::string& scratchDir()
{
    static std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quon-fuzz-XXXXXX";
        if (!mkdtemp(templ.data()))
            std::abort();
        return templ;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QUON_FFMPEG_LOG", "quiet", 1);
    av_log_set_level(AV_LOG_QUIET);
    setErrorAlertPresenter([](const std::string&, const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const char* ext = kExtensions[data[0] % (sizeof(kExtensions) / sizeof(kExtensions[0]))];
    const std::string path = scratchDir() + "/input." + ext;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    size_t done = 1;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);

    // stderr lines of checkAudioStatus are expected; keep them out of the fuzzer's log.
    if (auto reader = QVAudioFileReader::create(path)) {
        (void)reader->fileSizeInFrames();
        (void)reader->format();
        // Bounded: a tiny input can stand for hours of output (a rate of 2 Hz resampled to
        // 44100, or compressed silence); a few seconds show whether decoding holds up.
        uint64_t total = 0;
        const uint64_t sizes[] = {4096, 1000, 65536};
        for (int i = 0; total < 300'000; ++i) {
            const uint32_t n = reader->readFrameChunkWithSize(sizes[i % 3]);
            if (n == 0)
                break;
            const float* buf = reader->exposeBuffer();
            volatile float sink = buf[0] + buf[2 * static_cast<size_t>(n) - 1];
            (void)sink;
            total += n;
            if (i == 1)
                reader->rewind();
        }
        reader->close();
    }
    ::unlink(path.c_str());
    return 0;
}
