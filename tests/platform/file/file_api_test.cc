/*
 * Tests the old Win32 file calls: attributes, opening, seeking, reading, writing, sharing,
 * deleting, moving and the current directory. Paths are often given with backslashes or in another
 * case, and the results are checked through the standard library under the real spelling. A
 * failing call must return its error value, set the matching last error and leave the files as
 * they were. The fixture supplies a log file holding "old", which the tests read, empty, append
 * to, lock, delete or replace.
 */
#include "platform/file/file_api.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class FileApiTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = lvtest::ScratchDir() + "/files";
    fs::create_directories(dir_ + "/Logs");
    existing_ = dir_ + "/Logs/Existing.log";
    // Opening the stream truncates, so the content is "old" again for each test, whatever an
    // earlier one wrote.
    std::ofstream(existing_) << "old";
  }
  std::string dir_;
  std::string existing_;
  // Passed to each OpenFile call, which fills in the resolved path and, on failure, the error
  // code.
  win::OFSTRUCT of_{};
};

TEST_F(FileApiTest, AttributesTellFilesFromDirectoriesAndMissingFromMissingPath) {
  EXPECT_EQ(win::GetFileAttributesA(existing_.c_str()), win::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(win::GetFileAttributesA((dir_ + "\\logs\\existing.LOG").c_str()),
            win::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(win::GetFileAttributesA((dir_ + "/logs").c_str()), win::FILE_ATTRIBUTE_DIRECTORY);

  // A missing last component and a missing folder above it give different errors, and an empty
  // path counts as the latter.
  struct Missing {
    std::string path;
    win::DWORD error;
  } missing[] = {{dir_ + "/Logs/none.log", win::ERROR_FILE_NOT_FOUND},
                 {dir_ + "/NoDir/none.log", win::ERROR_PATH_NOT_FOUND},
                 {"", win::ERROR_PATH_NOT_FOUND}};
  for (const Missing& m : missing) {
    win::SetLastError(0);
    EXPECT_EQ(win::GetFileAttributesA(m.path.c_str()), win::INVALID_FILE_ATTRIBUTES) << m.path;
    EXPECT_EQ(win::GetLastError(), m.error) << m.path;
  }
}

TEST_F(FileApiTest, CreateMakesAnEmptyFileAndEmptiesAnExistingOne) {
  // The folder is spelled "logs" but exists as "Logs". The existing part takes its real spelling,
  // while the new file name keeps the case given here.
  std::string fresh = dir_ + "/logs/Fresh.LOG";
  win::HFILE file = win::OpenFile(fresh.c_str(), &of_, win::OF_CREATE);
  ASSERT_NE(file, win::HFILE_ERROR);
  EXPECT_EQ(win::_lclose(file), 0);
  EXPECT_TRUE(fs::exists(dir_ + "/Logs/Fresh.LOG"));
  EXPECT_EQ(fs::file_size(dir_ + "/Logs/Fresh.LOG"), 0u);
#ifdef _WIN32
  // Windows keeps the spelling it was given; its file systems match names without regard to case.
  EXPECT_TRUE(fs::equivalent(of_.szPathName, dir_ + "/Logs/Fresh.LOG")) << of_.szPathName;
#else
  EXPECT_STREQ(of_.szPathName, (dir_ + "/Logs/Fresh.LOG").c_str());
#endif

  // Spelled in another case, the existing file is the one emptied; none is made beside it.
  file = win::OpenFile((dir_ + "/LOGS/EXISTING.log").c_str(), &of_, win::OF_CREATE | win::OF_WRITE);
  ASSERT_NE(file, win::HFILE_ERROR);
  win::_lclose(file);
  EXPECT_EQ(lvtest::FileContents(existing_), "");
  // Two entries, Existing.log and Fresh.LOG; a third would mean that the other spelling had
  // created its own file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/Logs"), fs::directory_iterator()), 2);
}

TEST_F(FileApiTest, SeekToEndAndWriteAppends) {
  win::HFILE file = win::OpenFile(existing_.c_str(), &of_, win::OF_WRITE | win::OF_SHARE_EXCLUSIVE);
  ASSERT_NE(file, win::HFILE_ERROR);
  // The new position is returned, so seeking to the end also gives the length: 3 for "old".
  EXPECT_EQ(win::_llseek(file, 0, win::FILE_END), 3);
  EXPECT_EQ(win::_lwrite(file, "new\r\n", 5), 5u);
  EXPECT_EQ(win::_lclose(file), 0);
  EXPECT_EQ(lvtest::FileContents(existing_), "oldnew\r\n");

  file = win::OpenFile(existing_.c_str(), &of_, win::OF_READ);
  // Zeroed, because the read adds no terminator and the buffer is compared as a string below.
  char buffer[16] = {};
  EXPECT_EQ(win::_llseek(file, 3, win::FILE_BEGIN), 3);
  // Only the 5 bytes after offset 3 are left, so the count is smaller than the 16 asked for. The
  // carriage return arrives unchanged: these calls do no text translation.
  EXPECT_EQ(win::_lread(file, buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "new\r\n");
  // 7 is none of the three seek origins.
  EXPECT_EQ(win::_llseek(file, 0, 7), win::HFILE_ERROR);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  // Writing through a handle opened for reading fails and says so.
  EXPECT_EQ(win::_lwrite(file, "x", 1), static_cast<win::UINT>(win::HFILE_ERROR));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  win::_lclose(file);
  // A closed handle is refused with an error, not quietly accepted a second time.
  EXPECT_EQ(win::_lclose(file), win::HFILE_ERROR);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

// One pair of share modes, tried in order on the same file, with the outcome expected on each
// platform.
struct ShareCase {
  win::UINT first;
  win::UINT second;
  bool second_opens;
  // Windows' share modes are no advisory locks: what the first opener denies, and a mode that
  // denies what the first opener holds, are refused as well.
  bool second_opens_on_windows;
};

TEST_F(FileApiTest, ShareModesAdmitOrRefuseASecondOpener) {
  // Away from Windows, an exclusive opener conflicts with a second one that is exclusive or denies
  // writing, and two that deny writing can coexist. A deny-none opener takes no lock, so it
  // neither blocks nor is blocked, whichever comes first.
  const ShareCase cases[] = {
      {win::OF_SHARE_EXCLUSIVE, win::OF_SHARE_EXCLUSIVE, false, false},
      {win::OF_SHARE_EXCLUSIVE, win::OF_SHARE_DENY_WRITE, false, false},
      {win::OF_SHARE_EXCLUSIVE, win::OF_SHARE_DENY_NONE, true,
       false},  // no lock for shared reading
      {win::OF_SHARE_DENY_WRITE, win::OF_SHARE_DENY_WRITE, true, false},  // both write
      {win::OF_SHARE_DENY_NONE, win::OF_SHARE_EXCLUSIVE, true, false},
      {win::OF_SHARE_DENY_NONE, win::OF_SHARE_DENY_NONE, true, true},
  };
  for (const ShareCase& c : cases) {
    win::HFILE first = win::OpenFile(existing_.c_str(), &of_, win::OF_WRITE | c.first);
    ASSERT_NE(first, win::HFILE_ERROR);
    win::HFILE second = win::OpenFile(existing_.c_str(), &of_, win::OF_WRITE | c.second);
#ifdef _WIN32
    const bool opens = c.second_opens_on_windows;
#else
    const bool opens = c.second_opens;
#endif
    EXPECT_EQ(second != win::HFILE_ERROR, opens) << c.first << " then " << c.second;
    if (second == win::HFILE_ERROR) {
      EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
      // The error is reported in two places, and callers may look at either.
      EXPECT_EQ(of_.nErrCode, win::ERROR_SHARING_VIOLATION);
    } else {
      win::_lclose(second);
    }
    // Released before the next row, which would otherwise meet this row's share mode as well as
    // its own.
    win::_lclose(first);
  }
  // A refused OF_CREATE must not have emptied the file under its exclusive holder.
  win::HFILE holder =
      win::OpenFile(existing_.c_str(), &of_, win::OF_WRITE | win::OF_SHARE_EXCLUSIVE);
  // Creating normally empties the file, so the lock has to be won before anything is truncated.
  // The content check below would find an empty file if the order were reversed.
  EXPECT_EQ(win::OpenFile(existing_.c_str(), &of_, win::OF_CREATE | win::OF_SHARE_EXCLUSIVE),
            win::HFILE_ERROR);
  win::_lclose(holder);
  EXPECT_EQ(lvtest::FileContents(existing_), "old");
}

TEST_F(FileApiTest, OpenFailuresCarryTheWin32Error) {
  // Opening for writing does not create a missing file, a folder cannot be opened as a file, and
  // an existence test fails with the same error as a plain open.
  struct Failure {
    std::string path;
    win::UINT style;
    win::DWORD error;
  } failures[] = {
      {dir_ + "/Logs/none.log", win::OF_WRITE, win::ERROR_FILE_NOT_FOUND},
      {dir_ + "/NoDir/none.log", win::OF_CREATE, win::ERROR_PATH_NOT_FOUND},
      {dir_ + "/Logs", win::OF_WRITE, win::ERROR_ACCESS_DENIED},
      {dir_ + "/Logs/none.log", win::OF_EXIST, win::ERROR_FILE_NOT_FOUND},
  };
  for (const Failure& f : failures) {
    EXPECT_EQ(win::OpenFile(f.path.c_str(), &of_, f.style), win::HFILE_ERROR) << f.path;
    EXPECT_EQ(win::GetLastError(), f.error) << f.path;
  }
  EXPECT_GT(win::OpenFile(existing_.c_str(), &of_, win::OF_EXIST), 0);
}

TEST_F(FileApiTest, DeleteAndCurrentDirectoryResolveLikeOpen) {
  // The current directory belongs to the whole process; the bare names used below are resolved
  // against it.
  ASSERT_TRUE(win::SetCurrentDirectoryA((dir_ + "\\LOGS").c_str()));
  char cwd[512];
  win::DWORD length = win::GetCurrentDirectoryA(sizeof cwd, cwd);
#ifdef _WIN32
  // Windows keeps the spelling it was given; its file systems match names without regard to case.
  EXPECT_TRUE(fs::equivalent(std::string(cwd, length), dir_ + "/Logs")) << cwd;
#else
  // Compared in canonical form, because the system reports the directory with symbolic links
  // resolved, and the scratch path may contain some.
  EXPECT_EQ(std::string(cwd, length), fs::canonical(dir_ + "/Logs").string());
#endif
  // When the buffer is too small the result is the size needed, terminator included, and so one
  // more than the length returned on success.
  EXPECT_EQ(win::GetCurrentDirectoryA(2, cwd), length + 1);

  EXPECT_TRUE(win::DeleteFileA("existing.log"));
  EXPECT_FALSE(fs::exists(existing_));
  EXPECT_FALSE(win::DeleteFileA("existing.log"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(win::SetCurrentDirectoryA("no such dir"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
}

// One rename in place of the old file, refused where Windows refuses it; a refusal changes nothing.
TEST_F(FileApiTest, MoveFileExReplacesInOneStepOnlyWhereItMay) {
  const std::string fresh = dir_ + "/Logs/fresh.new";
  std::ofstream(fresh) << "new";
  // Without the replace flag an existing target is a refusal, even though the rename itself could
  // succeed.
  EXPECT_FALSE(win::MoveFileExA(fresh.c_str(), existing_.c_str(), 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);

  // A POSIX rename looks at the folder's permissions and not at the target's, so the read-only
  // refusal needs a check of its own.
  fs::permissions(existing_, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_FALSE(win::MoveFileExA(fresh.c_str(), existing_.c_str(), win::MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED) << "a read-only file is not replaced";
  // Writable again, so that the successful move further down is not refused for the same reason.
  fs::permissions(existing_, fs::perms::owner_write, fs::perm_options::add);

  fs::create_directory(dir_ + "/Logs/Folder");
  EXPECT_FALSE(win::MoveFileExA(fresh.c_str(), (dir_ + "/Logs/Folder").c_str(),
                                win::MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  // After three refusals both files still hold their own content.
  EXPECT_EQ(lvtest::FileContents(existing_), "old");
  EXPECT_EQ(lvtest::FileContents(fresh), "new");

  // Names resolve as every other call resolves them.
  EXPECT_TRUE(win::MoveFileExA((dir_ + "\\LOGS\\Fresh.NEW").c_str(),
                               (dir_ + "\\logs\\existing.LOG").c_str(),
                               win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(lvtest::FileContents(existing_), "new");
  EXPECT_FALSE(fs::exists(fresh));
  // The move took the source away, so repeating it fails on the missing source and the target
  // stays.
  EXPECT_FALSE(win::MoveFileExA(fresh.c_str(), existing_.c_str(), win::MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
}

}  // namespace
