#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
  const char* expected;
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
  std::string expected = c.expected;
  if (expected.starts_with("SHM")) expected = shm + expected.substr(3);
  EXPECT_EQ(platform::ChooseRuntimeDirectory(env), expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeDirChoice,
    testing::Values(
        ChoiceCase{"explicit wins", "/x/run", "/run/user/1234", true, "/x/run"},
        ChoiceCase{"xdg next", nullptr, "/run/user/1234", true, "/run/user/1234/lumivox"},
        ChoiceCase{"empty explicit is unset", "", "/run/user/1234", true, "/run/user/1234/lumivox"},
        ChoiceCase{"memory file system next", nullptr, nullptr, true, "SHM/lumivox-1234"},
        ChoiceCase{"empty xdg is unset", nullptr, "", true, "SHM/lumivox-1234"},
        ChoiceCase{"tmp last", nullptr, nullptr, false, "/tmp/lumivox-1234"}),
    [](const testing::TestParamInfo<ChoiceCase>& info) {
      return lvtest::CaseName(info.param.what);
    });

class PrivateDirectory : public testing::Test {
 protected:
  std::string Path(const char* name) { return lvtest::ScratchDir() + "/" + name; }
  unsigned uid = static_cast<unsigned>(geteuid());
};

TEST_F(PrivateDirectory, IsCreatedWithMode0700IncludingParents) {
  std::string path = Path("a/b/run");
  std::string error;
  ASSERT_TRUE(platform::EnsurePrivateDirectory(path, uid, &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call accepts what the first made.
  EXPECT_TRUE(platform::EnsurePrivateDirectory(path, uid, &error)) << error;
}

TEST_F(PrivateDirectory, RefusesOneOpenToGroupOrOthers) {
  for (mode_t mode : {0750, 0705, 0777}) {
    std::string path = Path("open");
    std::filesystem::remove_all(path);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    std::string error;
    EXPECT_FALSE(platform::EnsurePrivateDirectory(path, uid, &error)) << std::oct << mode;
    EXPECT_NE(error.find("group or others"), std::string::npos) << error;
  }
}

TEST_F(PrivateDirectory, RefusesOneOwnedByAnotherUser) {
  std::string path = Path("theirs");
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
                           return std::string(info.param.label);
                         });

// Whoever may write a parent of the runtime directory can rename it and put another in its place
// once it was checked: what is reached below it is still the directory that was checked.
TEST_F(OwnRuntimeDirectory, ADirectorySwappedAfterTheCheckIsNotReached) {
  const int objects = platform::RuntimeSubdirectoryFd("objects");
  ASSERT_GE(objects, 0);
  ASSERT_EQ(rename(run_.c_str(), (run_ + "-checked").c_str()), 0);
  ASSERT_EQ(mkdir(run_.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((run_ + "/objects").c_str(), 0777), 0);
  EXPECT_EQ(platform::RuntimeSubdirectoryFd("objects"), objects);
  const int file = openat(objects, "probe", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  close(file);
  EXPECT_TRUE(std::filesystem::exists(run_ + "-checked/objects/probe"));
  EXPECT_FALSE(std::filesystem::exists(run_ + "/objects/probe"));
  // A subdirectory first asked for now is made below the checked directory too.
  ASSERT_GE(platform::RuntimeSubdirectoryFd("ui"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(run_ + "-checked/ui"));
  EXPECT_FALSE(std::filesystem::exists(run_ + "/ui"));
}

TEST(RuntimeDirectory, ReportsARefusedDirectory) {
  std::string open = lvtest::ScratchDir() + "/shared-run";
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  setenv("LUMIVOX_RUNTIME_DIR", open.c_str(), 1);
  platform::ResetRuntimeDirectoryForTesting();
  std::string path, error;
  EXPECT_FALSE(platform::RuntimeDirectory(&path, &error));
  EXPECT_FALSE(platform::RuntimeSubdirectory("objects", &path, &error));
  EXPECT_NE(error.find(open), std::string::npos) << error;
}

}  // namespace
