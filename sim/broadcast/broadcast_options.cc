/*
 * Turns the command line of lumivox-broadcast into a BroadcastOptions, or into a message about the
 * first problem found. ParseOptions walks the arguments once, splits off or fetches each value and
 * hands it to a handler from a table keyed by option name; the handlers check and store it and
 * note which required options were seen. Whole numbers pass through ParseUnsigned and a shared
 * range check. Rules that involve more than one option are tested after the walk, so the order of
 * the arguments does not matter to them.
 */
#include "sim/broadcast/broadcast_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

#include "sim/vbi/data_service.h"

namespace lvsim::broadcast {

// The ranges are enforced in ParseOptions and the defaults, in parentheses, come from
// BroadcastOptions, so a change to either needs the same change in this text.
const char kUsage[] =
    "Usage: lumivox-broadcast --output FILE --seconds N --acronym TEXT --network-id ID\n"
    "         [--files DIR] [--stream-bytes-per-second B] [--bit-error-rate R]\n"
    "         [--noise AMPLITUDE] [--format raw|ts] [--realtime] [--repetitions N] [--seed N]\n"
    "Writes N seconds of a teletext signal (25 frames a second) that carries packet 8/30 with\n"
    "the network id and, on independent data lines, the data service: the service header, the\n"
    "files of DIR on a carousel and a stream of bytes (docs/broadcast.md).\n"
    "\n"
    "  --output FILE                the recording to write (a pipe with --realtime)\n"
    "  --seconds N                  its length, 1 or more\n"
    "  --acronym TEXT               the service's acronym, 1 to 7 printable characters;\n"
    "                               '' sends packet 8/30 alone (no data service)\n"
    "  --network-id ID              the 16-bit CNI, decimal or 0x hexadecimal\n"
    "  --files DIR                  the regular files of DIR, in name order, on the carousel;\n"
    "                               without it only the network id and service header go out\n"
    "  --stream-bytes-per-second B  the stream service's rate, 0 to 12000 (0)\n"
    "  --bit-error-rate R           flip each coded bit with probability R, 0 to 0.5 (0)\n"
    "  --noise AMPLITUDE            add libzvbi's noise of this amplitude, 0 to 255 (0; raw only)\n"
    "  --format raw|ts              our raw container, or a DVB transport stream (raw)\n"
    "  --realtime                   write the frames at 25 a second\n"
    "  --repetitions N              times each file goes out in a row, 1 to 100 (3)\n"
    "  --seed N                     seed of the bit errors and the noise (1)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0; 1 when a file cannot be read or the recording written; 2 on bad options.\n";

namespace {

constexpr std::uint32_t kMaxStreamBytesPerSecond = 12000;

// Reads the whole of text as decimal, or as hexadecimal after 0x, a prefix from_chars does not
// know and that is removed first. Signs and blanks are refused, and so is a value beyond 64 bits.
// "0x2F" gives 47 and "010" gives 10, while "0x" and "12a" fail. value may have been written even
// when the result is false.
bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  int base = 10;
  std::string_view digits = text;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return false;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  return error == std::errc() && end == digits.data() + digits.size() && value <= max;
}

}  // namespace

