/*
 * Condenses an audio buffer into a fixed row of 1024 elements, each the largest minus the smallest
 * first-channel magnitude of its stretch of audio. The row is filled either by reading the whole
 * buffer or by spreading out the elements a growing summary already has. After that, a chunk of
 * samples can overwrite just its own part of the row, and a full rebuild runs only when it has
 * been asked for. Rebuild, chunk update, lookup and copy each take bufferLock_ themselves, so a
 * thread that holds it through lock() must not call them.
 */
#include "waveform/QVStaticWaveform.h"

#include "waveform/QVBufferSpanReader.h"
#include "waveform/QVDynamicWaveForm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

// The elements start at zero, which is what positions that no audio reaches show. A failed
// allocation leaves buffer_ null, so create and copy test it before handing the object out.
QVStaticWaveform::QVStaticWaveform() : buffer_(new (std::nothrow) float[kCapacity]()) {}

QVStaticWaveform::~QVStaticWaveform()
{
    std::lock_guard<std::mutex> g(bufferLock_);
    buffer_.reset();
}

std::shared_ptr<QVStaticWaveform> QVStaticWaveform::create(std::shared_ptr<QVAudioBufferInterface> buffer)
{
    if (!buffer)
        return nullptr;
    std::shared_ptr<QVStaticWaveform> w(new (std::nothrow) QVStaticWaveform());
    if (!w || !w->buffer_)
        return nullptr;
    {
        std::lock_guard<std::mutex> g(w->bufferLock_);
        w->bytesPerFrame_ = buffer->format().mBytesPerFrame;
        w->audioBuffer_ = std::move(buffer);
    }
    // Called after the block above has released bufferLock_: regenerate takes that lock itself,
    // and a std::mutex cannot be taken twice by one thread.
    w->regenerate();
    return w;
}

std::shared_ptr<QVStaticWaveform> QVStaticWaveform::create(std::shared_ptr<QVDynamicWaveForm> dynamicWaveform)
{
    if (!dynamicWaveform)
        return nullptr;
    std::shared_ptr<QVStaticWaveform> w(new (std::nothrow) QVStaticWaveform());
    if (!w || !w->buffer_)
        return nullptr;
    std::lock_guard<std::mutex> g(w->bufferLock_);
    w->dynwaveform_ = dynamicWaveform;
    w->audioBuffer_ = dynamicWaveform->audioBuffer();
    w->bytesPerFrame_ = w->audioBuffer_ ? w->audioBuffer_->format().mBytesPerFrame : 0;
    // Count, pointer and elements are read under one hold of the source's lock, so that a
    // consolidation cannot change them in between.
    dynamicWaveform->lock();
    const uint64_t n = dynamicWaveform->elementCount();
    const float* source = dynamicWaveform->data();
    w->elementCount_ = n;
    if (n > 0) {
        // Stretched without interpolation: for n < 1024 some elements receive nothing.
        const double step = double(kCapacity) / double(n);
        double position = 0.0;
        // With n = 300 the step is about 3.41, so the sources land on elements 0, 3, 6, 10 and so
        // on. A source grown to 2048 elements has a step of 0.5: two sources share each element
        // and the later one stays.
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t index = uint64_t(position);
            if (index < kCapacity)
                w->buffer_[index] = source[i];
            position += step;
        }
    }
    dynamicWaveform->unlock();
    return w;
}

void QVStaticWaveform::lock() { bufferLock_.lock(); }

void QVStaticWaveform::unlock() { bufferLock_.unlock(); }

const float* QVStaticWaveform::data() const { return buffer_.get(); }

// The length of the row, whatever elementCount_ says, so elements without audio count too.
uint64_t QVStaticWaveform::elementCount() const { return kCapacity; }

bool QVStaticWaveform::isRegenerating() const { return isRegenerating_.load(); }

void QVStaticWaveform::setIsRegenerating(bool regenerating) { isRegenerating_.store(regenerating); }

uint64_t QVStaticWaveform::readerPos() const
{
    return bytesPerFrame_ ? reader_pos_.load() / bytesPerFrame_ : 0;
}

