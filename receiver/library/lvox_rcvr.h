/* The interface of the receiver's client library (libLvoxRcvr.so, the Windows LvoxRcvr.dll) as
 * the controller calls it: registration, global notifications, reception counters and the minimum
 * free disk space of the running LvoxRcvr.exe. The library is outside the controller; the
 * stand-in of sim/client implements these nine functions. Plain C, so that any program of the
 * family can load it.
 *
 * Every argument and result is 32 bits wide, except the handle, which is pointer-sized. Every
 * function returns non-zero for done and 0 for not done; a handle the library did not give out (or
 * one already unregistered) is refused with 0 and nothing else happens. */
#ifndef LVOX_RCVR_H
#define LVOX_RCVR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LVOX_RCVR_API __attribute__((visibility("default")))
#else
#define LVOX_RCVR_API
#endif

/* The registration handle DRRegister gives; null on failure. */
typedef void* LVOX_HANDLE;

/* The notification callback: runs on the library's own notification thread, one call at a time
 * per handle, between a successful DRGlobalNotification and the return of DRUnregister. `data`
 * points to the code's data (see below) and is valid only during the call; its result is ignored
 * (the controller returns 1). */
typedef uint32_t (*LVOX_NOTIFY_CALLBACK)(uint32_t code, void* data);

/* Notification codes and their data. */
#define NOTIFY_SCAN_FINISHED 0x20006u             /* data: uint32_t scan result flags */
#define NOTIFY_SCAN_PROGRESS 0x20007u             /* data: LVOX_SCAN_PROGRESS */
#define NOTIFY_DISK_2MB_LEFT 0x20008u             /* data: none (null) */
#define NOTIFY_DISK_1MB_LEFT 0x20009u             /* data: none (null) */
#define NOTIFY_DISK_MINIMUM_REACHED 0x2000Au      /* data: none (null) */
#define NOTIFY_DISK_RESUMED 0x2000Bu              /* data: none (null) */
#define NOTIFY_NO_COMPATIBLE_BROADCASTER 0x20010u /* data: none (null) */

/* Scan result flags: one of the first three, with one of the last three. */
#define SCAN_RESULT_FINISHED 0x01u
#define SCAN_RESULT_ABORTED 0x02u
#define SCAN_RESULT_PREMATURE 0x04u
#define SCAN_RESULT_NEW_TABLE_USED 0x10u
#define SCAN_RESULT_PREVIOUS_TABLE_KEPT 0x20u
#define SCAN_RESULT_NO_COMPATIBLE_BROADCASTER 0x40u

/* The scan progress record, little-endian, 8 bytes. */
typedef struct LVOX_SCAN_PROGRESS {
  uint16_t reserved;        /* 0 */
  uint16_t channel;         /* channel being scanned now */
  uint16_t seconds_left;    /* for the whole scan */
  uint16_t last_compatible; /* last compatible channel found; 0xFFFF = none yet */
} LVOX_SCAN_PROGRESS;

#define LVOX_NO_COMPATIBLE_CHANNEL 0xFFFFu

/* Status words DRRegister and DRUnregister store (when given a location). */
#define LVOX_STATUS_OK 0u
#define LVOX_STATUS_RECEIVER_NOT_RUNNING 1u /* DRRegister: no receiver to register with */
#define LVOX_STATUS_OUT_OF_RESOURCES 2u     /* DRRegister: queue, thread or slot not available */
#define LVOX_STATUS_INVALID_HANDLE 3u       /* DRUnregister: not a live handle of this process */

/* Registers with the running receiver. `client_id` is kept with the registration (the controller
 * passes 8992); `status` may be null. Null when no receiver runs or resources fail. Any number of
 * registrations may live at once, in one process or several; each gets every notification. */
LVOX_RCVR_API LVOX_HANDLE DRRegister(uint32_t client_id, uint32_t* status);

/* Installs `callback` for the global notifications (`flags` 1; 0 or a null callback removes it).
 * Non-zero when installed. Notifications sent while no callback is installed are dropped. */
LVOX_RCVR_API int32_t DRGlobalNotification(LVOX_HANDLE handle, uint32_t flags,
                                           LVOX_NOTIFY_CALLBACK callback);

/* Drops the registration: the notification thread has ended and the callback will not run again
 * when it returns. Called from the callback itself, it returns at once and the thread ends when
 * the callback returns. The handle is invalid afterwards, whatever the result; `status` may be
 * null. */
LVOX_RCVR_API int32_t DRUnregister(LVOX_HANDLE handle, uint32_t* status);

/* Reception counters of the running receiver. 0 when the handle is not live or the receiver is
 * not running (also after it ended or died); the output is then untouched. */
LVOX_RCVR_API int32_t DRGlobalStatusGetNoStreamByteRcvd(LVOX_HANDLE handle, uint32_t* count);
LVOX_RCVR_API int32_t DRGlobalStatusGetNoFileLost(LVOX_HANDLE handle, uint32_t* count);
LVOX_RCVR_API int32_t DRGlobalStatusGetNoFileRcvd(LVOX_HANDLE handle, uint32_t* count);
LVOX_RCVR_API int32_t DRGlobalStatusGetBER(LVOX_HANDLE handle, float* ber);

/* The minimum free disk space (MiB) the running receiver guards. */
LVOX_RCVR_API int32_t DRGetMinFreeDiskSpace(LVOX_HANDLE handle, uint32_t* megabytes);

/* Non-zero exactly for a handle DRRegister of this process gave and DRUnregister has not yet
 * dropped. Says nothing about the receiver's own state. */
LVOX_RCVR_API int32_t ValidateHDR(LVOX_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif /* LVOX_RCVR_H */
