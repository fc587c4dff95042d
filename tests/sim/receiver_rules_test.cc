// The stand-in's decisions without its process: scan verdicts, the table it writes, the disk
// guard's marks and the strict reading of its settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "receiver/library/lvox_rcvr.h"
#include "sim/receiver/receiver_rules.h"
#include "sim/receiver/receiver_settings.h"

namespace lvsim {
namespace {

// The expected flags read as two hex digits. The low one is the ending: 1 completed, 2 aborted, 4
// premature. The high one is the table: 1 replaced, 2 the previous one kept, 4 none there. An
// aborted scan with an earlier table thus gives 0x22.
TEST(StandInRulesTest, OnlyACompleteScanThatFoundBroadcastersReplacesTheTable) {
  struct Case {
    ScanEnding ending;
    std::size_t found;
    bool table_existed;
    std::uint32_t flags;
  };
  // The aborted rows found three broadcasters and still leave the table alone: what was found
  // counts only when the scan completed. A completed scan that found none keeps the old table too
  // (0x21), or reports that there is none (0x41).
  const Case cases[] = {
      {ScanEnding::kCompleted, 2, false, 0x11}, {ScanEnding::kCompleted, 1, true, 0x11},
      {ScanEnding::kCompleted, 0, true, 0x21},  {ScanEnding::kCompleted, 0, false, 0x41},
      {ScanEnding::kAborted, 3, true, 0x22},    {ScanEnding::kAborted, 3, false, 0x42},
      {ScanEnding::kPremature, 1, true, 0x24},  {ScanEnding::kPremature, 0, false, 0x44},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanResultFlags(c.ending, c.found, c.table_existed), c.flags)
        << "ending " << static_cast<int>(c.ending) << ", found " << c.found << ", table "
        << c.table_existed;
  }
}

// Each entry is a channel with its acronym, id and quality. Quality orders the lines but isn't
// written. SEVENCH and ABC tie at 80, and SEVENCH comes out first although it was given later, so
// the order of the input doesn't settle a tie.
TEST(StandInRulesTest, BestQualityFirstInTheControllersLineFormat) {
  std::vector<FoundBroadcaster> found = {
      {40, {"LOW", 7, 10}}, {12, {"ABC", 3, 80}}, {5, {"SEVENCH", 65535, 80}}};
  // The channel starts in the tenth column: seven letters and two blanks for SEVENCH, three
  // letters and six blanks for ABC. Two blanks part the channel from the id.
  EXPECT_EQ(BroadcasterTableText(found),
            "SEVENCH  5  65535\n"
            "ABC      12  3\n"
            "LOW      40  7\n");
  // Each line reads back as the entry it came from, the way the controller reads it.
  char acronym[8];
  unsigned short channel = 0, id = 0;
  // "%7s" stores at most seven characters and the terminating zero, which just fills the eight
  // bytes of `acronym`. "%hu" needs unsigned short targets.
  ASSERT_EQ(std::sscanf("ABC      12  3\n", "%7s %hu %hu", acronym, &channel, &id), 3);
  EXPECT_STREQ(acronym, "ABC");
  EXPECT_EQ(channel, 12);
  EXPECT_EQ(id, 3);
  // An empty list gives empty text, not a heading or a lone newline.
  EXPECT_EQ(BroadcasterTableText({}), "");
}

TEST(StandInRulesTest, QualityFallsByTwentyForEachTenfoldRiseOfTheBitErrorRate) {
  struct Case {
    double bit_error_rate;
    int quality;
  };
  const Case cases[] = {
      {0.0, 100}, {1e-9, 100}, {1e-6, 100}, {1e-5, 80}, {2e-5, 74}, {1e-4, 60},  {1.5e-4, 56},
      {1e-3, 40}, {1e-2, 20},  {1e-1, 1},   {0.5, 1},   {1.0, 1},   {-1.0, 100}, {std::nan(""), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QualityOfBitErrorRate(c.bit_error_rate), c.quality) << c.bit_error_rate;
  }
}

TEST(StandInRulesTest, OnlyAnAcronymTheTableCanHoldIsTaken) {
  for (const char* good : {"A", "LVXA", "SEVENCH", "A-1_.x", "../x"}) {
    EXPECT_TRUE(IsTableAcronym(good)) << good;
  }
  for (const std::string& bad : std::vector<std::string>{
           "", "EIGHTCHR", "TWO W", "TAB\tX", std::string("NUL\0", 4), "\x7F", "caf\xc3\xa9"}) {
    EXPECT_FALSE(IsTableAcronym(bad)) << bad;
  }
}

// With a minimum of 10 the limits lie at 12, 11 and 10 MiB, and a level begins one byte below its
// limit: exactly 12 MiB is still fine, one byte less is not.
TEST(StandInRulesTest, FreeSpaceIsClassifiedAgainstTheThreeMarks) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Case {
    std::uint64_t free_bytes;
    std::uint32_t minimum_mb;
    DiskLevel level;
  };
  // The last two rows are the extremes. With minimum 0, zero bytes free is not below the minimum,
  // so that level can't be reached. With 0xFFFFFFFF the sum has to be made in 64 bits: in 32 bits,
  // minimum + 2 would wrap to 1 and 32 TiB free would pass as fine.
  const Case cases[] = {
      {12 * kMiB, 10, DiskLevel::kFine},
      {12 * kMiB - 1, 10, DiskLevel::kTwoMegabytesLeft},
      {11 * kMiB, 10, DiskLevel::kTwoMegabytesLeft},
      {11 * kMiB - 1, 10, DiskLevel::kOneMegabyteLeft},
      {10 * kMiB, 10, DiskLevel::kOneMegabyteLeft},
      {10 * kMiB - 1, 10, DiskLevel::kMinimumReached},
      {0, 0, DiskLevel::kOneMegabyteLeft},
      {std::uint64_t{1} << 45, 0xFFFFFFFF, DiskLevel::kMinimumReached},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyFreeSpace(c.free_bytes, c.minimum_mb), c.level)
        << c.free_bytes << " bytes free, minimum " << c.minimum_mb;
  }
}

