/*
 * Defines the shared atomics with the values they hold before any start.
 */
#include "hub/controller_state.h"

std::atomic<ReceiverStateValue> ReceiverState{ReceiverStateValue::Stopped};
std::atomic<bool> ShowScanProgress{false};
std::atomic<bool> ScanInProgress{false};
std::atomic<bool> NotificationsEnding{false};
