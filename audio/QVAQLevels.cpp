/*
 * Reads a queue's level meters into the caller's array and picks out the averages in the caller's
 * channel order. The array is zeroed first, so a failed read leaves zeros there, not the levels of
 * the read before.
 */
#include "audio/QVAQLevels.h"

#include "audio/checkAudioStatus.h"

#include <cstring>

std::optional<std::vector<float>> QVAQReadPowerLevels(AudioQueueRef queue, uint32_t requestBytes,
                                                      std::vector<AudioQueueLevelMeterState>& chan_lvls,
                                                      const std::vector<int>& channelNumbers)
{
    std::memset(chan_lvls.data(), 0, chan_lvls.size() * sizeof(AudioQueueLevelMeterState));
    std::vector<AudioQueueLevelMeterState> levels(requestBytes / sizeof(AudioQueueLevelMeterState) + 1);
    uint32_t size = requestBytes;
    if (!checkAudioStatus(queue ? AudioQueueGetProperty(queue, kAudioQueueProperty_CurrentLevelMeter, levels.data(), &size)
                                : kAudioQueueErr_InvalidParameter,
                          "kAudioQueueProperty_CurrentLevelMeterDB"))
        return std::nullopt;
    // The property call has set size to the bytes it delivered; channels beyond them keep their
    // zeros.
    const size_t got = size / sizeof(AudioQueueLevelMeterState);
    for (size_t c = 0; c < chan_lvls.size() && c < got; ++c)
        chan_lvls[c] = levels[c];
    std::vector<float> result;
    for (const int c : channelNumbers) {
        // One bad number refuses the whole answer. With {1, 0} two meters pass, but a single meter
        // fails at channel 1.
        if (c < 0 || static_cast<size_t>(c) >= channelNumbers.size() || c > 127 ||
            static_cast<size_t>(c) >= chan_lvls.size())
            return std::nullopt;
        result.push_back(chan_lvls[c].mAveragePower);
    }
    return result;
}