// A fall reports the marks it passes, so a drop from fine straight to the minimum gives three
// codes. A rise reports only the leaving of the minimum, with one code however far it goes; other
// rises are silent.
TEST(StandInRulesTest, EachMarkCrossedDownwardsIsReportedOnceInOrderAndRisingResumes) {
  using L = DiskLevel;
  struct Case {
    L from, to;
    std::vector<std::uint32_t> codes;
  };
  const Case cases[] = {
      {L::kFine, L::kFine, {}},
      {L::kFine, L::kTwoMegabytesLeft, {NOTIFY_DISK_2MB_LEFT}},
      {L::kFine,
       L::kMinimumReached,
       {NOTIFY_DISK_2MB_LEFT, NOTIFY_DISK_1MB_LEFT, NOTIFY_DISK_MINIMUM_REACHED}},
      {L::kTwoMegabytesLeft,
       L::kMinimumReached,
       {NOTIFY_DISK_1MB_LEFT, NOTIFY_DISK_MINIMUM_REACHED}},
      {L::kMinimumReached, L::kMinimumReached, {}},
      {L::kMinimumReached, L::kOneMegabyteLeft, {NOTIFY_DISK_RESUMED}},
      {L::kMinimumReached, L::kFine, {NOTIFY_DISK_RESUMED}},
      {L::kOneMegabyteLeft, L::kFine, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiskNotifications(c.from, c.to), c.codes)
        << static_cast<int>(c.from) << " -> " << static_cast<int>(c.to);
  }
}

