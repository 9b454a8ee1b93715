/* An application that asks the dispatcher about certificates, as any program would: it makes
 * contexts from DER files named on the command line and prints the answer. With "-u NAME" it
 * passes them as a revocation type 42 record for that (ASCII) user name. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/crypt/revocation_api.h"

enum { kMaxCerts = 16, kMaxDer = 65536, kMaxName = 64 };

static PCCERT_CONTEXT Load(const char* path) {
    static BYTE der[kMaxDer];
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return NULL;
    size_t size = fread(der, 1, sizeof der, file);
    fclose(file);
    return CertCreateCertificateContext(X509_ASN_ENCODING, der, (DWORD)size);
}

int main(int argc, char** argv) {
    PCCERT_CONTEXT certs[kMaxCerts];
    WCHAR user[kMaxName] = {0};
    int use_record = 0;
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "-u") == 0) {
        for (size_t i = 0; argv[2][i] != 0 && i + 1 < kMaxName; ++i)
            user[i] = (WCHAR)argv[2][i];
        use_record = 1;
        first = 3;
    }
    DWORD count = 0;
    for (int i = first; i < argc && count < kMaxCerts; ++i) {
        certs[count] = Load(argv[i]);
        if (certs[count] == NULL) {
            printf("bad certificate %s error=%08X\n", argv[i], (unsigned)CryptGetLastError());
            return 2;
        }
        ++count;
    }
    CERT_REVOCATION_STATUS status;
    memset(&status, 0, sizeof status);
    status.cbSize = sizeof status;
    STWK_USER_REVOCATION_RECORD record = {user, count, certs};
    BOOL ok = use_record ? CertVerifyRevocation(X509_ASN_ENCODING, STWK_USER_REVOCATION_TYPE, count,
                                                (void**)&record, 0, NULL, &status)
                         : CertVerifyRevocation(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE,
                                                count, (void**)certs, 0, NULL, &status);
    printf("result=%d index=%u error=%08X reason=%u last=%08X\n", ok, (unsigned)status.dwIndex,
           (unsigned)status.dwError, (unsigned)status.dwReason, (unsigned)CryptGetLastError());
    for (DWORD i = 0; i < count; ++i)
        CertFreeCertificateContext(certs[i]);
    return 0;
}
