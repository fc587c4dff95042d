/*
 * Moving hands the descriptor over and leaves -1 behind, so one object alone closes it; assignment
 * first closes the descriptor it held.
 */
#include "platform/file/own_directory.h"

#include <utility>

namespace platform {

OwnDirectory::~OwnDirectory() {
  Close();
}

OwnDirectory::OwnDirectory(OwnDirectory&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

OwnDirectory& OwnDirectory::operator=(OwnDirectory&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

}  // namespace platform
