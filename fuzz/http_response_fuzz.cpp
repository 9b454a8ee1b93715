// Feeds arbitrary bytes to the HTTP reply reader as a responder or proxy would send them.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

#include "ocspext/http_request.h"
#include "ocspext/ocsp_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = ocspext::InitOcspExtensions();
    if (!ready)
        return 0;
    ocspext::HttpExchange exchange;
    OCSP_RESPONSE_free(ocspext::ParseOcspHttpResponse(data, size, &exchange));
    ERR_clear_error();
    return 0;
}
