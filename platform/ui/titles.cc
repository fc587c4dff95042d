// Window titles for FindWindowA across the user's processes: one file per top-level window in
// <runtime>/windows, named "<pid>-<hwnd>", holding "<class>\n<title>". The owning process keeps an
// exclusive lock on it for the window's life; a file whose lock can be taken belongs to a process
// that died, and is removed by whoever finds it.
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/runtime_dir.h"
#include "platform/ui/ui_core.h"

namespace platform::ui {
namespace {

bool TitleDirectory(std::string* path) { return RuntimeSubdirectory("windows", path); }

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
  std::string dir;
  if (!TitleDirectory(&dir)) return;
  std::string content = record.class_name + "\n" + record.text;
  if (record.title_fd >= 0) {
    WriteAll(record.title_fd, content);
    return;
  }
  // Written and locked under a hidden name first, so that nobody sees it unlocked.
  std::string final_path = dir + "/" + FileName(record);
  std::string temp_path = dir + "/." + FileName(record);
  int fd = open(temp_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX) != 0 || !WriteAll(fd, content) || rename(temp_path.c_str(), final_path.c_str()) != 0) {
    close(fd);
    unlink(temp_path.c_str());
    return;
  }
  record.title_fd = fd;
}

void WithdrawTitle(WindowRecord& record) {
  if (record.title_fd < 0) return;
  std::string dir;
  if (TitleDirectory(&dir)) unlink((dir + "/" + FileName(record)).c_str());
  close(record.title_fd);
  record.title_fd = -1;
}

bool FindPublishedTitle(const char* class_name, const char* title) {
  std::string dir;
  if (!TitleDirectory(&dir)) return false;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return false;
  std::string own_prefix = std::to_string(getpid()) + "-";
  bool found = false;
  while (!found) {
    dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || name.rfind(own_prefix, 0) == 0) continue;
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
      unlink(path.c_str());  // its process has gone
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
    found = true;
  }
  closedir(listing);
  return found;
}

}  // namespace platform::ui
