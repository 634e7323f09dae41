#pragma once
// What the recorder window and the waveform view need of a waveform summary, whichever kind
// it is (dynamic: grows with the recording; static: 1024 elements over the whole buffer).
// Code that depends on the kind asks with std::dynamic_pointer_cast. Which thread may call
// what is each kind's rule (QVDynamicWaveForm.h, QVStaticWaveform.h); the index helper below
// is any thread's.

#include <cstdint>
#include <memory>

class QVWaveformSummary {
public:
    virtual ~QVWaveformSummary() = default;

    // The summary's own lock; always taken before a buffer's lock.
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // The element array (read under the lock) and the number of valid elements in it.
    virtual const float* data() const = 0;
    virtual uint64_t elementCount() const = 0;
    // True while another thread rebuilds the summary.
    virtual bool isRegenerating() const = 0;
    // Frames read from the buffer so far.
    virtual uint64_t readerPos() const = 0;
    // One generating pass (background queue).
    virtual void generate() = 0;
    virtual void setShouldRegenerateWaveform(bool regenerate) = 0;
    // The element at the fraction p of the recording.
    virtual double powerAtPosition(double p) = 0;
    // The value that the view scales elements by.
    virtual double maxAmplitude() const = 0;
    virtual std::shared_ptr<QVWaveformSummary> copy() = 0;
    // The buffer is (again) in the state this summary's elements were read from, as after the
    // undo or redo that brings back the state it was kept for: its passes may read on. Main
    // thread, right after the change. A kind that does not follow the buffer's edits ignores it.
    virtual void attachToBufferState() {}
};

// The index of the element at the fraction p of a summary of n elements (n > 0): n × p
// truncated; p = 1.0 and beyond give the last element, p at or below 0 and NaN the first.
inline uint64_t QVWaveformElementIndex(double p, uint64_t n)
{
    const double x = double(n) * p;
    if (x >= double(n))
        return n - 1;
    if (x > 0.0)
        return uint64_t(x);
    return 0;
}
