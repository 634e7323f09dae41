// Reads a whole file through QVAudioFileReader in 264600-frame chunks, as the file loading
// task does; prints the frames delivered and the seconds taken.
#include "audio/QVAudioFileReader.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    auto reader = QVAudioFileReader::create(argv[1]);
    if (!reader)
        return 1;
    uint64_t frames = 0;
    double sink = 0;
    while (uint32_t n = reader->readFrameChunkWithSize(264600)) {
        frames += n;
        sink += reader->exposeBuffer()[2 * static_cast<size_t>(n) - 1];
    }
    reader->close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu frames in %.3f s (%g)\n", static_cast<unsigned long long>(frames), seconds, sink * 0);
    return 0;
}