// Mixes what the parser has to accept: CRLF and LF line ends, both comment signs, indented keys,
// names in another case, hexadecimal, negative and exponent numbers.
TEST(StandInSettingsTest, AWholeFileSetsEveryKindOfValue) {
  ReceiverSettings settings;
  SettingsError error;
  ASSERT_TRUE(
      ParseReceiverSettings("; the receiver for a test\r\n"
                            "[Receiver]\r\n"
                            "  RefuseCloseCount = 2\r\n"
                            "refuseclosestatus=0x6000568d\r\n"
                            "ExitBeforeListening = 0\r\n"
                            "[scan]\n"
                            "ChannelMs = 5\n"
                            "FailAtChannel = -1\n"
                            "AutoScan = 0\n"
                            "# channel plan\n"
                            "[Channels]\n"
                            "12 = ABC 3\n"
                            "40 = LONGEST 65535 100\n"
                            "[Counters]\n"
                            "BitErrorRate = 1e-3\n",
                            &settings, &error))
      << error.line << ": " << error.reason;
  EXPECT_EQ(settings.refuse_close_count, 2u);
  EXPECT_EQ(settings.refuse_close_status, 0x6000568d);
  // Zero here is a value that was set, distinct from the empty optional that stands for a key left
  // out.
  EXPECT_EQ(settings.exit_before_listening, 0);
  EXPECT_EQ(settings.channel_ms, 5u);
  EXPECT_FALSE(settings.auto_scan);
  EXPECT_DOUBLE_EQ(settings.bit_error_rate, 1e-3);
  ASSERT_EQ(settings.channels.size(), 2u);  // the default plan is replaced
  EXPECT_EQ(settings.channels.at(12).acronym, "ABC");
  // The line for channel 12 gives no quality, so this is the default.
  EXPECT_EQ(settings.channels.at(12).quality, 50);
  EXPECT_EQ(settings.channels.at(40).broadcaster_id, 65535);
  EXPECT_EQ(settings.channels.at(40).quality, 100);
}

// The default plan has two channels. A bare [Channels] heading is enough to empty it, while a file
// that doesn't exist counts as success.
TEST(StandInSettingsTest, DefaultsHoldWithoutAFileAndAnEmptyPlanMeansNoBroadcaster) {
  ReceiverSettings settings;
  SettingsError error;
  ASSERT_TRUE(ParseReceiverSettings("", &settings, &error));
  EXPECT_EQ(settings.channels.size(), 2u);
  EXPECT_FALSE(settings.exit_before_listening.has_value());
  ASSERT_TRUE(ParseReceiverSettings("[Channels]\n", &settings, &error));
  EXPECT_TRUE(settings.channels.empty());
  ASSERT_TRUE(LoadReceiverSettings("/nonexistent/LvoxRcvr.ini", &settings, &error));
}

TEST(StandInSettingsTest, ASignalSourceWithAPlanOfItsOwnUsesIt) {
  ReceiverSettings settings;
  SettingsError error;
  ASSERT_TRUE(
      ParseReceiverSettings("[Channels]\n5 = ANT 1\n[Channels 2]\n40 = SAT 9\n"
                            "[channels  7]\n[Channels 2]\n41 = SAT2 10\n",
                            &settings, &error))
      << error.line << ": " << error.reason;
  EXPECT_EQ(settings.ChannelPlan(std::nullopt).at(5).acronym, "ANT");
  EXPECT_EQ(settings.ChannelPlan(3).at(5).acronym, "ANT") << "a source without a plan of its own";
  ASSERT_EQ(settings.ChannelPlan(2).size(), 2u);
  EXPECT_EQ(settings.ChannelPlan(2).at(40).acronym, "SAT");
  EXPECT_EQ(settings.ChannelPlan(2).at(41).broadcaster_id, 10);
  EXPECT_TRUE(settings.ChannelPlan(7).empty()) << "an empty plan finds no broadcaster";
}

