/*
 * Sets up the system under test inside a private root. Prepare copies the provider into an install
 * folder, records that folder in the registry and registers the provider first for revocation
 * checks. It also makes a root CA the machine trusts and picks the responder port. Every other
 * member relies on the state Prepare sets (ca_, certs_, port_, the receivers), so it must run
 * first. Issued certificates are kept by name in one map per issuing CA, so Revoke and Forget can
 * find them. Failures store their reason through Fail, which returns false, so steps can end in
 * `|| Fail(...)`.
 */
#include "tests/provider/stellcapi/provider_world.h"

#include <signal.h>
#include <stdlib.h>

#include <span>

#include "platform/crypt/revocation_api.h"
#include "platform/identity.h"
#include "platform/registry/install_path.h"
#include "platform/registry/registry.h"
#include "platform/text.h"
#include "tests/support/system_trust.h"

namespace stwtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kServiceReadyLimit = 60s;
constexpr auto kServiceStopLimit = 60s;

// fs::permissions with no options replaces the whole mode, so this sets exactly `mode` rather than
// adding bits.
void MakeReadable(const fs::path& path, fs::perms mode) {
    fs::permissions(path, mode);
}

}  // namespace

std::string SystemUserName(uid_t uid) {
    return platform::Utf16ToUtf8(platform::UserName(uid));
}

// Always false, so `return Fail(...)` and `ok || Fail(...)` both give false and leave the reason
// for error().
bool ProviderWorld::Fail(const std::string& why) {
    error_ = why;
    return false;
}

bool ProviderWorld::Prepare(const TempRoot& root) {
    root_ = root.path();
    certs_ = root_ / "certs";
    // Both receivers are made here because syslog() and StartService dereference them without a
    // check.
    syslog_ = std::make_unique<DatagramReceiver>(root_ / "dev/log");
    notify_ = std::make_unique<DatagramReceiver>(root_ / "notify.sock");
    fs::create_directories(certs_);
    MakeReadable(certs_, fs::perms(0755));

    // The provider where the dispatcher takes it from: a root-owned install folder.
    install_ = root_ / "opt/stellwick";
    service_program_ = BuildTool("service/stellsvc");
    const fs::path& install = install_;
    fs::create_directories(install);
    MakeReadable(install, fs::perms(0755));
    const fs::path library = BuildTool("provider/stellcapi/libstellcapi.so");
    std::error_code copy_error;
    // This form of copy_file reports failure in copy_error instead of throwing, and
    // overwrite_existing lets a stale copy be replaced.
    fs::copy_file(library, install / "libstellcapi.so", fs::copy_options::overwrite_existing,
                  copy_error);
    if (copy_error)
        return Fail("cannot copy " + library.string());
    MakeReadable(install / "libstellcapi.so", fs::perms(0755));
    namespace reg = platform::registry;
    reg::Key key;
    // The install path is stored as UTF-16 under the machine's system key; a nonzero result from
    // either call fails the whole step.
    if (reg::Key::Create(reg::Root::LocalMachine, platform::kSystemKeyPath, key) != 0 ||
        key.SetString(platform::kInstallPathValue, platform::Utf8ToUtf16(install.string())) != 0)
        return Fail("cannot record the install path");
    // CRYPT_REGISTER_FIRST_INDEX places the provider ahead of any other default revocation
    // function for this encoding.
    if (!CryptRegisterDefaultOIDFunction(X509_ASN_ENCODING, CRYPT_OID_VERIFY_REVOCATION_FUNC,
                                         CRYPT_REGISTER_FIRST_INDEX, u"stellcapi.dll"))
        return Fail("cannot register the provider");

    // A CA the machine trusts, with a responder certificate that needs no check of its own.
    ca_ = TestCa::CreateRoot(root_ / "ca", "/CN=Provider Test Root/O=Stwk");
    fs::copy_file(ca_->self().der, ca_der());
    MakeReadable(ca_der(), fs::perms(0644));
    if (!TrustInMachineRoot(ca_->self().der))
        return Fail("cannot trust the CA");
    // The port is chosen now, not when the responder starts, because Issue writes responder_url()
    // into each certificate's AIA before the responder runs.
    port_ = FreeTcpPort();
    return true;
}

namespace {

// The CA's responder on `port`, signing with a responder certificate that needs no check of
// its own.
bool StartCaResponder(TestCa& ca, const std::string& subject, int port, OcspResponder& responder) {
    // The responder's signing certificate is issued by the same CA, marked for OCSP signing and
    // with no-check, so the client need not check that signer's own revocation.
    CertSpec spec;
    spec.subject = subject;
    spec.ocsp_signing = true;
    spec.ocsp_nocheck = true;
    const IssuedCert signer = ca.Issue("responder", spec);
    ResponderOptions options;
    options.port = port;
    return responder.Start(ca, signer, options);
}

// A copy of the DER in the shared certificate folder, readable by every user.
fs::path ShareDer(const fs::path& der, const fs::path& folder, const std::string& name) {
    // overwrite_existing means issuing the same name again replaces the shared file.
    const fs::path out = folder / (name + ".der");
    fs::copy_file(der, out, fs::copy_options::overwrite_existing);
    MakeReadable(out, fs::perms(0644));
    return out;
}

}  // namespace

std::filesystem::path ProviderWorld::Issue(const std::string& name, const std::string& ocsp_url) {
    CertSpec spec;
    spec.subject = "/CN=" + name + "/O=Stwk";
    // An empty URL means the CA's own responder.
    spec.aia_ocsp_url = ocsp_url.empty() ? responder_url() : ocsp_url;
    // operator[] replaces any earlier certificate of the same name, so Revoke and Forget then act
    // on the newest one.
    issued_[name] = ca_->Issue(name, spec);
    return ShareDer(issued_[name].der, certs_, name);
}

