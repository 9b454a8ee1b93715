#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/datagram_receiver.h"
#include "tests/support/child_process.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_users.h"

// The system as an application meets it, inside a private root: the provider installed and
// registered with the dispatcher, a CA trusted in the machine's Root store with a real OCSP
// responder, the real service, and the check tool to ask through CertVerifyRevocation.
namespace stwtest {

class ProviderWorld {
  public:
    // Everything but the service; false when a step failed (the reason in error()).
    bool Prepare(const TempRoot& root);

    // A certificate of the CA whose AIA names `ocsp_url` (the CA's responder when empty), as
    // DER readable by every user.
    std::filesystem::path Issue(const std::string& name, const std::string& ocsp_url = {});
    void Revoke(const std::string& name, const std::string& reason);
    // Removes a certificate from the CA's database, so the responder has never heard of it.
    void Forget(const std::string& name);
    bool StartResponder();
    // A second responder for the CA that signs with the certificate of a root no store trusts
    // (its DER, readable by every user, into `signer_der`): its answers count only where that
    // certificate is a trusted VA. Its URL, or empty when it did not start.
    std::string StartForeignResponder(std::filesystem::path* signer_der);
    // A CA below the trusted one whose certificate no store holds; its certificate as DER
    // readable by every user.
    std::filesystem::path MakeIntermediate();
    // A certificate of the intermediate CA whose AIA names the intermediate's responder; Revoke
    // takes its name. The responder knows what was issued and revoked before it started.
    std::filesystem::path IssueBelowIntermediate(const std::string& name);
    bool StartIntermediateResponder();
    // The URL of the CA's responder, which the certificates' AIA names by default.
    std::string responder_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    bool StartService();
    int StopService();
    // Later starts run a copy of the service in the install folder, beside the provider, as the
    // package installs it.
    bool InstallServiceBesideProvider();
    const std::filesystem::path& install_folder() const { return install_; }
    ChildProcess& service() { return service_; }
    DatagramReceiver& syslog() { return *syslog_; }

    // stwcheck with the arguments, as the user (root when none).
    CommandResult Check(const std::optional<TestUser>& as, const std::vector<std::string>& args);
    std::vector<std::string> CheckCommand(const std::vector<std::string>& args) const;

    const std::filesystem::path& certs() const { return certs_; }
    std::filesystem::path ca_der() const { return certs_ / "ca.der"; }
    const std::string& error() const { return error_; }

  private:
    bool Fail(const std::string& why);

    std::filesystem::path root_;
    std::filesystem::path certs_;
    std::filesystem::path install_;
    std::filesystem::path service_program_;
    std::optional<TestCa> ca_;
    std::map<std::string, IssuedCert> issued_;
    std::optional<TestCa> intermediate_;
    std::map<std::string, IssuedCert> issued_below_intermediate_;
    OcspResponder intermediate_responder_;
    int intermediate_port_ = 0;
    int port_ = 0;
    OcspResponder responder_;
    std::optional<TestCa> foreign_;
    OcspResponder foreign_responder_;
    std::unique_ptr<DatagramReceiver> syslog_;
    std::unique_ptr<DatagramReceiver> notify_;
    ChildProcess service_;
    std::string error_;
};

// The user name the system gives an account ("HOST\login").
std::string SystemUserName(uid_t uid);

// What the check tool prints for an answer, and its exit status.
namespace check_answers {
inline constexpr char kGood[] = "dwError: 0x00000000 good";
inline constexpr char kRevoked[] = "dwError: 0x80092010 revoked";
inline constexpr char kNoCheck[] = "dwError: 0x80092012 unknown";
inline constexpr int kExitGood = 0, kExitRevoked = 1, kExitFailed = 2;
}  // namespace check_answers

}  // namespace stwtest