void QVStaticWaveform::generate()
{
    if (shouldRegenerateWaveform_.load())
        regenerate();
}

void QVStaticWaveform::setShouldRegenerateWaveform(bool regenerate) { shouldRegenerateWaveform_.store(regenerate); }

bool QVStaticWaveform::shouldRegenerateWaveform() const { return shouldRegenerateWaveform_.load(); }

// Nothing to do here, because regenerate clears the counters itself.
void QVStaticWaveform::reset() {}

double QVStaticWaveform::maxAmplitude() const { return 1.6; }

std::shared_ptr<QVAudioBufferInterface> QVStaticWaveform::audioBuffer() const { return audioBuffer_; }

std::shared_ptr<QVDynamicWaveForm> QVStaticWaveform::dynamicWaveform() const { return dynwaveform_; }

void QVStaticWaveform::regenerate()
{
    isRegenerating_.store(true);
    // Cleared before the work starts, so that a request arriving during the rebuild stays set for
    // the next generate.
    shouldRegenerateWaveform_.store(false);
    {
        std::lock_guard<std::mutex> g(bufferLock_);
        elementCount_ = 0;
        buffer_pos_ = 0;
        reader_pos_.store(0);
        const uint64_t frames = audioBuffer_ ? audioBuffer_->bufferSizeInFrames() : 0;
        // The factor is 1/1024: 48000 frames give 46 frames per element, and fewer than 1024
        // frames give 0, which needs the other path.
        const uint64_t f = uint64_t(double(frames) * 0.0009765625);
        if (audioBuffer_ && bytesPerFrame_ > 0) {
            if (f == 0) {
                rebuildShortBuffer(frames);
            } else {
                const uint64_t readSize = uint64_t(bytesPerFrame_) * f;
                // No lock is passed to the reader, so bufferLock_ stays held during the fetches
                // and whoever waits for it sees the finished row.
                QVBufferSpanReader reader(audioBuffer_.get(), readSize * kCapacity);
                for (;;) {
                    float lo = 1.0f, hi = 0.0f;
                    const uint64_t bytes = reader.readPiece(reader_pos_.load(), readSize, bytesPerFrame_, lo, hi);
                    // Less than one whole frame means the stored audio has ended.
                    if (bytes / bytesPerFrame_ == 0)
                        break;
                    reader_pos_.store(reader_pos_.load() + bytes);
                    buffer_[buffer_pos_] = float(double(hi) - double(lo));
                    buffer_pos_ += 1;
                    if (buffer_pos_ >= buffer_capacity_)
                        break;
                    elementCount_ = std::min(elementCount_ + 1, buffer_capacity_);
                }
            }
        }
    }
    isRegenerating_.store(false);
}

// The caller holds bufferLock_ and has checked that bytesPerFrame_ is not 0.
void QVStaticWaveform::rebuildShortBuffer(uint64_t frames)
{
    // Fewer frames than elements: each element shows the frame at its place, so the picture
    // keeps the buffer's proportions and no element of an earlier, longer buffer stays behind.
    std::vector<float> samples(frames * bytesPerFrame_ / sizeof(float) + 2);
    const QVBufferReadResult r =
        frames ? audioBuffer_->readDataInto(samples.data(), frames * bytesPerFrame_, 0) : QVBufferReadResult{};
    reader_pos_.store(r.bytes);
    const uint64_t stride = bytesPerFrame_ / sizeof(float);
    for (uint64_t k = 0; k < buffer_capacity_; ++k) {
        // With 256 frames, elements 0 to 3 map to frame 0 and elements 4 to 7 to frame 1. The
        // result is always below frames; those a short read did not deliver give 0.
        const uint64_t frame = k * frames / buffer_capacity_;
        float value = 0.0f;
        if (frame < r.frames) {
            float lo = 1.0f, hi = 0.0f;
            QVBufferSpanReader::magnitudeRange(samples.data() + frame * stride, 1, lo, hi);
            value = float(double(hi) - double(lo));
        }
        buffer_[k] = value;
    }
    buffer_pos_ = buffer_capacity_;
    elementCount_ = buffer_capacity_;
}

