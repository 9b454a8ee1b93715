/* A program that loads the dispatcher by name, checks one certificate through it, unloads it and
 * looks whether the dispatcher and the providers it loaded are still mapped (before and after);
 * twice, so the second round shows that a fresh load works. Usage: unload_client DISPATCHER CERT
 * PROVIDER-FILE-NAME. Prints one line per round. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "platform/crypt/revocation_api.h"

enum { kMaxDer = 65536, kRounds = 2 };

typedef PCCERT_CONTEXT (*CreateFn)(DWORD, const BYTE*, DWORD);
typedef BOOL (*FreeFn)(PCCERT_CONTEXT);
typedef BOOL (*VerifyFn)(DWORD, DWORD, DWORD, void*[], DWORD, PCERT_REVOCATION_PARA,
                         PCERT_REVOCATION_STATUS);

/* Whether a mapping of this process names a file that ends in `name`. */
static int Mapped(const char* name) {
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL)
        return -1;
    char line[8192];
    int found = 0;
    const size_t length = strlen(name);
    while (!found && fgets(line, sizeof line, maps) != NULL) {
        line[strcspn(line, "\n")] = 0;
        const size_t size = strlen(line);
        found = size >= length && strcmp(line + size - length, name) == 0;
    }
    fclose(maps);
    return found;
}

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    static BYTE der[kMaxDer];
    FILE* file = fopen(argv[2], "rb");
    if (file == NULL)
        return 2;
    const size_t size = fread(der, 1, sizeof der, file);
    fclose(file);
    for (int round = 1; round <= kRounds; ++round) {
        void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (library == NULL) {
            printf("round %d: %s\n", round, dlerror());
            return 1;
        }
        CreateFn create = (CreateFn)dlsym(library, "CertCreateCertificateContext");
        FreeFn release = (FreeFn)dlsym(library, "CertFreeCertificateContext");
        VerifyFn verify = (VerifyFn)dlsym(library, "CertVerifyRevocation");
        if (create == NULL || release == NULL || verify == NULL)
            return 1;
        PCCERT_CONTEXT cert = create(X509_ASN_ENCODING, der, (DWORD)size);
        CERT_REVOCATION_STATUS status;
        memset(&status, 0, sizeof status);
        status.cbSize = sizeof status;
        void* contexts[] = {(void*)cert};
        const BOOL ok =
            verify(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts, 0, NULL, &status);
        release(cert);
        const int dispatcher_loaded = Mapped(argv[1]);
        const int provider_loaded = Mapped(argv[3]);
        const int closed = dlclose(library);
        printf("round %d: result=%d error=%08X loaded=%d,%d closed=%d mapped=%d,%d\n", round, ok,
               (unsigned)status.dwError, dispatcher_loaded, provider_loaded, closed,
               Mapped(argv[1]), Mapped(argv[3]));
    }
    return 0;
}
