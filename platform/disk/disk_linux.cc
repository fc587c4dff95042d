/*
 * Answers disk and volume queries from the mount table, statvfs and the device's label. A path is
 * first resolved to an absolute one free of links, since mount points are matched against it as
 * text; its device number then picks the mount in /proc/self/mountinfo. Volume information goes on
 * from that mount to its source device for a label, and to statvfs for the serial number, name
 * length and flags. Free space needs no mount: statvfs on the path is enough. Nothing is cached
 * between calls.
 */
#include "platform/disk/disk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/file/path.h"

namespace platform {
namespace {

struct Mount {
  std::string mount_point;
  std::string file_system_type;
  std::string source;
};

// Mount table fields escape blanks and the like as \ooo.
std::string UnescapeMountField(const std::string& field) {
  std::string result;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // All three digits must be there, so a backslash without them is kept as it is. For "\040" the
    // value runs 0, 4, 32, which is a blank, and the digits are skipped.
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      bool octal = true;
      for (std::size_t j = 1; j <= 3; ++j) {
        char c = field[i + j];
        if (c < '0' || c > '7') octal = false;
        value = value * 8 + (c - '0');
      }
      if (octal) {
        result += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    result += field[i];
  }
  return result;
}

// The mount of the file system with device number `device` whose mount point is the longest prefix
// of `real_path`: several mounts may share a device (bind mounts), and the nearest one holds it.
std::optional<Mount> FindMount(const std::string& real_path, dev_t device) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::optional<Mount> best;
  // The fallback when no line carries the path's device number: btrfs, for one, can report a
  // st_dev that differs from the number in the mount table.
  std::optional<Mount> best_by_prefix;
  for (std::string line; std::getline(mountinfo, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mount_point;
    fields >> id >> parent >> numbers >> root >> mount_point;
    std::string field;
    // A varying number of optional fields ends at a lone "-"; the type and source follow it.
    while (fields >> field && field != "-") {
    }
    Mount mount;
    fields >> mount.file_system_type >> mount.source;
    mount.mount_point = UnescapeMountField(mount_point);
    mount.source = UnescapeMountField(mount.source);

    const std::string& point = mount.mount_point;
    // The character after the prefix must be '/', so "/home" holds "/home/x" but not "/homework".
    // "/" is tested apart because its own slash is already the separator.
    bool is_prefix = real_path == point || point == "/" ||
                     (real_path.compare(0, point.size(), point) == 0 &&
                      real_path.size() > point.size() && real_path[point.size()] == '/');
    if (!is_prefix) continue;
    unsigned major_number = 0, minor_number = 0;
    bool same_device = sscanf(numbers.c_str(), "%u:%u", &major_number, &minor_number) == 2 &&
                       makedev(major_number, minor_number) == device;
    // With >= a later line wins a tie: a file system mounted later over the same point hides the
    // earlier one.
    if (same_device && (!best || point.size() >= best->mount_point.size())) best = mount;
    if (!best_by_prefix || point.size() >= best_by_prefix->mount_point.size()) {
      best_by_prefix = mount;
    }
  }
  return best ? best : best_by_prefix;
}

// An empty path means the current directory. realpath allocates its answer, which is freed here
// once copied, and fails when a component is missing, so a result also shows that the path
// existed.
std::optional<std::string> RealPath(std::string_view path) {
  const std::string resolved = path.empty() ? std::string(".") : ResolvePath(path);
  char* real = realpath(resolved.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string result = real;
  free(real);
  return result;
}

// "\x20" and the like, as udev writes them into link names.
std::string UnescapeUdevName(const std::string& name) {
  std::string result;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && isxdigit(name[i + 2]) &&
        isxdigit(name[i + 3])) {
      result += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
      i += 3;
      continue;
    }
    result += name[i];
  }
  return result;
}

// The entries are links to device nodes, so `device` must already be resolved for the comparison
// to match. The answer is empty if the directory is missing or no link leads there.
std::string LabelFromUdev(const std::string& device) {
  DIR* dir = opendir("/dev/disk/by-label");
  if (dir == nullptr) return {};
  std::string label;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string link = std::string("/dev/disk/by-label/") + entry->d_name;
    std::optional<std::string> target = RealPath(link);
    if (target && *target == device) {
      label = UnescapeUdevName(entry->d_name);
      break;
    }
  }
  closedir(dir);
  return label;
}

// The volume name of an ext2/3/4 superblock, when the device may be read.
std::string LabelFromExtSuperblock(const std::string& device) {
  int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // The superblock starts 1024 bytes into the device; 136 bytes reach just past the 16-byte label
  // at offset 120.
  unsigned char superblock[136];
  ssize_t n = pread(fd, superblock, sizeof superblock, 1024);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof superblock)) return {};
  // The ext magic number 0xEF53, stored low byte first.
  if (superblock[56] != 0x53 || superblock[57] != 0xEF) return {};
  const char* name = reinterpret_cast<const char*>(superblock + 120);
  // A label of the full 16 characters has no terminating zero, hence the bounded length.
  return std::string(name, strnlen(name, 16));
}