std::filesystem::path ProviderWorld::MakeIntermediate() {
    // The intermediate's port is likewise chosen before its responder starts, because
    // IssueBelowIntermediate puts it in the AIA.
    intermediate_ = ca_->CreateSubordinate("intermediate", "/CN=Provider Test Issuing CA/O=Stwk");
    intermediate_port_ = FreeTcpPort();
    return ShareDer(intermediate_->self().der, certs_, "intermediate");
}

bool ProviderWorld::StartIntermediateResponder() {
    return StartCaResponder(*intermediate_, "/CN=Provider Test Issuing Responder/O=Stwk",
                            intermediate_port_, intermediate_responder_) ||
           Fail("the intermediate's responder did not start");
}

std::filesystem::path ProviderWorld::IssueBelowIntermediate(const std::string& name) {
    CertSpec spec;
    spec.subject = "/CN=" + name + "/O=Stwk";
    spec.aia_ocsp_url = "http://127.0.0.1:" + std::to_string(intermediate_port_) + "/";
    issued_below_intermediate_[name] = intermediate_->Issue(name, spec);
    return ShareDer(issued_below_intermediate_[name].der, certs_, name);
}

void ProviderWorld::Revoke(const std::string& name, const std::string& reason) {
    // The intermediate's map is searched first, so a name issued by both CAs is revoked at the
    // intermediate.
    if (auto below = issued_below_intermediate_.find(name);
        below != issued_below_intermediate_.end()) {
        intermediate_->Revoke(below->second, reason);
        return;
    }
    // at() throws std::out_of_range for a name that was never issued.
    ca_->Revoke(issued_.at(name), reason);
}

void ProviderWorld::Forget(const std::string& name) {
    std::string index = ReadFileBytes(ca_->index());
    // The serial is matched between tabs so it cannot match part of a longer field. An unknown
    // serial leaves the index unchanged.
    const size_t at = index.find("\t" + issued_.at(name).serial_hex + "\t");
    if (at == std::string::npos)
        return;
    const size_t begin = index.rfind('\n', at);
    const size_t from = begin == std::string::npos ? 0 : begin + 1;
    const size_t end = index.find('\n', at);
    // Example: with index "V\tx\tAB\ty\nR\t...\n" and serial AB, rfind finds no earlier newline,
    // so from is 0. end is the first newline, so end-from+1 characters, the newline included, are
    // erased. A last line without a newline is erased to the end.
    index.erase(from, end == std::string::npos ? std::string::npos : end - from + 1);
    WriteFileBytes(ca_->index(), index);
}

bool ProviderWorld::StartResponder() {
    return StartCaResponder(*ca_, "/CN=Provider Test Responder/O=Stwk", port_, responder_) ||
           Fail("responder did not start");
}

std::string ProviderWorld::StartForeignResponder(std::filesystem::path* signer_der) {
    foreign_ = TestCa::CreateRoot(root_ / "foreign", "/CN=Foreign Validation Authority/O=Stwk");
    *signer_der = certs_ / "foreign-va.der";
    // The foreign root's own certificate is shared as foreign-va.der; the responder below answers
    // for ca_ but signs with that certificate.
    fs::copy_file(foreign_->self().der, *signer_der, fs::copy_options::overwrite_existing);
    MakeReadable(*signer_der, fs::perms(0644));
    if (!foreign_responder_.Start(*ca_, foreign_->self())) {
        Fail("the foreign responder did not start");
        // An empty URL is how callers see the failure; the reason is in error().
        return {};
    }
    return foreign_responder_.url();
}

bool ProviderWorld::StartService() {
    notify_->Clear();  // a restart reports anew
    // NOTIFY_SOCKET is set only while the child is started so the service inherits it, and it is
    // unset after so later children do not. The service then sends READY=1 to the receiver.
    setenv("NOTIFY_SOCKET", notify_->path().c_str(), 1);
    const bool started = service_.Start({service_program_.string()});
    unsetenv("NOTIFY_SOCKET");
    if (!started)
        return Fail("stellsvc did not start");
    return notify_->WaitFor("READY=1", kServiceReadyLimit) ||
           Fail("stellsvc never reported ready: " + service_.output());
}

bool ProviderWorld::InstallServiceBesideProvider() {
    const fs::path copy = install_ / "stellsvc";
    std::error_code error;
    fs::copy_file(BuildTool("service/stellsvc"), copy, fs::copy_options::overwrite_existing, error);
    if (error)
        return Fail("cannot copy stellsvc: " + error.message());
    MakeReadable(copy, fs::perms(0755));
    // From now on StartService launches this copy instead of the built program.
    service_program_ = copy;
    return true;
}

int ProviderWorld::StopService() {
    // A service that is not running reports exit status 0.
    if (!service_.running())
        return 0;
    service_.Signal(SIGTERM);
    // What it said on the way out, for the caller's messages.
    service_.WaitForOutput("\x01never\x01", kServiceStopLimit);
    // -1 when no exit status arrives within the limit.
    return service_.Wait(kServiceStopLimit).value_or(-1);
}

std::vector<std::string> ProviderWorld::CheckCommand(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{BuildTool("tools/stwcheck/stwcheck")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

CommandResult ProviderWorld::Check(const std::optional<TestUser>& as,
                                   const std::vector<std::string>& args) {
    // Runs stwcheck as the given user, or with no user switch when none is given.
    return RunCommand(CheckCommand(args), as ? std::optional(as->as()) : std::nullopt);
}

}  // namespace stwtest
