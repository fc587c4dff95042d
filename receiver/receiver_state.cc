/*
 * Holds the receiver's shared state and the one routine that marks the receiver stopped.
 */
#include "receiver/receiver_state.h"

#include "app/menu_enable_state.h"
#include "app/tray_icon.h"

std::atomic<ReceiverStateValue> ReceiverState{ReceiverStateValue::Stopped};

void SetStopped() {
  ShowTrayIcon(kIconReceiverStopped);
  ReceiverState = ReceiverStateValue::Stopped;
  StoppedMenuSet();
}
