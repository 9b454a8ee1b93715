/* The revocation dispatcher's C interface: CryptoAPI's revocation entry, provider registration
 * and certificate contexts, for programs in any language with a C foreign-function interface.
 * Structures keep CryptoAPI's layout; providers export CertDllVerifyRevocation with the
 * PFN_CERT_DLL_VERIFY_REVOCATION signature. */
#ifndef STELLWICK_PLATFORM_CRYPT_REVOCATION_API_H
#define STELLWICK_PLATFORM_CRYPT_REVOCATION_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef char16_t WCHAR; /* UTF-16 */
typedef const WCHAR* LPCWSTR;
typedef const char* LPCSTR;
typedef void* HCERTSTORE;
typedef uintptr_t HCRYPTPROV_LEGACY;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

#define CERT_CONTEXT_REVOCATION_TYPE 1u
/* The system's private type: rgpvContext points to one STWK_USER_REVOCATION_RECORD. */
#define STWK_USER_REVOCATION_TYPE 42u

#define CERT_VERIFY_REV_CHAIN_FLAG 0x00000001u

#define CRYPT_REGISTER_FIRST_INDEX 0u
#define CRYPT_REGISTER_LAST_INDEX 0xFFFFFFFFu
#define CRYPT_OID_VERIFY_REVOCATION_FUNC "CertDllVerifyRevocation"

/* Store providers of CertOpenStore. */
#define CERT_STORE_PROV_MEMORY ((LPCSTR)2)
#define CERT_STORE_PROV_FILENAME_W ((LPCSTR)8)
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)10)
/* Where a system store lies (dwFlags of CertOpenStore). */
#define CERT_SYSTEM_STORE_LOCATION_MASK 0x00FF0000u
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000u
#define CERT_SYSTEM_STORE_LOCAL_MACHINE 0x00020000u
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000u
#define CERT_STORE_READONLY_FLAG 0x00008000u

#define CERT_STORE_ADD_USE_EXISTING 2u
#define CERT_FIND_ISSUER_OF 0x000C0000u

#define CRYPT_E_NOT_FOUND 0x80092004u
#define CRYPT_E_REVOKED 0x80092010u
#define CRYPT_E_NO_REVOCATION_DLL 0x80092011u
#define CRYPT_E_NO_REVOCATION_CHECK 0x80092012u
#define CRYPT_E_REVOCATION_OFFLINE 0x80092013u
#define CRYPT_E_ASN1_ERROR 0x80093100u
#define E_INVALIDARG 0x80070057u

/* The decoded form is not part of this interface; pCertInfo is always NULL. */
typedef struct _CERT_INFO CERT_INFO;

typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    CERT_INFO* pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT;
typedef CERT_CONTEXT* PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _CERT_REVOCATION_PARA {
    DWORD cbSize;
    PCCERT_CONTEXT pIssuerCert;
    DWORD cCertStore;
    HCERTSTORE* rgCertStore;
    HCERTSTORE hCrlStore;
    FILETIME* pftTimeToUse;
} CERT_REVOCATION_PARA;
typedef CERT_REVOCATION_PARA* PCERT_REVOCATION_PARA;

/* Six 32-bit values. The freshness pair belongs to the block only when cbSize >= 24; a block
 * with cbSize < 16 is refused. */
typedef struct _CERT_REVOCATION_STATUS {
    DWORD cbSize;
    DWORD dwIndex;
    DWORD dwError;
    DWORD dwReason;
    BOOL fHasFreshnessTime;
    DWORD dwFreshnessTime;
} CERT_REVOCATION_STATUS;
typedef CERT_REVOCATION_STATUS* PCERT_REVOCATION_STATUS;

/* The smallest usable status block (the four base fields), and the size from which it holds the
 * freshness pair. */
#define STWK_REVOCATION_STATUS_MIN_SIZE 16u
#define STWK_REVOCATION_STATUS_FRESHNESS_SIZE 24u

/* The answer a check starts from: dwIndex 0, dwError `error`, dwReason 0, and no freshness where
 * the block holds the pair. The block must be usable. */
static inline void StwkPresetRevocationStatus(PCERT_REVOCATION_STATUS status, DWORD error) {
    status->dwIndex = 0;
    status->dwError = error;
    status->dwReason = 0;
    if (status->cbSize >= STWK_REVOCATION_STATUS_FRESHNESS_SIZE) {
        status->fHasFreshnessTime = FALSE;
        status->dwFreshnessTime = 0;
    }
}

/* Revocation type 42: the checks run in the name of pwszUserName. */
typedef struct _STWK_USER_REVOCATION_RECORD {
    LPCWSTR pwszUserName;
    DWORD cContext;
    PCCERT_CONTEXT* rgpContext;
} STWK_USER_REVOCATION_RECORD;

typedef BOOL (*PFN_CERT_DLL_VERIFY_REVOCATION)(DWORD dwEncodingType, DWORD dwRevType,
                                               DWORD cContext, void* rgpvContext[], DWORD dwFlags,
                                               PCERT_REVOCATION_PARA pRevPara,
                                               PCERT_REVOCATION_STATUS pRevStatus);

