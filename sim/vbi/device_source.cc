/*
 * Reads live VBI frames from a V4L2 device through libzvbi. OpenDevice opens the capture, hands it
 * to a DeviceSource and only then tunes, so a source comes back only when both steps worked. Each
 * ReadFrame takes the sampling parameters from the capture, sizes the buffer to them and waits a
 * bounded time for one raw frame.
 */
#include <libzvbi.h>

#include <cstdlib>
#include <ctime>

#include "platform/tuner/tuner.h"
#include "sim/vbi/signal_decoder.h"
#include "sim/vbi/zvbi_sampling.h"

namespace lvsim::vbi {
namespace {

constexpr int kCaptureBuffers = 5;
// A read waits for the next frame this long: a few frame periods, so that a signal that stops
// is told apart from one that is slow.
constexpr long kReadTimeoutUs = 4 * kFramePeriod.count();

class DeviceSource final : public SignalSource {
 public:
  DeviceSource(vbi_capture* capture, std::string description)
      : capture_(capture), description_(std::move(description)) {}
  ~DeviceSource() override { vbi_capture_delete(capture_); }

  std::string Describe() const override { return description_; }
  bool Live() const override { return true; }

  bool ReadFrame(Frame& frame, std::string& error) override {
    const vbi_raw_decoder* parameters = vbi_capture_parameters(capture_);
    if (parameters == nullptr) {
      error = description_ + ": the device gives no sampling parameters";
      return false;
    }
    frame.sampling = FromZvbiSampling(*parameters);
    frame.sliced.clear();
    // The read below is told no buffer size, so the buffer must already have room for a whole
    // frame of these parameters.
    frame.samples.resize(frame.sampling.FrameBytes());
    double timestamp = 0;
    // The whole wait goes into the microseconds part, so kReadTimeoutUs has to stay below one
    // second.
    timeval timeout{0, kReadTimeoutUs};
    const int result = vbi_capture_read_raw(capture_, frame.samples.data(), &timestamp, &timeout);
    if (result > 0) return true;
    // Zero means that the wait ran out; a negative result is a failed read.
    error = description_ + (result == 0 ? ": no frame (no signal)" : ": capture failed");
    return false;
  }

 private:
  vbi_capture* capture_;
  std::string description_;
};

}  // namespace

std::unique_ptr<SignalSource> OpenDevice(const std::string& vbi_device, std::uint32_t frequency_khz,
                                         std::string& error) {
  const std::string description =
      "device " + vbi_device + " at " + std::to_string(frequency_khz) + " kHz";
  unsigned services = VBI_SLICED_TELETEXT_B_625;
  char* reason = nullptr;
  vbi_capture* capture =
      vbi_capture_v4l2_new(vbi_device.c_str(), kCaptureBuffers, &services, 0, &reason, false);
  if (capture == nullptr) {
    error = description + ": cannot be opened: " + (reason ? reason : "libzvbi gives no reason");
    std::free(reason);
    return nullptr;
  }
  std::free(reason);
  auto source = std::make_unique<DeviceSource>(capture, description);
  std::string tuner_error;
  if (!platform::SetTunerFrequency(platform::VideoDeviceForVbi(vbi_device), frequency_khz,
                                   tuner_error)) {
    // The source already owns the capture, so leaving here also closes the device.
    error = description + ": " + tuner_error;
    return nullptr;
  }
  return source;
}

}  // namespace lvsim::vbi
