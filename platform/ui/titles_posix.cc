// Window titles for FindWindowA across the user's processes: one file per top-level window in
// <runtime>/windows, named "<pid>-<hwnd>", holding "<class>\n<title>". The owning process keeps an
// exclusive lock on it for the window's life; a file whose lock can be taken belongs to a process
// that died, and is removed by whoever finds it.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/runtime_dir.h"
#include "platform/ui/ui_core.h"

namespace platform::ui {
namespace {

// The checked directory of the title files, or -1. Every file below it is reached relative to it,
// so that a windows/ swapped after the check is neither written nor read.
int TitleDirectory() {
  return RuntimeSubdirectoryFd("windows");
}

std::string FileName(const WindowRecord& record) {
  char name[64];
  snprintf(name, sizeof name, "%d-%lx", static_cast<int>(getpid()),
           static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(record.hwnd)));
  return name;
}

bool WriteAll(int fd, const std::string& text) {
  if (ftruncate(fd, 0) != 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void PublishTitle(WindowRecord& record) {
  const int dir = TitleDirectory();
  if (dir < 0) return;
  std::string content = record.class_name + "\n" + record.text;
  if (record.title_fd >= 0) {
    WriteAll(record.title_fd, content);
    return;
  }
  // Written and locked under a hidden name first, so that nobody sees it unlocked.
  const std::string final_name = FileName(record);
  const std::string temp_name = "." + final_name;
  int fd =
      openat(dir, temp_name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX) != 0 || !WriteAll(fd, content) ||
      renameat(dir, temp_name.c_str(), dir, final_name.c_str()) != 0) {
    close(fd);
    unlinkat(dir, temp_name.c_str(), 0);
    return;
  }
  record.title_fd = fd;
}

void WithdrawTitle(WindowRecord& record) {
  if (record.title_fd < 0) return;
  const int dir = TitleDirectory();
  if (dir >= 0) unlinkat(dir, FileName(record).c_str(), 0);
  close(record.title_fd);
  record.title_fd = -1;
}

bool FindPublishedTitle(const char* class_name, const char* title, int* owner) {
  const int dir = TitleDirectory();
  if (dir < 0) return false;
  std::string own_prefix = std::to_string(getpid()) + "-";
  for (const std::string& name : NamesInDirectory(dir)) {
    if (name.empty() || name[0] == '.' || name.rfind(own_prefix, 0) == 0) continue;
    int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
      unlinkat(dir, name.c_str(), 0);  // its process has gone
      close(fd);
      continue;
    }
    char buffer[1024];
    ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    close(fd);
    if (n <= 0) continue;
    std::string content(buffer, static_cast<std::size_t>(n));
    std::size_t newline = content.find('\n');
    if (newline == std::string::npos) continue;
    if (class_name != nullptr && content.substr(0, newline) != class_name) continue;
    if (title != nullptr && content.substr(newline + 1) != title) continue;
    // The file's name begins with its process's id, which holds the lock just tested.
    if (owner != nullptr) *owner = atoi(name.c_str());
    return true;
  }
  return false;
}

}  // namespace platform::ui
