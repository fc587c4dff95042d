/*
 * Reads the settings text line by line into a ReceiverSettings and reports the first error with
 * its line number. Ordinary sections go through a table that maps each key to a reader, which
 * checks the value and stores it in its field. The channels sections have free keys, the channel
 * numbers, and fill a plan of channels instead. Work is done on a copy that replaces the caller's
 * settings only when the whole text was accepted. Readers and helpers signal success with an empty
 * reason, so a new one must never fail with an empty text.
 */
#include "sim/receiver/receiver_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

namespace lvsim {
namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 0x7F may be.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Carriage returns count as blanks, so files with "\r\n" line ends parse alike. The result is a
// view into the argument and lives no longer than its text.
std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// A whole decimal or 0x-hexadecimal integer within [minimum, maximum].
std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t minimum,
                                         std::int64_t maximum) {
  bool negative = false;
  // The sign comes off before the base is chosen, so "-0x10" reads as -16.
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short for the prefix, is read as decimal, stops at the x and is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // All of the text must be consumed: "12ms" is refused, and so are "+5" and a lone "-".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The cap keeps the conversion to a signed value and its negation in range. It lies above the
  // largest maximum passed in this file, UINT32_MAX; a reader that needs more than 2^40 must raise
  // it.
  if (magnitude > (std::uint64_t{1} << 40)) return std::nullopt;
  std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (value < minimum || value > maximum) return std::nullopt;
  return value;
}

