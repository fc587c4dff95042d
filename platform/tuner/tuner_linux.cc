/*
 * Tunes through V4L2 ioctls on a descriptor held for one call. The tuner is queried before the
 * frequency is set, because its capability flags decide the unit.
 */
#include "platform/tuner/tuner.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Reads errno, so call it before anything else can change that.
std::string Failure(const std::string& what, const std::string& device) {
  return what + " " + device + ": " + std::strerror(errno);
}

}  // namespace

std::string VideoDeviceForVbi(const std::string& vbi_device) {
  // Replaces the last "vbi": /dev/vbi0 gives /dev/video0, and a path without one comes back
  // unchanged.
  const std::string::size_type at = vbi_device.rfind("vbi");
  if (at == std::string::npos) return vbi_device;
  return vbi_device.substr(0, at) + "video" + vbi_device.substr(at + 3);
}

bool SetTunerFrequency(const std::string& video_device, std::uint32_t frequency_khz,
                       std::string& error) {
  const int fd = open(video_device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = Failure("cannot open the video device", video_device);
    return false;
  }
  v4l2_tuner tuner{};
  tuner.index = 0;
  bool ok = ioctl(fd, VIDIOC_G_TUNER, &tuner) == 0;
  if (!ok) {
    error = Failure("no tuner on", video_device);
  } else {
    // V4L2 counts in 62.5 kHz steps, or 62.5 Hz steps on a tuner that says so.
    const std::uint64_t hertz = std::uint64_t{frequency_khz} * 1000;
    v4l2_frequency frequency{};
    frequency.tuner = 0;
    frequency.type = V4L2_TUNER_ANALOG_TV;
    // 471250 kHz gives 7540 steps of 62.5 kHz, or 7540000 of 62.5 Hz.
    frequency.frequency = static_cast<std::uint32_t>(
        (tuner.capability & V4L2_TUNER_CAP_LOW) ? hertz * 2 / 125 : hertz * 2 / 125000);
    ok = ioctl(fd, VIDIOC_S_FREQUENCY, &frequency) == 0;
    if (!ok) error = Failure("cannot set the frequency of", video_device);
  }
  // A close error is reported only if the ioctls succeeded, so the first failure keeps its text.
  if (close(fd) != 0 && ok) {
    error = Failure("closing", video_device);
    ok = false;
  }
  return ok;
}

}  // namespace platform
