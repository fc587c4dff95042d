// Tuning a capture device: which video device belongs to a VBI device, and what a tuning that
// cannot be done reports (no hardware here: a missing device, and a device that is no tuner).
#include "platform/tuner/tuner.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(TunerTest, TheVideoDeviceOfAVbiDevice) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/vbi0", "/dev/video0"},
      {"/dev/vbi12", "/dev/video12"},
      {"/dev/v4l/vbi1", "/dev/v4l/video1"},
      {"/dev/video3", "/dev/video3"},  // no "vbi" in it: itself
  };
  for (const auto& [vbi, video] : cases) EXPECT_EQ(platform::VideoDeviceForVbi(vbi), video);
}

TEST(TunerTest, AMissingDeviceIsReportedWithItsName) {
  const std::string device = lvtest::ScratchDir() + "/video9";
  std::string error;
  EXPECT_FALSE(platform::SetTunerFrequency(device, 479250, error));
  EXPECT_NE(error.find("cannot open the video device " + device), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(TunerTest, ADeviceWithoutATunerIsReported) {
  std::string error;
  EXPECT_FALSE(platform::SetTunerFrequency("/dev/null", 479250, error));
  EXPECT_NE(error.find("no tuner on /dev/null"), std::string::npos) << error;
}

}  // namespace
