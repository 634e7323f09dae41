#pragma once
// The metering read that the recorder and the player share.

#include "platform/QVAudioQueue.h"

#include <cstdint>
#include <optional>
#include <vector>

// Reads the queue's current per-channel levels into chan_lvls and answers the average levels
// of the channels in channelNumbers, in that order (the second channel first for stereo).
// Without a queue, or when the read fails, the failure goes through checkAudioStatus and
// nothing is answered. Main thread.
std::optional<std::vector<float>> QVAQReadPowerLevels(AudioQueueRef queue, uint32_t requestBytes,
                                                      std::vector<AudioQueueLevelMeterState>& chan_lvls,
                                                      const std::vector<int>& channelNumbers);
