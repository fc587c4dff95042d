/*
 * Builds the queue name once, in the constructor, and lets copies of the object share that one
 * heap buffer, with AddOwner and ReleaseOwner deciding who frees it.
 */
#include "shared/ipc/event_notification.h"

#include <cstring>
#include <string>
#include <string_view>

#include "shared/ipc/shared_ownership.h"

namespace {

constexpr std::string_view kQueuePrefix = "PLEVENTFIFO_";
// A name that would make the queue name reach 260 characters keeps only its last characters.
constexpr std::size_t kMaxQueueName = 259;
constexpr std::size_t kKeptNameCharacters = 247;

char* QueueNameFor(const char* name) {
  std::string_view given = name != nullptr ? name : "";
  // The extra 1 sends a name of 247 characters in here too, but it stays whole and gives 12 + 247
  // = 259; at 248 the first character is dropped.
  if (kQueuePrefix.size() + given.size() + 1 > kMaxQueueName) {
    given = given.substr(given.size() - kKeptNameCharacters);
  }
  std::string queue(kQueuePrefix);
  queue.append(given);
  for (char& c : queue) {
    if (c == '\\') c = '_';
  }
  char* copy = new char[queue.size() + 1];
  std::memcpy(copy, queue.c_str(), queue.size() + 1);
  return copy;
}

}  // namespace

CPLEventNotification::CPLEventNotification(const char* name) : m_pszQueueName(QueueNameFor(name)) {}

CPLEventNotification::CPLEventNotification(const CPLEventNotification& other)
    : m_pszQueueName(other.m_pszQueueName) {
  plshared_detail::AddOwner(m_pszQueueName);
}

CPLEventNotification& CPLEventNotification::operator=(const CPLEventNotification& other) {
  if (this == &other) return *this;
  // Must come before the pointer is overwritten and after the self-assignment test, since a sole
  // owner would otherwise free the very name it is about to take over.
  if (plshared_detail::ReleaseOwner(m_pszQueueName)) delete[] m_pszQueueName;
  m_pszQueueName = other.m_pszQueueName;
  plshared_detail::AddOwner(m_pszQueueName);
  return *this;
}

CPLEventNotification::~CPLEventNotification() {
  if (plshared_detail::ReleaseOwner(m_pszQueueName)) delete[] m_pszQueueName;
}
