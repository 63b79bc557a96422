/* The C contract between Kestrova and a client library of the advertising-block service.
 *
 * A library that Kestrova loads for its audimark databases is a shared object exporting these
 * 18 functions with C linkage and the C calling convention; Kestrova resolves all of them, in
 * this order, and refuses a library that lacks any. The file is the setting "Library" of section
 * "audimark" in the main configuration (default "libaudimark.so", found by the dynamic loader).
 *
 * Types: handles (connections and blocks) are intptr_t, 0 meaning none; counts, sizes, IDs,
 * status values and durations are int32_t; versions are uint32_t; texts are zero-terminated
 * UTF-8 (a library that writes Windows-1252 names is read as such when the bytes are not valid
 * UTF-8). Every call may be made from any thread; Kestrova calls one connection's functions from
 * one thread at a time, and never after amDelete of it.
 *
 * The callback: the library reports events of a connection by calling the function given to
 * amSetCallback with a first value Kestrova does not use, a notification code and the user
 * value. It may call from any thread, including the calling thread from inside amDelete,
 * amSetCredentials or a block call; Kestrova only queues the code there, never blocks and never
 * lets an exception out. Codes: 1, the radio list changed; 5 + i, the radio at position i of the
 * list (from 0) has a new block; any other code, nothing of its own (blocks still missing are
 * fetched after every code). The library does not call back after amDelete has returned.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version Kestrova asks for with amRequestLibVersion. */
#define AUDIMARK_INTERFACE_VERSION 0x01020802u

/* Login states answered by amGetStatus; any other value is an error code. */
#define AUDIMARK_STATUS_LOGGING_IN 1
#define AUDIMARK_STATUS_CONNECTED 2
#define AUDIMARK_STATUS_LOGGING_IN_AGAIN 5

/* Block states answered by amGetBlockStatus; any other value is a failure. */
#define AUDIMARK_BLOCK_FETCHING 0
#define AUDIMARK_BLOCK_READY 1

typedef void (*audimark_callback)(int32_t unused, int32_t code, void* user);

/* The library's own version; resolved, not called by Kestrova. */
uint32_t amGetLibVersion(void);
/* Hands the library a message of the host; resolved, not called by Kestrova. */
int32_t amNotifyMessage(intptr_t handle, int32_t message);
/* A new connection; 0 when none can be made. */
intptr_t amNew(void);
/* Non-zero in the low byte when the library serves interface `version`. */
int32_t amRequestLibVersion(intptr_t handle, uint32_t version);
/* Ends the connection; may call the callback while doing so. Kestrova releases the
 * connection's blocks before. */
void amDelete(intptr_t handle);
/* Starts the login; amGetStatus tells how it goes. */
void amSetCredentials(intptr_t handle, const char* user, const char* password);
/* Copies the stored credentials into the buffers (sizes in bytes, with the terminating zero);
 * resolved, not called by Kestrova. */
void amGetCredentials(intptr_t handle, char* user, int32_t userSize, char* password, int32_t passwordSize);
/* AUDIMARK_STATUS_LOGGING_IN or _LOGGING_IN_AGAIN while the login runs, AUDIMARK_STATUS_CONNECTED
 * when logged in, anything else an error code. */
int32_t amGetStatus(intptr_t handle);
/* The buffer size in bytes that each radio name needs (with its terminating zero) and the
 * number of radios. */
void amGetRadioParams(intptr_t handle, int32_t* nameLength, int32_t* radioCount);
/* Fills `radioCount` name buffers of `nameLength` bytes each and as many radio IDs, in the
 * order of the radio list. */
void amGetRadios(intptr_t handle, char** names, int32_t nameLength, int32_t* ids, int32_t radioCount);
/* Installs the callback with its user value; `enable` is 1. */
void amSetCallback(intptr_t handle, audimark_callback callback, void* user, int32_t enable);
/* Starts fetching the current block of radio `radioID`; `flags` is 0. Answers the block. */
intptr_t amNewBlock(intptr_t handle, int32_t radioID, int32_t flags);
/* Releases the block. */
void amDeleteBlock(intptr_t block);
/* AUDIMARK_BLOCK_FETCHING while being fetched, AUDIMARK_BLOCK_READY when ready, else a failure. */
int32_t amGetBlockStatus(intptr_t block);
/* Copies `size` bytes of the block's audio data (a complete audio file) into `buffer`. */
void amReadBlock(intptr_t block, void* buffer, int32_t size);
/* Records that the block was aired; `text` names the player ("Kestrova native"). */
void amRegisterBlock(intptr_t block, const char* text);
/* The size of the block's audio data in bytes. */
int32_t amGetBlockBytes(intptr_t block);
/* The block's duration in milliseconds. */
int32_t amGetBlockMillisecs(intptr_t block);

typedef uint32_t (*amGetLibVersion_fn)(void);
typedef int32_t (*amNotifyMessage_fn)(intptr_t, int32_t);
typedef intptr_t (*amNew_fn)(void);
typedef int32_t (*amRequestLibVersion_fn)(intptr_t, uint32_t);
typedef void (*amDelete_fn)(intptr_t);
typedef void (*amSetCredentials_fn)(intptr_t, const char*, const char*);
typedef void (*amGetCredentials_fn)(intptr_t, char*, int32_t, char*, int32_t);
typedef int32_t (*amGetStatus_fn)(intptr_t);
typedef void (*amGetRadioParams_fn)(intptr_t, int32_t*, int32_t*);
typedef void (*amGetRadios_fn)(intptr_t, char**, int32_t, int32_t*, int32_t);
typedef void (*amSetCallback_fn)(intptr_t, audimark_callback, void*, int32_t);
typedef intptr_t (*amNewBlock_fn)(intptr_t, int32_t, int32_t);
typedef void (*amDeleteBlock_fn)(intptr_t);
typedef int32_t (*amGetBlockStatus_fn)(intptr_t);
typedef void (*amReadBlock_fn)(intptr_t, void*, int32_t);
typedef void (*amRegisterBlock_fn)(intptr_t, const char*);
typedef int32_t (*amGetBlockBytes_fn)(intptr_t);
typedef int32_t (*amGetBlockMillisecs_fn)(intptr_t);

#ifdef __cplusplus
}
#endif
