#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_pki.h"

namespace stwtest {

struct ResponderOptions {
    bool key_id = false;             // responder id by key hash instead of by name
    bool no_certs = false;           // leave the signer's certificate out of the response
    int valid_minutes = 0;           // nextUpdate = now + minutes (0: none)
    std::vector<std::string> extra;  // further `openssl ocsp` arguments
    int port = 0;                    // 0: any free port
    int clock_offset_seconds = 0;    // the responder's clock runs this far off (under faketime)
};

// A real `openssl ocsp` responder on loopback, answering from a CA's database; killed by pid
// when the object goes.
class OcspResponder {
  public:
    bool Start(const TestCa& ca, const IssuedCert& signer, const ResponderOptions& options = {});
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void Stop() { process_.Kill(); }
    // Whether it has ended (with "-nrequest N" among the extra arguments: after N requests).
    bool EndsWithin(std::chrono::milliseconds limit) { return process_.Wait(limit).has_value(); }
    // SIGSTOP makes a responder that keeps every connection waiting, SIGCONT brings it back.
    void Signal(int signo) const { process_.Signal(signo); }
    const std::string& log() const { return process_.output(); }

  private:
    ChildProcess process_;
    int port_ = -1;
};

// The DER response that the responder at `url` gives now about `cert`, fetched with the
// `openssl ocsp` client (nonce-less, so the response can be replayed); empty on failure.
std::string CaptureOcspResponse(const TestCa& ca, const IssuedCert& cert, const std::string& url);
// An HTTP/1.0 reply of status 200 that carries a DER OCSP response.
std::string OcspHttpReply(const std::string& der);

}  // namespace stwtest
