#include "tests/support/ocsp_responder.h"

#include <chrono>
#include <filesystem>

#include "tests/support/faketime.h"
#include "tests/support/temp_root.h"

namespace stwtest {

bool OcspResponder::Start(const TestCa& ca, const IssuedCert& signer,
                          const ResponderOptions& options) {
    // The port may be taken between the probe and the bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = options.port > 0 ? options.port : FreeTcpPort();
        std::vector<std::string> argv{"openssl",  "ocsp",
                                      "-index",   ca.index().string(),
                                      "-CA",      ca.self().cert.string(),
                                      "-rsigner", signer.cert.string(),
                                      "-rkey",    signer.key.string(),
                                      "-port",    std::to_string(port_)};
        if (options.key_id)
            argv.push_back("-resp_key_id");
        if (options.no_certs)
            argv.push_back("-resp_no_certs");
        if (options.valid_minutes > 0) {
            argv.insert(argv.end(), {"-nmin", std::to_string(options.valid_minutes)});
        }
        argv.insert(argv.end(), options.extra.begin(), options.extra.end());
        if (options.clock_offset_seconds != 0) {
            // The library itself rather than the faketime program, which would run the
            // responder as a child of its own that outlives a kill.
            const std::string library = FaketimeLibrary();
            if (library.empty())
                return false;
            const std::string offset = (options.clock_offset_seconds > 0 ? "+" : "") +
                                       std::to_string(options.clock_offset_seconds);
            argv.insert(argv.begin(), {"env", "LD_PRELOAD=" + library, "FAKETIME=" + offset});
        }
        if (!process_.Start(argv))
            return false;
        // A probe connection that sends nothing makes openssl ocsp spin: wait for its banner.
        if (process_.WaitForOutput("waiting for OCSP client connections",
                                   std::chrono::seconds(10))) {
            return true;
        }
        process_.Kill();
    }
    return false;
}

std::string CaptureOcspResponse(const TestCa& ca, const IssuedCert& cert, const std::string& url) {
    const std::filesystem::path file = cert.der.string() + ".ocsp-response";
    if (!Openssl({"ocsp", "-issuer", ca.self().cert.string(), "-cert", cert.cert.string(), "-url",
                  url, "-no_nonce", "-noverify", "-respout", file.string()}))
        return {};
    return ReadFileBytes(file);
}

std::string OcspHttpReply(const std::string& der) {
    return "HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\nContent-Length: " +
           std::to_string(der.size()) + "\r\n\r\n" + der;
}

}  // namespace stwtest
