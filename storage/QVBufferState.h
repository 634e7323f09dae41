#pragma once
// A saved state of a block buffer: its own copy of a block list and the fill size that went
// with it. Immutable once made; the blocks are copies, so later edits of the live list never
// reach a saved state. Any thread.

#include "storage/QVBlock.h"

#include <cstdint>
#include <memory>
#include <vector>

class QVBufferState {
public:
    QVBufferState(const std::vector<QVBlock>& blocklist, uint64_t bufferFillSize)
        : blocklist_(blocklist.begin(), blocklist.end()), bufferFillSize_(bufferFillSize)
    {
    }

    static std::shared_ptr<const QVBufferState> create(const std::vector<QVBlock>& blocklist, uint64_t bufferFillSize)
    {
        return std::make_shared<const QVBufferState>(blocklist, bufferFillSize);
    }

    const std::vector<QVBlock>& blocklist() const { return blocklist_; }
    uint64_t bufferFillSize() const { return bufferFillSize_; }

private:
    const std::vector<QVBlock> blocklist_;
    const uint64_t bufferFillSize_;
};
