// CPLEventNotification: forms the name of an event-notification queue, "PLEVENTFIFO_" followed by
// the given name with every backslash made an underscore, kept within 259 characters.
#pragma once

class CPLEventNotification {
 public:
  explicit CPLEventNotification(const char* name);
  // Copies share the name; only the last of them frees it.
  CPLEventNotification(const CPLEventNotification& other);
  CPLEventNotification& operator=(const CPLEventNotification& other);
  virtual ~CPLEventNotification();

  const char* GetQueueName() const { return m_pszQueueName; }

 private:
  char* m_pszQueueName;
};
