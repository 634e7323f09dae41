/*
 * Builds interleaved stereo signals, sends them through the audio writer and reader, and measures
 * how far the result departs from what went in. Frame i sits at indexes 2*i and 2*i+1 throughout,
 * so frame counts are half the sample counts. A test normally makes a ScratchDir first, fills a
 * path in it with writeFile or a shell command given to run, loads it with readFile and passes the
 * frames to the measures. The measures check no lengths except in bestLag, so callers must compare
 * sizes first.
 */
#include "AudioFileTestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace audiofiletest {

ScratchDir::ScratchDir()
{
    // mkdtemp overwrites the six X characters in place, so it needs a writable string. If it
    // fails, dir_ stays empty and the destructor removes nothing.
    std::string templ = (std::filesystem::temp_directory_path() / "quon-audiofile-XXXXXX").string();
    if (char* made = mkdtemp(templ.data()))
        dir_ = made;
}

ScratchDir::~ScratchDir()
{
    if (!dir_.empty()) {
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

Frames makeSignal(const std::string& kind, size_t frames)
{
    // Starts as silence; a kind that matches no branch below leaves it so.
    Frames out(frames * 2);
    // The fixed seed gives the same noise on every call.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    const double rate = 44100.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        float l = 0, r = 0;
        if (kind == "sine") {  // 1 kHz left, 440 Hz right
            l = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * t));
            r = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t));
        } else if (kind == "chord") {  // several tones, different per channel
            l = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1760 * t) +
                                   0.1 * std::sin(2 * M_PI * 5000 * t));
            r = static_cast<float>(0.3 * std::sin(2 * M_PI * 330 * t) + 0.2 * std::sin(2 * M_PI * 2500 * t));
        } else if (kind == "noise") {
            l = noise(rng);
            r = noise(rng);
        } else if (kind == "hot") {  // beyond full scale: must clip, never wrap
            l = static_cast<float>(1.6 * std::sin(2 * M_PI * 500 * t));
            r = static_cast<float>(-1.6 * std::sin(2 * M_PI * 500 * t));
        } else if (kind == "steps") {  // exact 16-bit values and the extremes
            static const float levels[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.25f, 1.0f / 32768, -1.0f / 32768};
            // Left holds each level for 7 frames, right for 5 and starting three levels on, so the
            // channels change at different times. At frame 7, left takes index 1 (0.5) and right
            // index 1 + 3 = 4 (-1.0).
            l = levels[(i / 7) % 8];
            r = levels[(i / 5 + 3) % 8];
        }
        out[2 * i] = l;
        out[2 * i + 1] = r;
    }
    return out;
}

bool writeFile(const std::string& path, int32_t outputFormat, const Frames& frames, size_t piece)
{
    auto writer = QVAudioFileWriter::create(path, outputFormat);
    if (!writer)
        return false;
    bool ok = true;
    const size_t total = frames.size() / 2;
    for (size_t at = 0; at < total && ok; at += piece) {
        const size_t n = std::min(piece, total - at);
        // A frame is two 4-byte floats, hence 8 bytes; any other returned count ends the loop with
        // false. With 44100 frames and pieces of 30000, the calls carry 240000 and then 112800
        // bytes.
        ok = writer->sinkData(frames.data() + 2 * at, n * 8) == n * 8;
    }
    writer->close();
    return ok;
}

ReadResult readFile(const std::string& path, uint64_t chunkFrames, size_t maxFrames)
{
    ReadResult result;
    auto reader = QVAudioFileReader::create(path);
    if (!reader)
        return result;
    result.opened = true;
    result.fileSizeInFrames = reader->fileSizeInFrames();
    for (;;) {
        const uint32_t n = reader->readFrameChunkWithSize(chunkFrames);
        // Recorded before the exit test so that the final 0 is kept. When maxFrames ends the loop,
        // the last count is listed though its frames are not appended.
        result.chunks.push_back(n);
        if (n == 0 || result.frames.size() / 2 > maxFrames)
            break;
        const float* data = reader->exposeBuffer();
        result.frames.insert(result.frames.end(), data, data + 2 * static_cast<size_t>(n));
    }
    result.promisedFrames = reader->promisedFrames();
    result.endedEarly = reader->endedEarly();
    reader->close();
    return result;
}

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string shellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double maxAbsDiff(const float* a, const float* b, size_t n)
{
    double worst = 0;
    for (size_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
    return worst;
}

double snrDb(const float* ref, const float* test, size_t n)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        signal += static_cast<double>(ref[i]) * ref[i];
        const double d = static_cast<double>(test[i]) - ref[i];
        noise += d * d;
    }
    // The floor on noise keeps identical runs from dividing by zero. A constant 0.5 read back as
    // 0.55 gives 0.25 / 0.0025 = 100, or 20 dB.
    return 10 * std::log10(signal / std::max(noise, 1e-30));
}

double sineResidualDb(const float* samples, size_t first, size_t n, size_t stride, double f, double rate)
{
    // Least-squares fit of a*sin + b*cos + c, then the power of what is left.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 2 * M_PI * f * static_cast<double>(first + i) / rate;
        const double s = std::sin(w), c = std::cos(w), y = samples[(first + i) * stride];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y * s;
        yc += y * c;
    }
    // Solves the two normal equations for a and b, so the tone's phase need not be known. Over
    // 22050 frames of 1000 Hz at 44100, ss and cc are 11025 and sc is about 0; a sine of amplitude
    // 0.5 gives ys = 5512.5 and so a = 0.5.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double tone = 0, rest = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 2 * M_PI * f * static_cast<double>(first + i) / rate;
        // Only the sine and cosine are fitted, so a constant offset in the samples counts towards
        // rest.
        const double fit = a * std::sin(w) + b * std::cos(w);
        const double d = samples[(first + i) * stride] - fit;
        tone += fit * fit;
        rest += d * d;
    }
    return 10 * std::log10(tone / std::max(rest, 1e-300));
}

int bestLag(const Frames& ref, const Frames& test, int maxLag, size_t from, size_t count)
{
    int best = 0;
    double bestScore = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double score = 0;
        for (size_t i = from; i < from + count; ++i) {
            // A positive lag means test runs late: if it is delayed by 3 frames, ref frame i lines
            // up with test frame i + 3. Signed, because i + lag can fall below zero.
            const long j = static_cast<long>(i) + lag;
            // Pairs outside either signal add nothing, and the score is not normalised for that. A
            // window with maxLag frames to spare at both ends compares equal numbers of pairs:
            // frames 250 to 749 of 1000 with lags up to 20 reach only 230 to 769.
            if (j < 0 || static_cast<size_t>(j) * 2 >= test.size() || i * 2 >= ref.size())
                continue;
            score += static_cast<double>(ref[2 * i]) * test[2 * static_cast<size_t>(j)];
        }
        // Strictly greater, so on a tie the lowest lag wins.
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

} // namespace audiofiletest
