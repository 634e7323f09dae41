#include "waveform/QVDynamicWaveForm.h"

#include "waveform/QVBufferSpanReader.h"
#include "waveform/QVWaveformPartials.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace {

// How much of the buffer one slice of generateNoLock reads before it lets readers in.
constexpr uint64_t kSliceBytes = QVBufferSpanReader::kSpanBytes;

// Takes a summary's lock the way lock() does, so that a pass running in slices sees the
// waiter and lets it in at its next slice boundary.
class WaiterGuard {
public:
    WaiterGuard(std::mutex& m, std::atomic<int>& waiters) : m_(m)
    {
        waiters.fetch_add(1);
        m_.lock();
        waiters.fetch_sub(1);
    }
    ~WaiterGuard() { m_.unlock(); }
    WaiterGuard(const WaiterGuard&) = delete;
    WaiterGuard& operator=(const WaiterGuard&) = delete;

private:
    std::mutex& m_;
};

}  // namespace

std::shared_ptr<QVDynamicWaveForm> QVDynamicWaveForm::create(std::shared_ptr<QVAudioBufferInterface> buffer)
{
    if (!buffer)
        return nullptr;
    std::shared_ptr<QVDynamicWaveForm> w(new (std::nothrow) QVDynamicWaveForm(std::move(buffer)));
    if (!w || !w->storage_)
        return nullptr;
    return w;
}

QVDynamicWaveForm::QVDynamicWaveForm(std::shared_ptr<QVAudioBufferInterface> buffer)
    : audioBuffer_(std::move(buffer))
{
    bytesPerFrame_ = audioBuffer_->format().mBytesPerFrame;
    attachedEdits_.store(audioBuffer_->contentEdits());
    storage_.reset(new (std::nothrow) float[buffer_capacity_]());
    buffer_.store(storage_.get());
}

QVDynamicWaveForm::~QVDynamicWaveForm() = default;

void QVDynamicWaveForm::lock()
{
    lockWaiters_.fetch_add(1);
    bufferLock_.lock();
    lockWaiters_.fetch_sub(1);
}

void QVDynamicWaveForm::unlock() { bufferLock_.unlock(); }

const float* QVDynamicWaveForm::data() const { return buffer_.load(); }

uint64_t QVDynamicWaveForm::elementCount() const { return buffer_pos_.load(); }

bool QVDynamicWaveForm::isRegenerating() const { return isRegenerating_.load(); }

void QVDynamicWaveForm::setIsRegenerating(bool regenerating) { isRegenerating_.store(regenerating); }

uint64_t QVDynamicWaveForm::readerPos() const
{
    return bytesPerFrame_ ? reader_pos_.load() / bytesPerFrame_ : 0;
}

void QVDynamicWaveForm::setShouldRegenerateWaveform(bool regenerate) { regenerate_.store(regenerate); }

double QVDynamicWaveForm::maxAmplitude() const { return 1.6; }

std::shared_ptr<QVAudioBufferInterface> QVDynamicWaveForm::audioBuffer() const { return audioBuffer_; }

uint64_t QVDynamicWaveForm::capacity() const
{
    WaiterGuard g(bufferLock_, lockWaiters_);
    return buffer_capacity_;
}

uint64_t QVDynamicWaveForm::chunksize() const
{
    WaiterGuard g(bufferLock_, lockWaiters_);
    return chunksize_;
}

bool QVDynamicWaveForm::setCapacity(uint64_t n)
{
    if (n == 0 || n % 2 != 0)
        return false;
    WaiterGuard g(bufferLock_, lockWaiters_);
    std::unique_ptr<float[]> grown(new (std::nothrow) float[n]());
    if (!grown)
        return false;
    std::memcpy(grown.get(), storage_.get(), std::min(n, buffer_capacity_) * sizeof(float));
    storage_ = std::move(grown);
    buffer_.store(storage_.get());
    buffer_capacity_ = n;
    if (buffer_pos_.load() > n)
        buffer_pos_.store(n);
    elementCount_ = std::min(elementCount_, n);
    regenerate_.store(true);
    return true;
}

double QVDynamicWaveForm::powerAtPosition(double p)
{
    WaiterGuard g(bufferLock_, lockWaiters_);
    const uint64_t n = buffer_pos_.load();
    if (n == 0)
        return 0.0;
    return storage_[QVWaveformElementIndex(p, n)];
}

void QVDynamicWaveForm::reset()
{
    elementCount_ = 0;
    buffer_pos_.store(0);
    reader_pos_.store(0);
    regenerate_.store(false);
    chunksize_ = kInitialChunksize;
    chunk_min_ = 1.0;
    chunk_max_ = 0.0;
    chunk_read_count_ = 0;
    chunk_read_size_ = 0;
    max_amplitude_ = 1.0;
    resumeReadSize_ = 0;
    isRegenerating_.store(true);
}