std::optional<double> ParseReal(std::string_view text) {
  // strtod needs a terminated string, which a view does not promise. It also accepts "nan" and
  // "inf", so the caller has to check the range.
  std::string copy(text);
  if (copy.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

// A key's reader: empty text when the value was taken, else the reason it was not.
using ValueReader = std::function<std::string(std::string_view value, ReceiverSettings& s)>;

// Binds a field and its bounds into a reader. The bounds must fit the field's type, since the cast
// after the check would silently change a larger number. A refused value leaves the field as it
// was.
template <class Field>
ValueReader Integer(Field ReceiverSettings::*field, std::int64_t minimum, std::int64_t maximum) {
  return [=](std::string_view value, ReceiverSettings& s) -> std::string {
    auto number = ParseInteger(value, minimum, maximum);
    if (!number) {
      return "expected a whole number from " + std::to_string(minimum) + " to " +
             std::to_string(maximum) + ", found \"" + std::string(value) + "\"";
    }
    s.*field = static_cast<Field>(*number);
    return {};
  };
}

// Takes exactly "0" or "1"; "true" and "01" are refused.
ValueReader Flag(bool ReceiverSettings::*field) {
  return [=](std::string_view value, ReceiverSettings& s) -> std::string {
    if (value == "0" || value == "1") {
      s.*field = value == "1";
      return {};
    }
    return "expected 0 or 1, found \"" + std::string(value) + "\"";
  };
}

// One day: 24 * 60 * 60 * 1000 milliseconds.
constexpr std::int64_t kMaxMs = 86'400'000;

// The parser lowers section and key names before it looks them up, so an entry spelled with a
// capital would never be found. The channels sections are absent because the parser handles them
// before it consults this table. The table is built on first use and kept until the process ends.
const std::map<std::string, std::map<std::string, ValueReader>>& KeyTable() {
  static const auto* table = new std::map<std::string, std::map<std::string, ValueReader>>{
      {"receiver",
       {
           {"exitbeforelistening",
            [](std::string_view value, ReceiverSettings& s) -> std::string {
              auto number = ParseInteger(value, 0, 255);
              if (!number)
                return "expected an exit code from 0 to 255, found \"" + std::string(value) + "\"";
              // Storing even 0 engages the optional, which is how main tells an exit code of 0
              // from no setting.
              s.exit_before_listening = static_cast<int>(*number);
              return {};
            }},
           {"listendelayms", Integer(&ReceiverSettings::listen_delay_ms, 0, kMaxMs)},
           {"tcpport", Integer(&ReceiverSettings::tcp_port, 0, 65535)},
           {"refuseclosecount", Integer(&ReceiverSettings::refuse_close_count, 0, 1000000)},
           {"refuseclosestatus",
            Integer(&ReceiverSettings::refuse_close_status, INT32_MIN, UINT32_MAX)},
           {"closedelayms", Integer(&ReceiverSettings::close_delay_ms, 0, kMaxMs)},
           {"notready", Flag(&ReceiverSettings::not_ready)},
           {"readyanswer", Integer(&ReceiverSettings::ready_answer, INT32_MIN, INT32_MAX)},
           {"signallost", Flag(&ReceiverSettings::signal_lost)},
           {"signallostafterms", Integer(&ReceiverSettings::signal_lost_after_ms, 0, kMaxMs)},
       }},
      {"scan",
       {
           {"channelms", Integer(&ReceiverSettings::channel_ms, 0, kMaxMs)},
           {"autoscan", Flag(&ReceiverSettings::auto_scan)},
           {"autoscandelayms", Integer(&ReceiverSettings::auto_scan_delay_ms, 0, kMaxMs)},
           {"failatchannel", Integer(&ReceiverSettings::fail_at_channel, -1, 65535)},
           {"refusestart", Flag(&ReceiverSettings::refuse_start)},
       }},
      {"disk",
       {
           {"pollms", Integer(&ReceiverSettings::disk_poll_ms, 1, kMaxMs)},
           {"mindiskspacemb", Integer(&ReceiverSettings::min_disk_space_mb, 0, INT32_MAX)},
       }},
      {"counters",
       {
           {"updatems", Integer(&ReceiverSettings::counter_update_ms, 1, kMaxMs)},
           {"streambytesperupdate",
            Integer(&ReceiverSettings::stream_bytes_per_update, 0, 100'000'000)},
           {"filesreceivedperupdate",
            Integer(&ReceiverSettings::files_received_per_update, 0, 1'000'000)},
           {"fileslostperupdate", Integer(&ReceiverSettings::files_lost_per_update, 0, 1'000'000)},
           {"biterrorrate",
            [](std::string_view value, ReceiverSettings& s) -> std::string {
              auto rate = ParseReal(value);
              // Written as a negated range so that NaN, for which every comparison is false, is
              // refused too.
              if (!rate || !(*rate >= 0.0 && *rate <= 1.0)) {
                return "expected a bit error rate from 0 to 1, found \"" + std::string(value) +
                       "\"";
              }
              s.bit_error_rate = *rate;
              return {};
            }},
       }},
  };
  return *table;
}

// One more kilohertz would be 4,294,968,000 Hz, past the 32-bit maximum of 4,294,967,295.
constexpr std::int64_t kMaxFrequencyKhz = 4'294'967;  // in hertz, still 32 bits

// "recording <path>" or "device <vbi device> <frequency kHz>": the signal is set and the text
// is empty, or the text says what is wrong; nothing when the value names no signal. A keyword
// stands where an acronym would: "recording" is longer than any, and a made-up broadcaster can
// therefore not be called "device".
std::optional<std::string> ReadChannelSignal(const std::vector<std::string>& fields,
                                             std::string_view value, PlannedChannel* entry) {
  if (fields.empty()) return std::nullopt;
  const std::string keyword = Lower(fields[0]);
  if (keyword == "recording") {
    // The path is cut from the value itself, not from the split fields, so blanks inside it
    // survive. This relies on the value being trimmed, with the keyword at its very start.
    std::string_view path = Trim(value.substr(fields[0].size()));
    if (path.empty()) return "expected \"recording <path>\", found \"" + std::string(value) + "\"";
    entry->signal = ChannelSignal{ChannelSignal::Kind::kRecording, std::string(path), 0};
    return std::string();
  }
  if (keyword == "device") {
    // Unlike a recording's path, the device name cannot hold a blank: it would count as a further
    // field.
    if (fields.size() != 3) {
      return "expected \"device <vbi device> <frequency kHz>\", found \"" + std::string(value) +
             "\"";
    }
    auto frequency = ParseInteger(fields[2], 1, kMaxFrequencyKhz);
    if (!frequency) {
      return "expected a frequency from 1 to " + std::to_string(kMaxFrequencyKhz) +
             " kHz, found \"" + fields[2] + "\"";
    }
    entry->signal = ChannelSignal{ChannelSignal::Kind::kDevice, fields[1],
                                  static_cast<std::uint32_t>(*frequency)};
    return std::string();
  }
  return std::nullopt;
}

// "<channel> = <acronym> <id> [<quality>]", or a signal as ReadChannelSignal reads it.
std::string ReadChannel(std::string_view key, std::string_view value, PlannedChannels& plan) {
  // The channel is kept as a number, so "7", "07" and "0x7" name the same one and count as
  // duplicates.
  auto channel = ParseInteger(key, 0, 65535);
  if (!channel) return "expected a channel from 0 to 65535, found \"" + std::string(key) + "\"";
  std::istringstream words{std::string(value)};
  std::vector<std::string> fields;
  for (std::string word; words >> word;) fields.push_back(word);
  PlannedChannel broadcaster;
  // Three outcomes: an empty reason means a signal was read and the acronym form is skipped, a
  // filled one is an error, and no reason at all leaves the value to the acronym form.
  if (auto reason = ReadChannelSignal(fields, value, &broadcaster)) {
    if (!reason->empty()) return *reason;
  } else {
    if (fields.size() < 2 || fields.size() > 3) {
      return "expected \"<acronym> <broadcaster id> [<quality>]\", \"recording <path>\" or "
             "\"device <vbi device> <frequency kHz>\", found \"" +
             std::string(value) + "\"";
    }
    broadcaster.acronym = fields[0];
    // The table's acronym column is 8 wide, so 7 characters still leave a blank as padding.
    if (broadcaster.acronym.size() > 7) {
      return "the acronym \"" + broadcaster.acronym + "\" is longer than 7 characters";
    }
    auto id = ParseInteger(fields[1], 0, 65535);
    if (!id) return "expected a broadcaster id from 0 to 65535, found \"" + fields[1] + "\"";
    broadcaster.broadcaster_id = static_cast<std::uint16_t>(*id);
    // Without a third field the quality keeps the default of PlannedChannel.
    if (fields.size() == 3) {
      auto quality = ParseInteger(fields[2], 1, 100);
      if (!quality) return "expected a quality from 1 to 100, found \"" + fields[2] + "\"";
      broadcaster.quality = static_cast<int>(*quality);
    }
  }
  // emplace does not overwrite, so the first entry stays and the second is reported, also when the
  // section was reopened in between.
  if (!plan.emplace(static_cast<std::uint16_t>(*channel), broadcaster).second) {
    return "channel " + std::to_string(*channel) + " is given twice";
  }
  return {};
}

// The signal source of a "[Channels <source>]" section name, lowered; nothing for another name.
std::optional<std::uint16_t> SourceOfChannelsSection(std::string_view section) {
  constexpr std::string_view kPrefix = "channels";
  // The length is tested first because the character after the prefix is read next. "channels 3"
  // gives 3, while "channels3" gives nothing and ends up as an unknown section.
  if (section.size() <= kPrefix.size() || section.substr(0, kPrefix.size()) != kPrefix ||
      (section[kPrefix.size()] != ' ' && section[kPrefix.size()] != '\t')) {
    return std::nullopt;
  }
  auto source = ParseInteger(Trim(section.substr(kPrefix.size())), 0, 65535);
  if (!source) return std::nullopt;
  return static_cast<std::uint16_t>(*source);
}

}  // namespace

// A source's own plan replaces the general one entirely; the two are not merged. A source whose
// section is present but empty therefore has no channels at all. The reference points into these
// settings and is valid only while they live and the plan stays in the map.
const PlannedChannels& ReceiverSettings::ChannelPlan(std::optional<std::uint16_t> source) const {
  if (source) {
    if (auto own = source_channels.find(*source); own != source_channels.end()) return own->second;
  }
  return channels;
}

bool ParseReceiverSettings(std::string_view text, ReceiverSettings* settings,
                           SettingsError* error) {
  // Starts from the caller's values, so keys the text does not mention keep them, and a failure
  // leaves *settings untouched.
  ReceiverSettings result = *settings;
  std::string section;
  std::set<std::string> seen;  // "section.key"
  bool channels_seen = false;
  PlannedChannels* plan = nullptr;  // in a channels section
  int line_number = 0;
  // Returns false so that an error can be recorded and returned in one statement. It reads
  // line_number at the time of the call.
  auto fail = [&](std::string reason) {
    error->line = line_number;
    error->reason = std::move(reason);
    return false;
  };
  while (!text.empty()) {
    ++line_number;
    std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // A last line without a newline is taken whole, and the emptied text then ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::string_view line = Trim(raw);
    // Comment signs count only at the start of a line; later in a line they belong to the value.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // This also refuses a lone "[", so the line has at least two characters when the brackets
      // are cut off below.
      if (line.back() != ']') return fail("a section name must end with ']'");
      section = Lower(Trim(line.substr(1, line.size() - 2)));
      // Without this reset, the keys of an ordinary section that follows a channels section would
      // be read as channel numbers.
      plan = nullptr;
      if (section == "channels") {
        // The first [Channels] drops the plan the caller came with, even if the section is empty;
        // a later one adds to what the first gave.
        if (!channels_seen) result.channels.clear();
        channels_seen = true;
        plan = &result.channels;
      } else if (auto source = SourceOfChannelsSection(section)) {
        // A section given twice goes on with the same plan, as [Channels] does.
        plan = &result.source_channels[*source];
      } else if (!KeyTable().contains(section)) {
        return fail("unknown section [" + std::string(line.substr(1, line.size() - 2)) + "]");
      }
      continue;
    }
    // Splits at the first equals sign, so a recording's path may contain others.
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return fail("expected \"key = value\", a [section], a comment or a blank line");
    }
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    if (key.empty()) return fail("a key name is missing before '='");
    if (section.empty()) return fail("\"" + std::string(key) + "\" stands before any [section]");
    std::string reason;
    if (plan != nullptr) {
      reason = ReadChannel(key, value, *plan);
    } else {
      // The lookup cannot fail: without a plan, a non-empty section name has passed the check
      // against the table at its header.
      const auto& keys = KeyTable().at(section);
      auto it = keys.find(Lower(key));
      if (it == keys.end()) {
        return fail("unknown key \"" + std::string(key) + "\" in [" + section + "]");
      }
      // The set outlives the section, so a key repeated after the section is reopened is refused
      // as well. Upper and lower case make no difference.
      if (!seen.insert(section + "." + it->first).second) {
        return fail("\"" + std::string(key) + "\" is given twice in [" + section + "]");
      }
      reason = it->second(value, result);
    }
    if (!reason.empty()) return fail(std::string(key) + ": " + reason);
  }
  *settings = std::move(result);
  return true;
}

// A missing file is no error: the settings stay as the caller passed them.
bool LoadReceiverSettings(const std::string& path, ReceiverSettings* settings,
                          SettingsError* error) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return true;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error->line = 0;
    error->reason = "the file cannot be read";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return ParseReceiverSettings(text.str(), settings, error);
}

}  // namespace lvsim
