#pragma once

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/loopback_servers.h"

namespace stwtest {

// A folder served over HTTP on loopback (crl_http_server.py).
class CrlHttpServer {
  public:
    bool Start(const std::filesystem::path& folder);
    std::string Url(const std::string& file) const;
    ChildProcess& process() { return process_; }
    int port() const { return port_; }

  private:
    ChildProcess process_;
    int port_ = 0;
};

// A private slapd holding one CA entry with a CRL in certificateRevocationList;binary.
class CrlDirectory {
  public:
    static constexpr const char* kCaDn = "cn=Test CA,dc=stwk,dc=test";
    // modify_timestamp: YYYYMMDDhhmmssZ.
    bool Start(const std::filesystem::path& folder, const std::filesystem::path& crl,
               const std::string& modify_timestamp);
    // ldap://127.0.0.1:port/<CA DN, percent-encoded>?certificateRevocationList;binary
    std::string Url() const;
    int port() const { return port_; }

  private:
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace stwtest