void QVDynamicWaveForm::appendSample(float value)
{
    if (buffer_pos_.load() >= buffer_capacity_)
        consolidate();
    const uint64_t pos = buffer_pos_.load();
    storage_[pos] = value;
    buffer_pos_.store(pos + 1);
}

void QVDynamicWaveForm::consolidate()
{
    // Merged in place: element i / 2 is written only after copy[i] and copy[i + 1] were read,
    // and no later pair reads below i, so no separate copy of the array is needed.
    float* e = storage_.get();
    for (uint64_t i = 0; i + 1 < buffer_capacity_; i += 2)
        e[i / 2] = std::max(e[i], e[i + 1]);
    buffer_pos_.store(buffer_capacity_ / 2);
    chunksize_ *= 2;
}

std::shared_ptr<QVWaveformSummary> QVDynamicWaveForm::copy()
{
    WaiterGuard g(bufferLock_, lockWaiters_);
    std::shared_ptr<QVDynamicWaveForm> c(new (std::nothrow) QVDynamicWaveForm(audioBuffer_));
    if (!c || !c->storage_)
        return nullptr;
    if (c->buffer_capacity_ != buffer_capacity_) {
        c->storage_.reset(new (std::nothrow) float[buffer_capacity_]);
        if (!c->storage_)
            return nullptr;
        c->buffer_.store(c->storage_.get());
    }
    c->elementCount_ = elementCount_;
    c->reader_pos_.store(reader_pos_.load());
    c->buffer_pos_.store(buffer_pos_.load());
    c->buffer_capacity_ = buffer_capacity_;
    c->regenerate_.store(regenerate_.load());
    c->chunksize_ = chunksize_;
    c->chunk_read_count_ = chunk_read_count_;
    c->chunk_read_size_ = chunk_read_size_;
    c->chunk_max_ = chunk_max_;
    c->chunk_min_ = chunk_min_;
    c->max_amplitude_ = max_amplitude_;
    c->resumeReadSize_ = resumeReadSize_;
    c->isRegenerating_.store(isRegenerating_.load());
    c->attachedEdits_.store(attachedEdits_.load());
    std::memcpy(c->storage_.get(), storage_.get(), buffer_capacity_ * sizeof(float));
    return c;
}

void QVDynamicWaveForm::attachToBufferState()
{
    if (audioBuffer_)
        attachedEdits_.store(audioBuffer_->contentEdits());
}

bool QVDynamicWaveForm::stateUnchanged() const
{
    // Against the state the pass began in: the summary may have been attached again since
    // (an undo and a redo while one read ran), which makes what that read got no better.
    return !audioBuffer_ || audioBuffer_->contentEdits() == passEdits_;
}

void QVDynamicWaveForm::generate()
{
    std::lock_guard pass(passLock_);
    WaiterGuard g(bufferLock_, lockWaiters_);
    runPass(false);
}

void QVDynamicWaveForm::generateNoLock()
{
    std::lock_guard pass(passLock_);
    lock();
    runPass(true);
    unlock();
}

bool QVDynamicWaveForm::adoptPartials(const QVWaveformPartials& partials, uint64_t frames)
{
    if (frames == 0 || !audioBuffer_ || bytesPerFrame_ != 8 || partials.framesFolded() != frames ||
        partials.endFrame() != frames)
        return false;
    const std::vector<QVWaveformPartials::Chunk> chunks = partials.chunksUpTo(frames);
    std::lock_guard pass(passLock_);
    WaiterGuard g(bufferLock_, lockWaiters_);
    passEdits_ = attachedEdits_.load();
    if (buffer_capacity_ != QVWaveformPartials::kCapacity || !stateUnchanged() ||
        audioBuffer_->bufferFillSizeInFrames() != frames)
        return false;
    reset();
    // Each chunk is the run of reads that fills one element (the last may hold fewer frames
    // than its chunk: the pass ends there with that element open, as a rebuild's does).
    const uint64_t readFrames = kInitialChunksize;
    for (const QVWaveformPartials::Chunk& c : chunks) {
        const uint64_t n = std::min(c.frames, frames - c.start);
        takeIn(n * bytesPerFrame_, n, (n + readFrames - 1) / readFrames, c.lo, c.hi);
    }
    resumeReadSize_ = 0;
    isRegenerating_.store(false);
    return true;
}

