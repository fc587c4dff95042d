#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/own_runtime_directory.h"
#include "tests/support/case_name.h"
#include "tests/support/test_support.h"

namespace {

struct ChoiceCase {
  const char* what;
  const char* lumivox;
  const char* xdg;
  bool dev_shm_exists;
  std::vector<std::string> expected;  // "SHM" stands for the memory file system's root
};

class RuntimeDirChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(RuntimeDirChoice, FollowsTheResolutionOrder) {
  const ChoiceCase& c = GetParam();
  platform::RuntimeDirEnvironment env;
  env.lumivox_runtime_dir = c.lumivox;
  env.xdg_runtime_dir = c.xdg;
  env.uid = 1234;
  std::string shm = lvtest::ScratchDir() + "/shm";
  if (c.dev_shm_exists) std::filesystem::create_directories(shm);
  env.dev_shm = c.dev_shm_exists ? shm : lvtest::ScratchDir() + "/no-such-shm";
  env.tmp = "/tmp";
  std::vector<std::string> expected;
  for (const std::string& path : c.expected)
    expected.push_back(path.starts_with("SHM") ? shm + path.substr(3) : path);
  EXPECT_EQ(platform::RuntimeDirectoryCandidates(env), expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeDirChoice,
    testing::Values(
        ChoiceCase{"explicit wins", "/x/run", "/run/user/1234", true, {"/x/run"}},
        ChoiceCase{"xdg next",
                   nullptr,
                   "/run/user/1234",
                   true,
                   {"/run/user/1234/lumivox", "SHM/lumivox-1234", "/tmp/lumivox-1234"}},
        ChoiceCase{"empty explicit is unset",
                   "",
                   "/run/user/1234",
                   true,
                   {"/run/user/1234/lumivox", "SHM/lumivox-1234", "/tmp/lumivox-1234"}},
        ChoiceCase{"memory file system next",
                   nullptr,
                   nullptr,
                   true,
                   {"SHM/lumivox-1234", "/tmp/lumivox-1234"}},
        ChoiceCase{
            "empty xdg is unset", nullptr, "", true, {"SHM/lumivox-1234", "/tmp/lumivox-1234"}},
        ChoiceCase{"tmp last", nullptr, nullptr, false, {"/tmp/lumivox-1234"}}),
    [](const testing::TestParamInfo<ChoiceCase>& info) {
      return lvtest::CaseName(info.param.what);
    });

// The candidates' roots of a test's own, in which each case spoils some candidates; the choice
// takes the first usable one and says why it passed over each before it.
struct Roots {
  std::string xdg, shm, tmp;
  std::string Xdg() const { return xdg + "/lumivox"; }
  std::string Shm() const { return shm + "/lumivox-" + std::to_string(geteuid()); }
  std::string Tmp() const { return tmp + "/lumivox-" + std::to_string(geteuid()); }
};

struct FallbackCase {
  const char* label;
  bool with_xdg;  // XDG_RUNTIME_DIR names the roots' xdg
  void (*spoil)(const Roots& roots);
  const char* taken;                 // "xdg", "shm", "tmp", or "" for none
  std::vector<std::string> reasons;  // what each refusal says, in order
  enum { kAnyone, kRootOnly, kNotRoot } who = kAnyone;
};

const FallbackCase kFallbacks[] = {
    {"FirstUsableTaken", true, [](const Roots&) {}, "xdg", {}},
    {"XdgRuntimeDirMissing",
     true,
     [](const Roots& roots) { std::filesystem::remove(roots.xdg); },
     "shm",
     {"No such file or directory"}},
    {"XdgCandidateOpenToOthers",
     true,
     [](const Roots& roots) {
       mkdir(roots.Xdg().c_str(), 0700);
       chmod(roots.Xdg().c_str(), 0755);
     },
     "shm",
     {"group or others may enter it"}},
    {"MemoryFileSystemCandidateALink",
     false,
     [](const Roots& roots) { symlink(roots.tmp.c_str(), roots.Shm().c_str()); },
     "tmp",
     {"symbolic link"}},
    {"MemoryFileSystemCandidateOfAnotherUser",
     false,
     [](const Roots& roots) {
       mkdir(roots.Shm().c_str(), 0700);
       chown(roots.Shm().c_str(), 65534, 65534);
     },
     "tmp",
     {"belongs to uid 65534"},
     FallbackCase::kRootOnly},
    // Root may write anywhere; a read-only /dev/shm for root is ReadOnlyMemoryFileSystem below.
    {"MemoryFileSystemNotWritable",
     false,
     [](const Roots& roots) { chmod(roots.shm.c_str(), 0555); },
     "tmp",
     {"cannot create runtime directory"},
     FallbackCase::kNotRoot},
    {"NoneUsable",
     false,
     [](const Roots& roots) {
       symlink(roots.tmp.c_str(), roots.Shm().c_str());
       mkdir(roots.Tmp().c_str(), 0700);
       chmod(roots.Tmp().c_str(), 0777);
     },
     "",
     {"symbolic link", "group or others may enter it"}},
};

class RuntimeDirFallback : public testing::TestWithParam<FallbackCase> {};

TEST_P(RuntimeDirFallback, TakesTheFirstUsableCandidate) {
  const FallbackCase& c = GetParam();
  if (c.who == FallbackCase::kRootOnly && geteuid() != 0) GTEST_SKIP() << "needs root";
  if (c.who == FallbackCase::kNotRoot && geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  const std::string base = lvtest::ScratchDir() + "/fallback-" + c.label;
  Roots roots{base + "/xdg", base + "/shm", base + "/tmp"};
  for (const std::string* root : {&roots.xdg, &roots.shm, &roots.tmp})
    std::filesystem::create_directories(*root);
  chmod(roots.xdg.c_str(), 0700);
  c.spoil(roots);
  platform::RuntimeDirEnvironment env;
  env.xdg_runtime_dir = c.with_xdg ? roots.xdg.c_str() : nullptr;
  env.dev_shm = roots.shm;
  env.tmp = roots.tmp;
  env.uid = static_cast<unsigned>(geteuid());

  const bool xdg_root_there = std::filesystem::exists(roots.xdg);
  platform::RuntimeDirChoice choice = platform::OpenRuntimeDirectory(env);
  if (choice.fd >= 0) close(choice.fd);
  chmod(roots.shm.c_str(), 0755);  // so that the scratch directory can be removed

  const std::string taken = c.taken;
  const std::string expected = taken == "xdg"   ? roots.Xdg()
                               : taken == "shm" ? roots.Shm()
                               : taken == "tmp" ? roots.Tmp()
                                                : "";
  EXPECT_EQ(choice.fd >= 0 ? choice.path : "", expected);
  ASSERT_EQ(choice.refusals.size(), c.reasons.size()) << testing::PrintToString(choice.refusals);
  for (std::size_t i = 0; i < c.reasons.size(); ++i)
    EXPECT_NE(choice.refusals[i].find(c.reasons[i]), std::string::npos) << choice.refusals[i];
  // No candidate after the one taken is made, and no candidate's root.
  if (taken == "xdg") {
    EXPECT_FALSE(std::filesystem::exists(roots.Shm()));
  }
  if (taken == "xdg" || taken == "shm") {
    EXPECT_FALSE(std::filesystem::exists(roots.Tmp()));
  }
  EXPECT_EQ(std::filesystem::exists(roots.xdg), xdg_root_there);
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeDirFallback, testing::ValuesIn(kFallbacks),
                         [](const testing::TestParamInfo<FallbackCase>& info) {
                           return std::string(info.param.label);
                         });

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A read-only /dev/shm for real, for root too: a process in a mount namespace of its own, with a
// read-only memory file system on /dev/shm and a fresh one on /tmp, takes /tmp/lumivox-<uid> and
// says once why it passed /dev/shm over.
TEST(RuntimeDirectory, AReadOnlyMemoryFileSystemFallsBackToTmp) {
  // Root needs only a mount namespace; another user needs a user namespace of their own for it.
  const std::string unshare =
      geteuid() == 0 ? "unshare --mount" : "unshare --user --map-root-user --mount";
  const std::string said = lvtest::ScratchDir() + "/read-only-shm-stderr";
  const std::string script =
      "mount -t tmpfs -o ro tmpfs /dev/shm && mount -t tmpfs tmpfs /tmp || exit; "
      "echo namespace; id -u; exec env -u LUMIVOX_RUNTIME_DIR -u XDG_RUNTIME_DIR \"$0\"";
  const std::string command = unshare + " sh -c '" + script + "' " + lvtest::TestBinaryDir() +
                              "/runtime_dir_helper 2>" + said;
  FILE* output = popen(command.c_str(), "r");
  ASSERT_NE(output, nullptr);
  std::string printed;
  char buffer[256];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, output)) > 0;)
    printed.append(buffer, got);
  const int status = pclose(output);
  const std::vector<std::string> lines = Lines(printed);
  if (lines.empty() || lines[0] != "namespace")
    GTEST_SKIP() << "no private mount namespace here: " << lvtest::FileContents(said);

