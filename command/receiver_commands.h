// The receiver commands: the five blocking operations through which the controller commands the
// receiver. Each builds its own CPLMClient, asks QueryReady before any command, and destroys the
// client before it returns; none shows a message, the callers choose what to tell the user.
//
// The command client's binding handle is process-wide, so two clients must never live at once in
// one process. Every operation therefore holds one process-wide lock for its whole span: a second
// thread (the boot-up watcher's close while the user-interface thread starts the receiver) waits
// until the first operation has ended.
//
// Each operation waits for the receiver's answers at most one call time-out in all (CallBudget in
// command/plm_client.h): its own budget, or the caller's when it gives one, which then spans
// whatever else the caller asks of the receiver in the same command. A receiver that accepts and
// never answers thereby fails the operation after one call time-out, the client's last status
// RPC_S_CALL_FAILED; `budget->Spent()` then tells the caller why.
#pragma once

#include <string>

#include "platform/win_types.h"
#include "receiver/library/receiver_library.h"

class CallBudget;

// The client codes of the receiver's two ways of declining a close.
constexpr win::DWORD PLM_CLOSE_DECLINED_FOR_GOOD = 0x600056D0;
constexpr win::DWORD PLM_CLOSE_DECLINED_FOR_NOW = 0x600056CF;

// What RequestReceiverClose stores as close status when the close did not succeed.
constexpr win::DWORD CLOSE_FORCED_REFUSED = 0x600057DA;  // a forced close was refused
constexpr win::DWORD CLOSE_NOT_REACHABLE = 0x600057DB;   // no binding; nothing was sent
// The receiver declined with 0x600056D0: a stop ends there, quietly.
constexpr win::DWORD CLOSE_DECLINED_FOR_GOOD = 0x600057DC;
// The receiver declined with 0x600056CF: a stop asks again, then offers to force the close.
constexpr win::DWORD CLOSE_DECLINED_FOR_NOW = 0x600057DD;
constexpr win::DWORD CLOSE_REFUSED = 0x600057DE;  // a normal close was refused

// The program started below the installation directory.
constexpr const char* kReceiverProgramName = "LvoxRcvr.exe";

// Starts FullPath\LvoxRcvr.exe (FullPath as its current directory) and waits, without a time
// limit, until its command interface answers or the process ends: while nobody listens at the
// endpoint the wait goes on. A peer there that accepts and does not answer spends the budget, and
// that ends the wait. 1 when it runs and answers QueryReady with any nonzero value, the process id
// then stored into `processId` when given; 0 otherwise. 0 without starting anything when FullPath
// cannot be read or the program path would not fit in 260 characters.
win::DWORD LaunchReceiver(win::DWORD* processId, CallBudget* budget = nullptr);

// Asks the running receiver to close (force 1: regardless). 1 when it accepted; else 0, with the
// reason stored into `closeStatus` (the codes above), except when the receiver did not answer its
// ready check: then `closeStatus` keeps the caller's value.
win::DWORD RequestReceiverClose(win::DWORD force, win::DWORD* closeStatus,
                                CallBudget* budget = nullptr);

// Start and stop a channel scan. 0 without any binding attempt when ValidateHDR refuses the
// handle; otherwise 1 when the ready receiver accepted.
win::DWORD StartChannelScan(LVOX_HANDLE notificationHandle, CallBudget* budget = nullptr);
win::DWORD StopChannelScan(LVOX_HANDLE notificationHandle, CallBudget* budget = nullptr);

// What SetMinFreeDiskSpace did, for a caller that tells more than done or not done.
struct MinFreeDiskSpaceOutcome {
  win::DWORD megabytes = 0;  // the value stored: as asked, or the disk's total size
  bool stored = false;
  std::string store_error;  // the registry access's words when the store failed
  bool sent = false;        // the receiver was ready and was asked to take the value
};

// Stores `megabytes` as PLMinDiskSpace, limited to the total size in MiB of the file system that
// holds FullPath, and sends it to the receiver when it is ready. 0 when the store failed: then
// nothing is sent, so that the receiver does not run with a minimum that its next start would
// lose while the caller says it was not saved. Once stored, the result is the receiver's answer
// (1 when it accepted) when it was asked, else 1.
win::DWORD SetMinFreeDiskSpace(win::DWORD megabytes, CallBudget* budget = nullptr,
                               MinFreeDiskSpaceOutcome* outcome = nullptr);

// Where LaunchReceiver's diagnostic text of a failed start goes ("Could not start <path>. GLE=n").
// None by default: the application sets one (the log, a terminal); it runs on the caller's thread,
// inside the operation.
using ReceiverDiagnosticSink = void (*)(const char* text);
void SetReceiverDiagnosticSink(ReceiverDiagnosticSink sink);
