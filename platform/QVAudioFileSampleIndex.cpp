#include "platform/QVAudioFileSampleIndex.h"

#include "platform/QVAudioFileIO.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Packets are read from the file in windows of this many bytes (an MP4 file keeps a chunk's
// packets together): a read of the disk every hundred packets or so, not one a packet.
constexpr size_t kWindowBytes = 1 << 16;

}  // namespace

QVSampleIndex::~QVSampleIndex()
{
    avcodec_parameters_free(&par_);
}

std::shared_ptr<const QVSampleIndex> QVSampleIndex::copy(AVStream& stream)
{
    const int count = avformat_index_get_entries_count(&stream);
    if (count <= 0 || stream.duration == AV_NOPTS_VALUE || stream.duration <= 0)
        return nullptr;
    std::shared_ptr<QVSampleIndex> index(new (std::nothrow) QVSampleIndex);
    if (!index)
        return nullptr;
    index->par_ = avcodec_parameters_alloc();
    if (!index->par_ || avcodec_parameters_copy(index->par_, stream.codecpar) < 0)
        return nullptr;
    index->timeBase_ = stream.time_base;
    try {
        index->entries_.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    int64_t last = INT64_MIN;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(&stream, i);
        // In order of time and whole: anything else is no sample table to read spans from.
        if (!e || e->timestamp <= last || e->size <= 0 || e->pos < 0)
            return nullptr;
        last = e->timestamp;
        index->entries_.push_back(Entry{e->pos, e->timestamp, e->size, (e->flags & AVINDEX_DISCARD_FRAME) != 0});
    }
    const int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
    index->end_ = start + stream.duration;
    // A stream whose index ends well before its stated end lists only what has been read of it.
    const int64_t lastDuration = index->entries_.size() > 1 ? last - index->entries_[index->entries_.size() - 2].pts : 0;
    if (last + 2 * std::max<int64_t>(lastDuration, 1) < index->end_)
        return nullptr;
    return index;
}

size_t QVSampleIndex::firstEndingAfter(int64_t pts) const
{
    // An entry ends where the next one starts.
    const auto next = std::upper_bound(entries_.begin(), entries_.end(), pts,
                                       [](int64_t t, const Entry& e) { return t < e.pts; });
    return next == entries_.begin() ? 0 : static_cast<size_t>(next - entries_.begin()) - 1;
}

bool QVReadIndexedPacket(const QVSampleIndex& index, size_t i, const QVAudioFileIO& io, int streamIndex,
                         std::vector<uint8_t>& window, int64_t& windowPos, AVPacket* packet)
{
    const QVSampleIndex::Entry& e = index.entries()[i];
    const auto size = static_cast<size_t>(e.size);
    if (windowPos < 0 || e.pos < windowPos || e.pos + e.size > windowPos + static_cast<int64_t>(window.size())) {
        window.resize(std::max(kWindowBytes, size));
        const size_t got = io.readAt(static_cast<uint64_t>(e.pos), window.data(), window.size());
        window.resize(got);
        windowPos = e.pos;
        if (got < size)
            return false;
    }
    if (av_new_packet(packet, e.size) < 0)
        return false;
    std::memcpy(packet->data, window.data() + (e.pos - windowPos), size);
    packet->pts = packet->dts = e.pts;
    packet->duration = (i + 1 < index.entries().size() ? index.entries()[i + 1].pts : index.end()) - e.pts;
    packet->stream_index = streamIndex;
    packet->pos = e.pos;
    packet->flags = AV_PKT_FLAG_KEY | (e.discard ? AV_PKT_FLAG_DISCARD : 0);
    return true;
}