// Here size counts floats, not frames, and position is the place in the row as a fraction from 0
// to 1.
void QVStaticWaveform::updateWithDataChunk(const float* samples, uint64_t size, double position)
{
    std::lock_guard<std::mutex> g(bufferLock_);
    const uint64_t frames = audioBuffer_ ? audioBuffer_->bufferSizeInFrames() : 0;
    if (!samples || size == 0 || frames == 0)
        return;
    const double capacity = double(buffer_capacity_);
    const double N = double(size);
    // The span counts float samples against frames, so for stereo data it is twice the
    // chunk's share of the elements; the caller places the stretch to end at the chunk's end.
    const double span = N / double(frames) * 1024.0;
    double E = capacity * position + 0.5;
    if (!(E >= 0.0))
        E = 0.0;  // below 0, or NaN
    // Also keeps an infinite or huge E away from the integer conversions below.
    if (E >= capacity)
        return;

    const uint64_t first = uint64_t(E);
    const double clear = std::min(std::floor(span), double(buffer_capacity_ - first));
    // The loop below may advance by more than one element at a time, so older values in the gaps
    // have to be cleared first.
    std::fill_n(buffer_.get() + first, uint64_t(clear), 0.0f);

    const double dd = 1024.0 / double(frames) * N;
    // Converting a double of 2^64 or more to uint64_t is undefined, hence the limit just under it.
    uint64_t d = dd >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : uint64_t(dd);
    if (d < 2)
        d = 2;
    uint64_t step = size / d;  // samples per element
    if (step == 0)
        step = size >= 2 ? 2 : 1;  // fewer samples than elements: one frame per element
    const uint64_t steps = size / step;
    // For 2048 floats in a buffer of 102400 frames, span is 20.48, d is 20, step is 102 and steps
    // is 20, so E advances by 1.024. Since step never exceeds size, steps is at least 1.
    const double inc = span / double(steps);

    // Signed, so that going below zero ends the loop instead of wrapping round.
    int64_t remaining = int64_t(size) - int64_t(step);
    uint64_t at = 0;
    while (remaining >= 0) {
        const uint64_t n = (remaining != 0 && uint64_t(remaining) < step) ? uint64_t(remaining) : step;
        float lo = 1.0f, hi = 0.0f;
        // Every second float is a first-channel sample; rounding up counts the last one of an odd
        // n without reading past it.
        QVBufferSpanReader::magnitudeRange(samples + at, (n + 1) / 2, lo, hi);
        const uint32_t i = uint32_t(E);
        if (i < buffer_capacity_)
            buffer_[i] = float(double(hi) - double(lo));
        E += inc;
        if (E >= capacity)
            break;
        remaining -= int64_t(step);
        at += n;
    }
}

double QVStaticWaveform::powerAtPosition(double p)
{
    std::lock_guard<std::mutex> g(bufferLock_);
    return buffer_[QVWaveformElementIndex(p, buffer_capacity_)];
}

// The copy gets its own elements but shares the audio buffer and the dynamic summary. The two
// regeneration flags are not carried over.
std::shared_ptr<QVWaveformSummary> QVStaticWaveform::copy()
{
    std::lock_guard<std::mutex> g(bufferLock_);
    std::shared_ptr<QVStaticWaveform> c(new (std::nothrow) QVStaticWaveform());
    if (!c || !c->buffer_)
        return nullptr;
    c->audioBuffer_ = audioBuffer_;
    c->bytesPerFrame_ = bytesPerFrame_;
    c->elementCount_ = elementCount_;
    c->reader_pos_.store(reader_pos_.load());
    c->buffer_pos_ = buffer_pos_;
    c->buffer_capacity_ = buffer_capacity_;
    c->dynwaveform_ = dynwaveform_;
    std::memcpy(c->buffer_.get(), buffer_.get(), kCapacity * sizeof(float));
    return c;
}