std::optional<BroadcastOptions> ParseOptions(const std::vector<std::string>& arguments,
                                             std::string& error) {
  BroadcastOptions options;
  bool have_output = false, have_seconds = false, have_acronym = false, have_network_id = false;
  // max has to fit the type of target, as 0xFFFF does for the 16-bit network_id; otherwise the
  // cast would drop high bits silently.
  const auto number = [&error](const std::string& option, const std::string& text,
                               std::uint64_t min, std::uint64_t max, auto& target) {
    std::uint64_t value = 0;
    if (!ParseUnsigned(text, max, value) || value < min) {
      error = option + " wants a whole number from " + std::to_string(min) + " to " +
              std::to_string(max) + ", not '" + text + "'";
      return false;
    }
    target = static_cast<std::remove_reference_t<decltype(target)>>(value);
    return true;
  };
  using Handler = std::function<bool(const std::string&)>;
  // The handlers capture local variables by reference, so the table must not outlive this call.
  // One that returns false must have set error, as the loop then returns at once. A repeated
  // option overwrites the earlier value.
  const std::map<std::string, Handler> with_value{
      {"--output",
       [&](const std::string& v) {
         options.output = v;
         have_output = !v.empty();
         if (!have_output) error = "--output wants a file name";
         return have_output;
       }},
      {"--seconds",
       [&](const std::string& v) {
         return have_seconds = number("--seconds", v, 1, 24 * 3600, options.seconds);
       }},
      {"--acronym",
       [&](const std::string& v) {
         // An empty acronym is a choice of its own and counts as given; have_acronym tells it from
         // an option left out.
         if (!v.empty() && !vbi::IsValidAcronym(v)) {
           error = "--acronym wants 1 to 7 printable ASCII characters (or ''), not '" + v + "'";
           return false;
         }
         options.acronym = v;
         return have_acronym = true;
       }},
      {"--network-id",
       [&](const std::string& v) {
         return have_network_id = number("--network-id", v, 0, 0xFFFF, options.network_id);
       }},
      {"--files",
       [&](const std::string& v) {
         // The directory is not looked at here; ReadFiles does that later, so a bad one ends with
         // status 1 and not 2.
         options.files = v;
         return true;
       }},
      {"--stream-bytes-per-second",
       [&](const std::string& v) {
         return number("--stream-bytes-per-second", v, 0, kMaxStreamBytesPerSecond,
                       options.stream_bytes_per_second);
       }},
      {"--bit-error-rate",
       [&](const std::string& v) {
         char* end = nullptr;
         const double rate = std::strtod(v.c_str(), &end);
         // strtod leaves end at the terminator of an empty string, so v.empty() needs its own
         // test. isfinite stops "nan", for which both range comparisons are false.
         if (v.empty() || *end != '\0' || !std::isfinite(rate) || rate < 0 || rate > 0.5) {
           error = "--bit-error-rate wants a number from 0 to 0.5, not '" + v + "'";
           return false;
         }
         options.bit_error_rate = rate;
         return true;
       }},
      {"--noise",
       [&](const std::string& v) { return number("--noise", v, 0, 255, options.noise); }},
      {"--format",
       [&](const std::string& v) {
         if (v != "raw" && v != "ts") {
           error = "--format wants raw or ts, not '" + v + "'";
           return false;
         }
         options.format =
             v == "raw" ? vbi::RecordingFormat::kRaw : vbi::RecordingFormat::kTransportStream;
         return true;
       }},
      {"--repetitions",
       [&](const std::string& v) {
         return number("--repetitions", v, 1, 100, options.repetitions);
       }},
      {"--seed",
       [&](const std::string& v) { return number("--seed", v, 0, 0xFFFFFFFF, options.seed); }},
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> value;
    // Splits at the first equals sign: --seed=7 becomes --seed and 7. --acronym= carries an empty
    // value, which differs from having none.
    if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    // With a value attached, as in --realtime=1, it falls through to the lookup and is reported as
    // unknown.
    if (name == "--realtime" && !value) {
      options.realtime = true;
      continue;
    }
    const auto handler = with_value.find(name);
    if (handler == with_value.end()) {
      error = "unknown option '" + arguments[i] + "'";
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 == arguments.size()) {
        error = name + " wants a value";
        return std::nullopt;
      }
      // The next argument is taken as it stands, even if it begins with a dash, and ++i keeps it
      // from being read as an option.
      value = arguments[++i];
    }
    if (!handler->second(*value)) return std::nullopt;
  }
  const auto missing = [&error](const char* option) {
    error = std::string(option) + " is required";
    return std::nullopt;
  };
  if (!have_output) return missing("--output");
  if (!have_seconds) return missing("--seconds");
  if (!have_acronym) return missing("--acronym");
  if (!have_network_id) return missing("--network-id");
  // Giving --files at all asks for the service, while a stream rate of 0 is the same as none.
  if (options.acronym.empty() && (options.files || options.stream_bytes_per_second > 0)) {
    error = "--files and --stream-bytes-per-second need a data service: --acronym is empty";
    return std::nullopt;
  }
  if (options.noise > 0 && options.format == vbi::RecordingFormat::kTransportStream) {
    error = "--noise acts on raw samples; a transport stream carries sliced lines";
    return std::nullopt;
  }
  return options;
}

}  // namespace lvsim::broadcast
