#pragma once
// Shared bits of the recorder and player tests.

#include "storage/QVAudioBufferInterface.h"

#include <mutex>
#include <vector>

// Notes every write the buffer reports.
class WriteLog : public QVAudioBufferDelegate {
public:
    struct Write {
        uint64_t offset;
        uint32_t size;
    };
    void audioBufferDidWriteData(const void*, uint64_t offset, uint32_t size) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.push_back({offset, size});
    }
    std::vector<Write> writes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Write> writes_;
};
