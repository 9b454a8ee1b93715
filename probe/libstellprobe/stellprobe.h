/* The validation test tool's support library, libstellprobe.so: it lists the system certificate
 * stores and checks a list of certificates through the system's revocation check, exactly as any
 * application's check runs (the registered providers, the service, the responders). The header is
 * frozen: the tool binds each function by name with dlsym.
 *
 * Conventions:
 * - Every number, Boolean and result is an int32_t; callers read a result's low 16 bits.
 * - Booleans passed in are -1 (true) or 0 (false); any non-zero value counts as true.
 * - Texts passed in are UTF-8, NUL-terminated.
 * - Enumerations call the callback once per item, synchronously, before they return; the texts
 *   and records handed to a callback are valid only during that call. A callback returns -1 to
 *   go on; 0 stops the enumeration.
 * - Certificate texts: the public key, issuer and serial are upper-case hex of the subject
 *   public key's bits, the DER issuer Name and the serial bytes least significant first.
 * - A certificate name is "file:" followed by the path of a DER or PEM file, or
 *   "certid:" followed by public key, ":", serial and ":" issuer (the texts above), naming a
 *   certificate of the system stores.
 */
#pragma once

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#define STELLPROBE_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* One text of a certificate record: UTF-16, and its length in units including the NUL (0 or
 * less: the field is empty). */
typedef struct StellprobeText {
    const char16_t* text;
    int32_t length;
} StellprobeText;

typedef struct StellprobeCertRecord {
    StellprobeText certStore;
    StellprobeText displayName;
    StellprobeText subjectPublicKey;
    StellprobeText issuerName;
    StellprobeText serialNumber;
} StellprobeCertRecord;

typedef int32_t (*StellprobeCertCallback)(const StellprobeCertRecord* record);
typedef int32_t (*StellprobeStoreCallback)(const char16_t* name, int32_t length);

/* Room for the answer of ValidateCertsA, its NUL included. */
#define STELLPROBE_ANSWER_SIZE 512

/* Exactly 1 lets the tool start. The command line is the tool's whole command line. */
STELLPROBE_API int32_t RunRequestor(const char* commandLine);
/* Non-zero when the caller may ask for the system user's settings (an administrator). */
STELLPROBE_API int32_t IsOnlyServer(void);

/* The system stores, then the certificates of one store (sorted by display name); zero when
 * there is nothing to enumerate or the callback stopped. */
STELLPROBE_API int32_t EnumSystemStores(StellprobeStoreCallback callback);
STELLPROBE_API int32_t EnumCertsInStoreA(const char* certStore, StellprobeCertCallback callback);

/* Queues one certificate name for the next ValidateCertsA, which reads and checks it;
 * zero only for NULL. The queue belongs to the calling thread. */
STELLPROBE_API int32_t AddCertToValidate(const char* spec);

/* Checks the queued certificates, in the order they were queued, and empties the queue.
 * issuer: a certificate name for the certificates' issuer, or NULL to let the check find it.
 * issuanceOrder: non-zero when each certificate was issued by the next one.
 * reserved: 0.
 * answer: STELLPROBE_ANSWER_SIZE bytes that receive a UTF-8 text, lines separated by line feeds,
 *   NUL-terminated and cut at a character boundary when longer.
 * user: "SYSTEM" for the system user's settings, or NULL for the caller's own.
 * Non-zero: the check ran and the answer is its outcome. Zero: it could not run (an unreadable
 * or unknown certificate, an empty queue, the system user's settings refused to a caller who is
 * no administrator) and the answer says why. */
STELLPROBE_API int32_t ValidateCertsA(const char* issuer, int32_t issuanceOrder, int32_t reserved,
                                      char* answer, const char* user);

#ifdef __cplusplus
}
#endif