  // The directory taken, and no error beside it.
  ASSERT_EQ(lines.size(), 3u) << printed << lvtest::FileContents(said);
  EXPECT_EQ(status, 0);
  const std::string uid = lines[1];
  EXPECT_EQ(lines[2], "/tmp/lumivox-" + uid);
  std::vector<std::string> ours;  // a sanitizer may add lines of its own
  for (const std::string& line : Lines(lvtest::FileContents(said)))
    if (line.starts_with("lumivox:")) ours.push_back(line);
  EXPECT_EQ(ours,
            (std::vector<std::string>{"lumivox: cannot create runtime directory /dev/shm/lumivox-" +
                                          uid + ": Read-only file system",
                                      "lumivox: using runtime directory /tmp/lumivox-" + uid}));
}

class PrivateDirectory : public testing::Test {
 protected:
  std::string Path(const char* name) { return lvtest::ScratchDir() + "/" + name; }
  // The effective uid, because that is the owner the kernel gives to directories made here.
  unsigned uid = static_cast<unsigned>(geteuid());
};

TEST_F(PrivateDirectory, IsCreatedWithMode0700IncludingParents) {
  std::string path = Path("a/b/run");
  std::string error;
  ASSERT_TRUE(platform::EnsurePrivateDirectory(path, uid, &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call accepts what the first made.
  EXPECT_TRUE(platform::EnsurePrivateDirectory(path, uid, &error)) << error;
}

TEST_F(PrivateDirectory, RefusesOneOpenToGroupOrOthers) {
  // One mode open to the group only, one to others only and one to both, so a check that looks at
  // just one of the two fails here.
  for (mode_t mode : {0750, 0705, 0777}) {
    std::string path = Path("open");
    // The name is reused in each round, and mkdir fails on a directory that already exists.
    std::filesystem::remove_all(path);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // mkdir's mode is reduced by the umask, so 0777 could end up as 0755; chmod sets the bits
    // exactly.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    std::string error;
    EXPECT_FALSE(platform::EnsurePrivateDirectory(path, uid, &error)) << std::oct << mode;
    EXPECT_NE(error.find("group or others"), std::string::npos) << error;
  }
}

TEST_F(PrivateDirectory, RefusesOneOwnedByAnotherUser) {
  std::string path = Path("theirs");
  // Mode 0700 leaves the owner as the only ground for refusal.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  // Only root can hand a directory to someone else; otherwise ask as if we were another user.
  unsigned asker = uid;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  } else {
    asker = uid + 1;
  }
  std::string error;
  EXPECT_FALSE(platform::EnsurePrivateDirectory(path, asker, &error));
  EXPECT_NE(error.find("belongs to uid"), std::string::npos) << error;
}

TEST_F(PrivateDirectory, RefusesASymbolicLinkAndAFile) {
  std::string target = Path("target");
  // The target would pass on its own, being private and owned by the caller, so a refusal can only
  // come from the link.
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  std::string link = Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string error;
  // A trailing slash makes a plain look at the name follow the link.
  for (const std::string& given : {link, link + "/", link + "//"}) {
    EXPECT_FALSE(platform::EnsurePrivateDirectory(given, uid, &error)) << given;
    EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
  }

  std::string file = Path("file");
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_FALSE(platform::EnsurePrivateDirectory(file, uid, &error));
}

TEST_F(PrivateDirectory, RefusesARelativePath) {
  std::string error;
  EXPECT_FALSE(platform::EnsurePrivateDirectory("relative/run", uid, &error));
  EXPECT_NE(error.find("absolute"), std::string::npos);
}

TEST(RuntimeDirectory, UsesTheTestsOwnDirectoryAndMakesSubdirectories) {
  std::string path;
  ASSERT_TRUE(platform::RuntimeDirectory(&path));
  EXPECT_EQ(path, lvtest::ScratchDir() + "/run");
  std::string sub;
  ASSERT_TRUE(platform::RuntimeSubdirectory("rpc/ncalrpc", &sub));
  EXPECT_EQ(sub, path + "/rpc/ncalrpc");
  // The intermediate "rpc" was made on the way to "ncalrpc" and must be as private as a directory
  // asked for by name.
  struct stat st {};
  ASSERT_EQ(stat((path + "/rpc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

using lvtest::OwnRuntimeDirectory;

struct SubdirectoryCase {
  const char* label;
  const char* name;                       // asked for below the runtime directory
  void (*plant)(const std::string& run);  // what was there before
  const char* reason;
  bool needs_root = false;  // only root can hand a directory to another user
};

const SubdirectoryCase kPlantedSubdirectories[] = {
    {"LinkToAnotherDirectory", "objects",
     [](const std::string& run) {
       mkdir((run + "-elsewhere").c_str(), 0700);
       symlink((run + "-elsewhere").c_str(), (run + "/objects").c_str());
     },
     "symbolic link, not a directory"},
    {"OpenToOthers", "objects",
     [](const std::string& run) {
       mkdir((run + "/objects").c_str(), 0700);
       chmod((run + "/objects").c_str(), 0755);
     },
     "group or others"},
    {"ParentOpenToOthers", "rpc/ncalrpc",
     [](const std::string& run) {
       // "ncalrpc" itself is not created: the open parent alone has to cause the refusal.
       mkdir((run + "/rpc").c_str(), 0700);
       chmod((run + "/rpc").c_str(), 0777);
     },
     "group or others"},
    {"AFile", "ui", [](const std::string& run) { close(creat((run + "/ui").c_str(), 0600)); },
     "it is not a directory"},
    {"AnotherUsers", "rpc/ncalrpc",
     [](const std::string& run) {
       mkdir((run + "/rpc").c_str(), 0700);
       chown((run + "/rpc").c_str(), 65534, 65534);
     },
     "belongs to uid 65534", true},
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second testing::Test base.
class PlantedSubdirectory : public OwnRuntimeDirectory,
                            public testing::WithParamInterface<SubdirectoryCase> {};

// The callers report a refusal only as an error number, so the reason reaches standard error, once
// however often the subdirectory is asked for.
TEST_P(PlantedSubdirectory, IsRefusedWithItsReasonOnStandardError) {
  if (GetParam().needs_root && geteuid() != 0) GTEST_SKIP() << "needs root";
  GetParam().plant(run_);
  std::string path, error;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(platform::RuntimeSubdirectory(GetParam().name, &path, &error));
  EXPECT_LT(platform::RuntimeSubdirectoryFd(GetParam().name), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  EXPECT_EQ(said, "lumivox: " + error + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedSubdirectory, testing::ValuesIn(kPlantedSubdirectories),
                         [](const testing::TestParamInfo<SubdirectoryCase>& info) {
                           // The label becomes the test name unchanged, so labels must consist of
                           // letters, digits and underscores.
                           return std::string(info.param.label);
                         });

// Whoever may write a parent of the runtime directory can rename it and put another in its place
// once it was checked: what is reached below it is still the directory that was checked.
TEST_F(OwnRuntimeDirectory, ADirectorySwappedAfterTheCheckIsNotReached) {
  const int objects = platform::RuntimeSubdirectoryFd("objects");
  ASSERT_GE(objects, 0);
  // A rename leaves open descriptors attached to the same directory, so `objects` now refers to
  // one below "-checked", while the old path leads to the newly made impostor.
  ASSERT_EQ(rename(run_.c_str(), (run_ + "-checked").c_str()), 0);
  ASSERT_EQ(mkdir(run_.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((run_ + "/objects").c_str(), 0777), 0);
  // The first descriptor is still open, so getting the same number means it was kept and handed
  // out again. It is shared with later callers, and the test must not close it.
  EXPECT_EQ(platform::RuntimeSubdirectoryFd("objects"), objects);
  const int file = openat(objects, "probe", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  close(file);
  EXPECT_TRUE(std::filesystem::exists(run_ + "-checked/objects/probe"));
  EXPECT_FALSE(std::filesystem::exists(run_ + "/objects/probe"));
  // A subdirectory first asked for now is made below the checked directory too.
  ASSERT_GE(platform::RuntimeSubdirectoryFd("ui"), 0);
  // Shows that the runtime directory itself is also held by descriptor: a lookup by path would
  // have made "ui" in the replacement.
  EXPECT_TRUE(std::filesystem::is_directory(run_ + "-checked/ui"));
  EXPECT_FALSE(std::filesystem::exists(run_ + "/ui"));
}

TEST(RuntimeDirectory, ReportsARefusedDirectory) {
  std::string open = lvtest::ScratchDir() + "/shared-run";
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  setenv("LUMIVOX_RUNTIME_DIR", open.c_str(), 1);
  // Must follow the setenv: the directory resolved earlier is dropped, and the next call reads the
  // new value.
  platform::ResetRuntimeDirectoryForTesting();
  std::string path, error;
  EXPECT_FALSE(platform::RuntimeDirectory(&path, &error));
  EXPECT_FALSE(platform::RuntimeSubdirectory("objects", &path, &error));
  // Even when a subdirectory was asked for, the message has to name the runtime directory that was
  // refused.
  EXPECT_NE(error.find(open), std::string::npos) << error;
}

}  // namespace