TEST(StandInSettingsTest, AChannelMayNameASignalBesideMadeUpBroadcasters) {
  using Kind = ChannelSignal::Kind;
  struct Case {
    const char* line;
    Kind kind;
    const char* path;
    std::uint32_t frequency_khz;
  };
  const Case cases[] = {
      {"recording signals/five.raw", Kind::kRecording, "signals/five.raw", 0},
      {"Recording   /srv/my recordings/nine.ts  ", Kind::kRecording, "/srv/my recordings/nine.ts",
       0},
      {"RECORDING CONFIG\\a.raw", Kind::kRecording, "CONFIG\\a.raw", 0},
      {"device /dev/vbi0 503250", Kind::kDevice, "/dev/vbi0", 503250},
      {"device /dev/vbi1 0x1", Kind::kDevice, "/dev/vbi1", 1},
      {"device vbi 4294967", Kind::kDevice, "vbi", 4294967},
  };
  for (const Case& c : cases) {
    ReceiverSettings settings;
    SettingsError error;
    ASSERT_TRUE(ParseReceiverSettings(std::string("[Channels]\n9 = ") + c.line +
                                          "\n12 = ABC 3\n[Channels 1]\n9 = " + c.line + "\n",
                                      &settings, &error))
        << c.line << ": " << error.line << ": " << error.reason;
    for (const auto* plan : {&settings.ChannelPlan(std::nullopt), &settings.ChannelPlan(1)}) {
      ASSERT_TRUE(plan->at(9).signal.has_value()) << c.line;
      EXPECT_EQ(plan->at(9).signal->kind, c.kind) << c.line;
      EXPECT_EQ(plan->at(9).signal->path, c.path) << c.line;
      EXPECT_EQ(plan->at(9).signal->frequency_khz, c.frequency_khz) << c.line;
    }
    EXPECT_FALSE(settings.channels.at(12).signal.has_value()) << "a made-up line stays made up";
    EXPECT_EQ(settings.channels.at(12).acronym, "ABC");
  }
}

TEST(StandInSettingsTest, ABadFileIsRefusedNamingTheLineAndChangesNothing) {
  struct Case {
    const char* text;
    int line;
    const char* reason_part;
  };
  const Case cases[] = {
      {"[Receiver]\nTcpPort = 70000\n", 2, "TcpPort"},
      {"[Receiver]\nTcpPort = 80x\n", 2, "80x"},
      {"\n\n[Nowhere]\n", 3, "unknown section"},
      {"[Scan]\nChannelMs = 1\nPace = 3\n", 3, "unknown key"},
      {"ChannelMs = 1\n", 1, "before any [section]"},
      {"[Scan]\njust words\n", 2, "key = value"},
      {"[Scan\n", 1, "']'"},
      {"[Scan]\nAutoScan = yes\n", 2, "0 or 1"},
      {"[Scan]\nChannelMs = 1\nchannelms = 2\n", 3, "twice"},
      {"[Channels]\n5 = TOOLONGNAME 1\n", 2, "longer than 7"},
      {"[Channels]\n5 = ABC\n", 2, "acronym"},
      {"[Channels]\n5 = ABC 1 0\n", 2, "quality"},
      {"[Channels]\n5 = ABC 1\n5 = DEF 2\n", 3, "twice"},
      {"[Channels]\nfive = ABC 1\n", 2, "channel"},
      {"[Channels two]\n", 1, "unknown section"},
      {"[Channels 65536]\n", 1, "unknown section"},
      {"[Counters]\nBitErrorRate = 2\n", 2, "bit error rate"},
      {"[Receiver]\nExitBeforeListening = 256\n", 2, "exit code"},
      {"[Channels]\n5 = recording\n", 2, "recording <path>"},
      {"[Channels]\n5 = device /dev/vbi0\n", 2, "device <vbi device>"},
      {"[Channels]\n5 = device /dev/vbi0 0\n", 2, "frequency"},
      {"[Channels]\n5 = device /dev/vbi0 4294968\n", 2, "frequency"},
      {"[Channels]\n5 = device /dev/vbi0 FM\n", 2, "frequency"},
      {"[Channels]\n5 = recording a.raw\n5 = ABC 1\n", 3, "twice"},
  };
  for (const Case& c : cases) {
    ReceiverSettings settings;
    settings.channel_ms = 777;
    SettingsError error;
    EXPECT_FALSE(ParseReceiverSettings(c.text, &settings, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.reason.find(c.reason_part), std::string::npos)
        << c.text << " gave: " << error.reason;
    EXPECT_EQ(settings.channel_ms, 777u) << c.text;
  }
}

}  // namespace
}  // namespace lvsim
