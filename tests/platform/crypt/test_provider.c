/* A revocation provider for the dispatcher tests. A certificate whose encoding contains
 * "revoked-by-<tag>" is revoked, one containing "unknown-to-<tag>" cannot be checked, any other
 * is good. Every load and call is appended to <STELLWICK_ROOT>/provider-calls.log. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/crypt/revocation_api.h"

/* Reopens the file for each line, so the lines of both providers land in one file in call order.
   With no STELLWICK_ROOT, a path that does not fit in 4096 bytes or a failed open, the line is
   dropped. */
static void LogLine(const char* line) {
    const char* root = getenv("STELLWICK_ROOT");
    char path[4096];
    if (root == NULL ||
        snprintf(path, sizeof path, "%s/provider-calls.log", root) >= (int)sizeof path)
        return;
    FILE* log = fopen(path, "a");
    if (log == NULL)
        return;
    fputs(line, log);
    fclose(log);
}

/* Runs when the library is loaded, giving the tests one "load" line per load. */
__attribute__((constructor)) static void OnLoad(void) {
    LogLine("load " PROVIDER_TAG "\n");
}

static int Contains(PCCERT_CONTEXT cert, const char* what, const char* tag) {
    char marker[64];
    /* For "revoked-by-" and tag "alpha" the marker is "revoked-by-alpha", searched for in the raw
       encoding, where a subject name carries it. */
    snprintf(marker, sizeof marker, "%s%s", what, tag);
    return memmem(cert->pbCertEncoded, cert->cbCertEncoded, marker, strlen(marker)) != NULL;
}

__attribute__((visibility("default"))) BOOL CertDllVerifyRevocation(
    DWORD dwEncodingType, DWORD dwRevType, DWORD cContext, void* rgpvContext[], DWORD dwFlags,
    PCERT_REVOCATION_PARA pRevPara, PCERT_REVOCATION_STATUS pRevStatus) {
    (void)dwEncodingType;
    (void)dwFlags;
    (void)pRevPara;
    PCCERT_CONTEXT* certs = (PCCERT_CONTEXT*)rgpvContext;
    char user[64] = "-";
    /* For the user type, rgpvContext points at the record itself; the count argument is replaced
       by the record's count and certificates. */
    if (dwRevType == STWK_USER_REVOCATION_TYPE) {
        const STWK_USER_REVOCATION_RECORD* record = (const STWK_USER_REVOCATION_RECORD*)rgpvContext;
        size_t i = 0;
        /* Keeps the low byte of each UTF-16 unit, at most 63 of them, so an ASCII name is logged
           unchanged. */
        for (; record->pwszUserName[i] != 0 && i + 1 < sizeof user; ++i)
            user[i] = (char)record->pwszUserName[i];
        user[i] = 0;
        cContext = record->cContext;
        certs = record->rgpContext;
    }
    char line[256];
    snprintf(line, sizeof line, "call %s count=%u uid=%u user=%s\n", PROVIDER_TAG,
             (unsigned)cContext, (unsigned)geteuid(), user);
    LogLine(line);
    /* The revoked marker is checked before the unknown one, and the first hit ends the call, with
       dwIndex counted in the array this provider was handed. */
    for (DWORD i = 0; i < cContext; ++i) {
        if (Contains(certs[i], "revoked-by-", PROVIDER_TAG)) {
            pRevStatus->dwIndex = i;
            pRevStatus->dwError = CRYPT_E_REVOKED;
            pRevStatus->dwReason = 1;
            return FALSE;
        }
        if (Contains(certs[i], "unknown-to-", PROVIDER_TAG)) {
            pRevStatus->dwIndex = i;
            pRevStatus->dwError = CRYPT_E_NO_REVOCATION_CHECK;
            return FALSE;
        }
    }
    pRevStatus->dwError = 0;
    return TRUE;
}
