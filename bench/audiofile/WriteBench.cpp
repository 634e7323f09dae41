// Writes a raw 44100 Hz stereo f32le file through QVAudioFileWriter in 264600-frame pieces.
#include "audio/QVAudioFileWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s RAW_F32LE OUT FORMAT\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in)
        return 1;
    // A format that is not a number becomes 0, WAV.
    auto writer = QVAudioFileWriter::create(argv[2], std::atoi(argv[3]));
    if (!writer)
        return 1;
    // 264600 stereo frames are 529200 floats, 2116800 bytes a read.
    std::vector<float> chunk(264600 * 2);
    uint64_t bytes = 0;
    for (;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size() * sizeof(float), in);
        if (got == 0)
            break;
        // Only whole 8-byte frames are written: 20 bytes read must give 16 back.
        if (writer->sinkData(chunk.data(), got) != got - got % 8)
            return 1;
        bytes += got;
    }
    // Closed before the clock is read, so finishing the file counts in the time.
    writer->close();
    std::fclose(in);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu frames in %.3f s\n", static_cast<unsigned long long>(bytes / 8), seconds);
    return 0;
}
