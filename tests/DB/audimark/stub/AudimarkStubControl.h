/* What the tests tell the stand-in client library of the advertising-block service, and what
 * they read back from it. The stand-in exports these beside the 18 functions of AudimarkApi.h. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the defaults: version AUDIMARK_INTERFACE_VERSION, credentials "user"/"secret", two
 * "login in progress" answers before 2, code 1 called back from inside amSetCredentials, no call
 * back from amDelete, no radios, counts 0. Waits for notification threads first. */
void stubReset(void);
void stubSetAcceptedVersion(uint32_t version);
void stubSetAccount(const char* user, const char* password);
/* `inProgress` answers of 1 and 5 in turn, then `finalStatus` (2 when the credentials match,
 * else `finalStatus` is the error code 3). A negative `inProgress` never ends the login. */
void stubSetLogin(int32_t inProgress, int32_t finalStatus);
/* The code called back from inside amSetCredentials (0: none) and from inside amDelete. */
void stubSetCallbackInLogin(int32_t code);
void stubSetCallbackInDelete(int32_t code);
void stubClearRadios(void);
/* `name` is taken as bytes up to its zero. */
void stubAddRadio(int32_t id, const char* name);
void stubRemoveRadio(int32_t id);
/* The next block of radio `id`: its bytes, duration, the status after `zeroPolls` answers of 0. */
void stubSetBlock(int32_t id, const void* data, int32_t size, int32_t millisecs, int32_t finalStatus,
                  int32_t zeroPolls);
/* What amGetBlockBytes answers for the radio's blocks instead of their size. */
void stubSetReportedBytes(int32_t id, int32_t bytes);
/* What amGetRadioParams reports instead of the longest name plus one, and the real count
 * (-1: the real values). */
void stubSetRadioParams(int32_t nameLength, int32_t radioCount);
/* Calls the callback of the newest connection with `code` from a new thread of the stand-in. */
void stubNotify(int32_t code);
/* 1 once every notification thread has returned (they are joined then), 0 after `timeoutMs`. */
int32_t stubWaitNotifications(int32_t timeoutMs);
int32_t stubRegisterCount(void);
/* The text of the last amRegisterBlock, cut to `size` - 1 bytes. */
void stubLastRegisterText(char* buffer, int32_t size);
/* The radio of the last registered block; 0 when none. */
int32_t stubLastRegisterRadio(void);
int32_t stubLiveBlocks(void);
int32_t stubLiveConnections(void);
/* The user and password of the last amSetCredentials, cut to `size` - 1 bytes. */
void stubLastCredentials(char* user, char* password, int32_t size);

#ifdef __cplusplus
}
#endif
