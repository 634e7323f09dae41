#pragma once
// The summary used while a recording overwrites audio inside an existing recording: always
// 1024 elements spread evenly over the whole buffer, so that a chunk written anywhere can be
// drawn in place. Built from a dynamic summary's elements, rebuilt from the buffer by
// `regenerate`, and updated stretch by stretch from the recorded chunks.
//
// An element is the largest minus the smallest magnitude of the first-channel samples of the
// frames it covers (the smallest starting at 1.0, the largest at 0.0).
//
// Threads. `updateWithDataChunk` runs on the capture thread, `create` and `generate` on
// background queues, the view reads on the main thread; all of them hold the summary's lock
// while they touch the elements (a full `regenerate` holds it throughout; the view keeps away
// while `isRegenerating` is set). `data`, `elementCount`, `readerPos`, `isRegenerating` and
// `shouldRegenerateWaveform` may be read without the lock; every operation that touches the
// elements takes it itself, so none of those is called while holding it through lock().
// Lock order: this summary's lock before the buffer's and before the source dynamic summary's.

#include "storage/QVAudioBufferInterface.h"
#include "waveform/QVWaveformSummary.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QVDynamicWaveForm;

class QVStaticWaveform final : public QVWaveformSummary {
public:
    static constexpr uint64_t kCapacity = 1024;

    // Summarises the whole buffer before returning; empty when there is no buffer.
    static std::shared_ptr<QVStaticWaveform> create(std::shared_ptr<QVAudioBufferInterface> buffer);
    // Stretches the valid elements of a dynamic summary over the 1024 elements without
    // reading the buffer; empty when there is no source.
    static std::shared_ptr<QVStaticWaveform> create(std::shared_ptr<QVDynamicWaveForm> dynamicWaveform);
    ~QVStaticWaveform() override;
    QVStaticWaveform(const QVStaticWaveform&) = delete;
    QVStaticWaveform& operator=(const QVStaticWaveform&) = delete;

    void lock() override;
    void unlock() override;

    const float* data() const override;
    // Always 1024.
    uint64_t elementCount() const override;
    bool isRegenerating() const override;
    void setIsRegenerating(bool regenerating);
    // Frames the last regenerate read.
    uint64_t readerPos() const override;

    // Runs regenerate when asked to by setShouldRegenerateWaveform(true), else does nothing.
    void generate() override;
    void setShouldRegenerateWaveform(bool regenerate) override;
    bool shouldRegenerateWaveform() const;
    // Rebuilds every element from the buffer: element k covers frames k × f up to (k + 1) × f
    // with f = frames / 1024. A buffer of fewer than 1024 frames gives each element the single
    // frame at its place (frame k × frames / 1024); an empty buffer clears every element.
    void regenerate();
    // Redraws the elements of one stretch, starting at the fraction `position` of the buffer,
    // from `size` interleaved stereo float samples; reads only those samples, never the buffer.
    // Capture thread.
    void updateWithDataChunk(const float* samples, uint64_t size, double position);
    void reset();  // nothing to reset

    // The element at index 1024 × p, truncated; p = 1.0 (and beyond) gives the last element,
    // p below 0 or NaN the first.
    double powerAtPosition(double p) override;
    double maxAmplitude() const override;
    // Same buffer, source and elements; neither flag set.
    std::shared_ptr<QVWaveformSummary> copy() override;

    std::shared_ptr<QVAudioBufferInterface> audioBuffer() const;
    std::shared_ptr<QVDynamicWaveForm> dynamicWaveform() const;

private:
    QVStaticWaveform();
    void rebuildShortBuffer(uint64_t frames);

    std::shared_ptr<QVAudioBufferInterface> audioBuffer_;
    uint32_t bytesPerFrame_ = 0;
    std::unique_ptr<float[]> buffer_;
    uint64_t elementCount_ = 0;
    std::atomic<uint64_t> reader_pos_{0};
    uint64_t buffer_pos_ = 0;
    uint64_t buffer_capacity_ = kCapacity;
    mutable std::mutex bufferLock_;
    std::shared_ptr<QVDynamicWaveForm> dynwaveform_;
    std::atomic<bool> shouldRegenerateWaveform_{false};
    std::atomic<bool> isRegenerating_{false};
};