#if defined(__GNUC__)
#define STWK_CRYPT_EXPORT __attribute__((visibility("default")))
#else
#define STWK_CRYPT_EXPORT
#endif

/* What each provider exports; the dispatcher finds it by name (CRYPT_OID_VERIFY_REVOCATION_FUNC)
 * and calls it as a PFN_CERT_DLL_VERIFY_REVOCATION. */
STWK_CRYPT_EXPORT BOOL CertDllVerifyRevocation(DWORD dwEncodingType, DWORD dwRevType,
                                               DWORD cContext, void* rgpvContext[], DWORD dwFlags,
                                               PCERT_REVOCATION_PARA pRevPara,
                                               PCERT_REVOCATION_STATUS pRevStatus);

/* Calls the registered providers in order. A provider that answers CRYPT_E_NO_REVOCATION_CHECK
 * for certificate i hands certificates i.. to the next provider; dwIndex is counted in the
 * caller's array. Without any usable provider: FALSE with CRYPT_E_NO_REVOCATION_DLL. */
STWK_CRYPT_EXPORT BOOL CertVerifyRevocation(DWORD dwEncodingType, DWORD dwRevType, DWORD cContext,
                                            void* rgpvContext[], DWORD dwFlags,
                                            PCERT_REVOCATION_PARA pRevPara,
                                            PCERT_REVOCATION_STATUS pRevStatus);

/* Adds pwszDll (a file name in the install folder) to the function's provider list at dwIndex
 * (CRYPT_REGISTER_LAST_INDEX or past the end appends). FALSE with ERROR_FILE_EXISTS (80) when it
 * is listed already. Needs write access to the machine registry. */
STWK_CRYPT_EXPORT BOOL CryptRegisterDefaultOIDFunction(DWORD dwEncodingType, LPCSTR pszFuncName,
                                                       DWORD dwIndex, LPCWSTR pwszDll);
/* Removes pwszDll; FALSE with ERROR_FILE_NOT_FOUND (2) when it is not listed. */
STWK_CRYPT_EXPORT BOOL CryptUnregisterDefaultOIDFunction(DWORD dwEncodingType, LPCSTR pszFuncName,
                                                         LPCWSTR pwszDll);

/* A reference-counted context of a copy of the DER; NULL for bytes that are not exactly one
 * certificate (CRYPT_E_ASN1_ERROR) or bad arguments (E_INVALIDARG). */
STWK_CRYPT_EXPORT PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType,
                                                              const BYTE* pbCertEncoded,
                                                              DWORD cbCertEncoded);
STWK_CRYPT_EXPORT PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
/* Drops one reference; NULL is accepted. Always TRUE. */
STWK_CRYPT_EXPORT BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

/* A certificate store, closed with CertCloseStore; NULL on failure (CryptGetLastError says why).
 * CERT_STORE_PROV_MEMORY: empty (pvPara not read). CERT_STORE_PROV_FILENAME_W: the certificates
 * of the file pvPara names (PEM certificates or one DER certificate), held in memory.
 * CERT_STORE_PROV_SYSTEM_W: the system store pvPara names at the location in dwFlags
 * (CERT_SYSTEM_STORE_CURRENT_USER or CERT_SYSTEM_STORE_LOCAL_MACHINE); with
 * CERT_STORE_READONLY_FLAG or CERT_STORE_OPEN_EXISTING_FLAG it must exist and is only read,
 * without them what is added is written to it. dwEncodingType and hCryptProv are not read. */
STWK_CRYPT_EXPORT HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                                           HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags,
                                           const void* pvPara);
/* Adds a certificate (CERT_STORE_ADD_USE_EXISTING only: an equal one already held is kept);
 * *ppCertContext, when asked for, gets the held context, freed by the caller. */
STWK_CRYPT_EXPORT BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore,
                                                        DWORD dwCertEncodingType,
                                                        const BYTE* pbCertEncoded,
                                                        DWORD cbCertEncoded, DWORD dwAddDisposition,
                                                        PCCERT_CONTEXT* ppCertContext);
/* CERT_FIND_ISSUER_OF only (pvFindPara: the subject's context): the next certificate after
 * pPrevCertContext (from the first when NULL) that issued the subject; NULL with
 * CRYPT_E_NOT_FOUND when there is none. pPrevCertContext is always freed. The context found keeps
 * the store alive until it is freed. */
STWK_CRYPT_EXPORT PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore,
                                                            DWORD dwCertEncodingType,
                                                            DWORD dwFindFlags, DWORD dwFindType,
                                                            const void* pvFindPara,
                                                            PCCERT_CONTEXT pPrevCertContext);
/* Drops the caller's handle; NULL is accepted. dwFlags is not read. Always TRUE. */
STWK_CRYPT_EXPORT BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);

/* The calling thread's error of the last call above that failed (GetLastError's role). */
STWK_CRYPT_EXPORT DWORD CryptGetLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* STELLWICK_PLATFORM_CRYPT_REVOCATION_API_H */
