// Tuning an analogue TV capture device (V4L2) to a channel's frequency, for the receiver
// stand-in's device signal source.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The video device that tunes for a VBI device: /dev/vbiN belongs to /dev/videoN.
std::string VideoDeviceForVbi(const std::string& vbi_device);

// Sets the first tuner of `video_device` to `frequency_khz`. False with `error` saying which call
// failed and why.
bool SetTunerFrequency(const std::string& video_device, std::uint32_t frequency_khz,
                       std::string& error);

}  // namespace platform
