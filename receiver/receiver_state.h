// Where the receiver is in its life, as the controller sees it. Written by the start and stop
// sequences and the ordered end; read by the boot-up watcher's thread too, hence atomic.
#pragma once

#include <atomic>

enum class ReceiverStateValue : int { Starting = 0, Running = 1, Stopped = 2, Ending = 3 };

// Stopped until the first start; Ending is final.
extern std::atomic<ReceiverStateValue> ReceiverState;

// The stopped icon (129, recorded as LastIconId), ReceiverState Stopped and the stopped menu set,
// in that order.
void SetStopped();