std::string VolumeLabel(const Mount& mount) {
  // Sources such as "tmpfs" or "host:/export" name no device node, so there is no label to look
  // for.
  if (mount.source.empty() || mount.source.front() != '/') return {};
  std::optional<std::string> device = RealPath(mount.source);
  if (!device) return {};
  struct stat st {};
  if (stat(device->c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  std::string label = LabelFromUdev(*device);
  if (label.empty() && mount.file_system_type.compare(0, 3, "ext") == 0) {
    label = LabelFromExtSuperblock(*device);
  }
  return label;
}

// A null buffer means the text is not wanted and counts as success. `size` includes the
// terminating zero: "EXT4" needs 5, and with 4 nothing is written.
bool CopyText(const std::string& text, char* buffer, win::DWORD size) {
  if (buffer == nullptr) return true;
  if (text.size() + 1 > size) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

std::optional<std::string> VolumeRootOf(std::string_view path) {
  std::optional<std::string> real = RealPath(path);
  if (!real) return std::nullopt;
  struct stat st {};
  if (stat(real->c_str(), &st) != 0) return std::nullopt;
  std::optional<Mount> mount = FindMount(*real, st.st_dev);
  // "/" stands in when the mount table gave no match. "/home" becomes "/home/", while "/" stays as
  // it is.
  std::string root = mount ? mount->mount_point : "/";
  if (root.back() != '/') root += '/';
  return root;
}

}  // namespace platform

namespace win {

BOOL GetDiskFreeSpaceA(LPCSTR root_path_name, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                       LPDWORD number_of_free_clusters, LPDWORD total_number_of_clusters) {
  std::string path = platform::ResolvePath(root_path_name != nullptr ? root_path_name : ".");
  struct statvfs vfs {};
  if (path.empty() || statvfs(path.c_str(), &vfs) != 0) {
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // f_blocks and f_bavail count in units of f_frsize; f_bsize serves only when that is zero. The
  // counts are widened to 64 bits before they are multiplied into bytes.
  std::uint64_t block = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  platform::DiskGeometry geometry =
      platform::DiskGeometryFor(block, static_cast<std::uint64_t>(vfs.f_blocks) * block,
                                static_cast<std::uint64_t>(vfs.f_bavail) * block);
  platform::ReportDiskGeometry(geometry, sectors_per_cluster, bytes_per_sector,
                               number_of_free_clusters, total_number_of_clusters);
  return TRUE;
}

BOOL GetVolumeInformationA(LPCSTR root_path_name, LPSTR volume_name_buffer, DWORD volume_name_size,
                           LPDWORD volume_serial_number, LPDWORD maximum_component_length,
                           LPDWORD file_system_flags, LPSTR file_system_name_buffer,
                           DWORD file_system_name_size) {
  std::optional<std::string> real =
      platform::RealPath(root_path_name != nullptr ? root_path_name : ".");
  struct stat st {};
  struct statvfs vfs {};
  if (!real || stat(real->c_str(), &st) != 0 || statvfs(real->c_str(), &vfs) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::optional<platform::Mount> mount = platform::FindMount(*real, st.st_dev);
  std::string label = mount ? platform::VolumeLabel(*mount) : std::string();
  std::string type = mount ? mount->file_system_type : std::string();
  // "fuse.sshfs" is a FUSE file system; the part before the dot names its kind.
  type = type.substr(0, type.find('.'));
  for (char& c : type) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

  // Both texts are copied before the numbers are handed out, so a buffer that is too small leaves
  // the numeric outputs untouched; the label may already be written when the type does not fit.
  if (!platform::CopyText(label, volume_name_buffer, volume_name_size) ||
      !platform::CopyText(type, file_system_name_buffer, file_system_name_size)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (volume_serial_number != nullptr) {
    // The two halves are folded so that both count: 0x1122334455667788 gives 0x55667788 ^
    // 0x11223344 = 0x444444CC.
    std::uint64_t id = vfs.f_fsid;
    *volume_serial_number = static_cast<DWORD>(id ^ (id >> 32));
  }
  if (maximum_component_length != nullptr) {
    *maximum_component_length = static_cast<DWORD>(vfs.f_namemax);
  }
  if (file_system_flags != nullptr) {
    DWORD flags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    if ((vfs.f_flag & ST_RDONLY) != 0) flags |= FILE_READ_ONLY_VOLUME;
    *file_system_flags = flags;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace win
