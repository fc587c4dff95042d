// The stand-in's settings file: a strict reading, so that a mistake in a test's settings shows as
// a refusal naming its line instead of a receiver that quietly behaves otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lvsim {

// A signal that a channel of the plan carries: what the receiver finds there is what it decodes.
struct ChannelSignal {
  enum class Kind { kRecording, kDevice };
  Kind kind = Kind::kRecording;
  // The recording (relative to the installation directory, which is the receiver's current
  // directory, or absolute), or the VBI device.
  std::string path;
  std::uint32_t frequency_khz = 0;  // the tuner's frequency, for a device
};

struct ChannelBroadcaster {
  std::string acronym;  // 1 to 7 characters
  std::uint16_t broadcaster_id = 0;
  int quality = 50;  // 1 to 100
};

// A line of the channel plan: a made-up broadcaster, or a signal (and then the made-up figures
// are not used).
struct PlannedChannel : ChannelBroadcaster {
  PlannedChannel() = default;
  PlannedChannel(ChannelBroadcaster made_up) : ChannelBroadcaster(std::move(made_up)) {}
  explicit PlannedChannel(ChannelSignal carried) : signal(std::move(carried)) {}
  std::optional<ChannelSignal> signal;
};
using PlannedChannels = std::map<std::uint16_t, PlannedChannel>;

struct ReceiverSettings {
  // [Receiver]
  std::optional<int> exit_before_listening;
  std::uint32_t listen_delay_ms = 0;
  std::uint16_t tcp_port = 0;
  std::uint32_t refuse_close_count = 0;
  std::int32_t refuse_close_status = 0x6000568b;
  std::uint32_t close_delay_ms = 0;
  bool not_ready = false;
  std::int32_t ready_answer = 1;  // what QueryReady answers once up, unless not_ready
  bool signal_lost = false;
  std::uint32_t signal_lost_after_ms = 2000;
  // [Scan]
  std::uint32_t channel_ms = 100;
  bool auto_scan = true;
  std::uint32_t auto_scan_delay_ms = 2000;
  std::int32_t fail_at_channel = -1;
  bool refuse_start = false;
  // [Channels], by channel: the plan of every signal source without one of its own
  PlannedChannels channels{{5, ChannelBroadcaster{"LVXA", 100, 90}},
                           {33, ChannelBroadcaster{"LVXB", 200, 70}}};
  // [Channels <source>]: the plan while icastdcd.ini names that signal source
  std::map<std::uint16_t, PlannedChannels> source_channels;

  // The plan of signal source `source` (none: the file names no source).
  const PlannedChannels& ChannelPlan(std::optional<std::uint16_t> source) const;
  // [Disk]
  std::uint32_t disk_poll_ms = 1000;
  std::uint32_t min_disk_space_mb = 10;
  // [Counters]
  std::uint32_t counter_update_ms = 1000;
  std::uint32_t stream_bytes_per_update = 40300;
  std::uint32_t files_received_per_update = 1;
  std::uint32_t files_lost_per_update = 0;
  double bit_error_rate = 0.00025;
};

struct SettingsError {
  int line = 0;  // 0: the file as a whole
  std::string reason;
};

// Reads settings text over the defaults. False with the first fault found.
bool ParseReceiverSettings(std::string_view text, ReceiverSettings* settings, SettingsError* error);

// Reads the file; a missing file gives the defaults, an unreadable one is an error.
bool LoadReceiverSettings(const std::string& path, ReceiverSettings* settings,
                          SettingsError* error);

}  // namespace lvsim