void QVDynamicWaveForm::handOffLock()
{
    // Between slices: let every thread that is waiting in lock() take its turn before this pass
    // takes the lock again (an unlock followed at once by a lock would otherwise win every
    // time). Bounded, so that a stream of readers cannot stall the pass.
    bufferLock_.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    while (lockWaiters_.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lock();
}

void QVDynamicWaveForm::runPass(bool inSlices)
{
    // The caller holds the lock. A locked pass that starts over is seen whole or not at all;
    // every other pass lets go of the lock while it reads the audio buffer (see the header).
    // A summary of another state of the buffer than the present one reads nothing.
    passEdits_ = attachedEdits_.load();
    if (!stateUnchanged())
        return;
    const bool startOver = regenerate_.load();
    const bool whole = !inSlices && startOver;
    if (startOver)
        reset();
    // A pass that an edit cut short is taken up with the read size it had (see the header).
    // While this pass runs, the size stays in resumeReadSize_, so that a copy taken while the
    // lock is let go (the summary kept aside for undo) reads on as this pass would.
    const uint64_t readSize =
        resumeReadSize_ ? resumeReadSize_ : audioBuffer_ ? uint64_t(bytesPerFrame_) * chunksize_ : 0;
    resumeReadSize_ = readSize;
    if (audioBuffer_ && readSize > 0) {
        const uint64_t stored = audioBuffer_->bufferFillSizeInFrames() * bytesPerFrame_;
        const uint64_t pos = reader_pos_.load();
        const uint64_t expected = stored > pos ? stored - pos : 0;
        // Room for what is stored now (at least 64 KB, at most one span); a multiple of the read
        // size where that fits, so that spans hold whole pieces. A piece longer than the
        // scratch area is read in several fetches.
        uint64_t scratch = std::max<uint64_t>(expected, 64 * 1024);
        if (readSize <= QVBufferSpanReader::kSpanBytes)
            scratch = (std::max(scratch, readSize) + readSize - 1) / readSize * readSize;
        scratch = std::min(scratch, QVBufferSpanReader::kSpanBytes);
        QVBufferSpanReader reader(audioBuffer_.get(), scratch, whole ? nullptr : &bufferLock_);
        uint64_t sliceBytes = 0;
        uint64_t consumed = 0;
        while (passStep(reader, readSize, consumed)) {
            sliceBytes += consumed;
            if (inSlices && sliceBytes >= kSliceBytes) {
                handOffLock();
                sliceBytes = 0;
            }
        }
    }
    // Only a pass that an edit overtook (also where that showed only as the end of the stored
    // audio) leaves its read size to the next pass in this summary's state.
    if (stateUnchanged())
        resumeReadSize_ = 0;
    isRegenerating_.store(false);
}

bool QVDynamicWaveForm::passStep(QVBufferSpanReader& reader, uint64_t readSize, uint64_t& consumed)
{
    const uint64_t pos = reader_pos_.load();
    const float* s = nullptr;
    const uint64_t avail = reader.bytesAt(pos, &s);
    if (avail == 0)
        return false;
    const uint64_t readFrames = readSize / bytesPerFrame_;
    if (avail >= readSize && readFrames > 0) {
        // A run of full reads that all go into the element being accumulated; only the last of
        // them may complete it. Folding them together gives the same minimum and maximum.
        const uint64_t missing = chunksize_ > chunk_read_size_ ? chunksize_ - chunk_read_size_ : 1;
        const uint64_t needed = (missing + readFrames - 1) / readFrames;
        const uint64_t reads = std::min(avail / readSize, needed);
        float lo = 1.0f, hi = 0.0f;
        QVBufferSpanReader::magnitudeRange(s, reads * readFrames, lo, hi);
        // Read before an edit that has come since, or after it: either way not this state's.
        if (!stateUnchanged())
            return false;
        consumed = reads * readSize;
        takeIn(consumed, reads * readFrames, reads, lo, hi);
        return true;
    }
    // One read that ends the stored audio, or that is longer than a span.
    float lo = 1.0f, hi = 0.0f;
    const uint64_t bytes = reader.readPiece(pos, readSize, bytesPerFrame_, lo, hi);
    const uint64_t frames = bytes / bytesPerFrame_;
    if (frames == 0 || !stateUnchanged())
        return false;
    consumed = bytes;
    takeIn(bytes, frames, 1, lo, hi);
    return true;
}

void QVDynamicWaveForm::takeIn(uint64_t bytes, uint64_t frames, uint64_t reads, float lo, float hi)
{
    reader_pos_.store(reader_pos_.load() + bytes);
    chunk_read_size_ += frames;
    chunk_read_count_ += reads;
    if (lo < chunk_min_)
        chunk_min_ = lo;
    if (hi > chunk_max_)
        chunk_max_ = hi;
    if (chunk_read_size_ < chunksize_)
        return;
    if (chunk_max_ > max_amplitude_)
        max_amplitude_ = chunk_max_;
    appendSample(float(chunk_max_ - chunk_min_));
    chunk_min_ = 1.0;
    chunk_max_ = 0.0;
    chunk_read_size_ = 0;
    chunk_read_count_ = 0;
    elementCount_ = std::min(elementCount_ + 1, buffer_capacity_);
}
