// A directory of this user's in which a program places files of its own, reached without following
// symbolic links.
//
// Each directory is made if it is missing, then opened without following a symbolic link, and
// refused unless the open directory is a directory of this user's that others may not write in.
// What is placed in it is made relative to the open directory and never through an entry that is
// there already. Whoever plants a link at one of its names, or at the directory itself, therefore
// cannot send the writes elsewhere, neither before the check nor after it.
//
// Every failure gives a one-line reason that names the path ("refusing /home/u/x: it is a symbolic
// link, not a directory").
#pragma once

#include <string>

namespace platform {

class OwnDirectory {
 public:
  OwnDirectory() = default;
  ~OwnDirectory();
  OwnDirectory(OwnDirectory&& other) noexcept;
  OwnDirectory& operator=(OwnDirectory&& other) noexcept;
  OwnDirectory(const OwnDirectory&) = delete;
  OwnDirectory& operator=(const OwnDirectory&) = delete;

  // Opens `base`/`below`. `base` is made with its missing parents and reached as its path says,
  // links included: where it lies is the user's choice (a data home, which may well be a link).
  // Each component of `below` ("lumivox/receiver") is made and checked as above.
  bool Open(const std::string& base, const std::string& below, std::string* error);

  // `name` (one component) below this directory, made and checked the same way.
  bool OpenSubdirectory(const std::string& name, OwnDirectory* subdirectory,
                        std::string* error) const;

  // Makes `name` a symbolic link to `target`. An entry already named `name` is kept as it is.
  bool PlaceSymbolicLink(const std::string& name, const std::string& target,
                         std::string* error) const;

  // Makes `name` a copy of the file `from` (its bytes and permission bits). An existing plain file
  // of this user's at `name` is kept as it is: it holds the user's own changes. Anything else there
  // (a symbolic link, another user's file) is refused, since whatever writes the file later would
  // write through it.
  bool PlaceCopy(const std::string& name, const std::string& from, std::string* error) const;

  // The directory's path, as it was reached, for messages and for other programs.
  const std::string& Path() const { return path_; }

 private:
  void Close();

  int fd_ = -1;
  std::string path_;
};

// UserDataDirectory()/`below` ("receiver"): the data home as its path says, and from the product's
// own folder on, every component made and checked as above (platform/file/directory.h).
bool OpenUserDataDirectory(const std::string& below, OwnDirectory* directory, std::string* error);

}  // namespace platform
