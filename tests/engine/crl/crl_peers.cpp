/*
 * Starts two loopback peers that serve a CRL to tests: an HTTP server run by python3 over a
 * folder, and a private slapd seeded with one CA entry whose certificateRevocationList;binary
 * holds the CRL file. Each Start first picks a free TCP port and keeps it in port_. It returns
 * true only once its child process is running and that port accepts connections. Url then builds a
 * client's address from the same port, so Start must run before Url, or the URL carries port 0.
 */
#include "tests/engine/crl/crl_peers.h"

#include <chrono>

#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace stwtest {
namespace {

// Bounds how long CrlHttpServer::Start waits for the script's ready line.
constexpr auto kStartLimit = std::chrono::seconds(20);

}  // namespace

bool CrlHttpServer::Start(const fs::path& folder) {
    port_ = FreeTcpPort();
    const std::string script =
        std::string(STWK_SOURCE_DIR) + "/tests/engine/crl/crl_http_server.py";
    // The && chain stops at the first step that fails. Start returns true only after the script
    // has printed "serving" within kStartLimit and the port has opened, so a caller can fetch from
    // it at once.
    return process_.Start({"python3", script, folder.string(), std::to_string(port_)}) &&
           process_.WaitForOutput("serving", kStartLimit) && WaitForPort(port_);
}

std::string CrlHttpServer::Url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + file;
}

bool CrlDirectory::Start(const fs::path& folder, const fs::path& crl,
                         const std::string& modify_timestamp) {
    port_ = FreeTcpPort();
    // The mdb database lives in db/, named by the directory line below, and it must exist before
    // slapadd writes into it.
    fs::create_directories(folder / "db");
    const fs::path conf = folder / "slapd.conf";
    WriteFileBytes(conf,
                   "include /etc/ldap/schema/core.schema\n"
                   "pidfile " +
                       (folder / "slapd.pid").string() +
                       "\n"
                       "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                       "database mdb\nmaxsize 104857600\n"
                       "suffix \"dc=stwk,dc=test\"\nrootdn \"cn=admin,dc=stwk,dc=test\"\n"
                       "directory " +
                       (folder / "db").string() + "\n");
    const fs::path ldif = folder / "data.ldif";
    WriteFileBytes(ldif,
                   "dn: dc=stwk,dc=test\nobjectClass: dcObject\nobjectClass: organization\n"
                   "o: stwk\ndc: stwk\n\n"
                   "dn: " +
                       std::string(kCaDn) +
                       "\nobjectClass: cRLDistributionPoint\n"
                       "cn: Test CA\ncertificateRevocationList;binary:< file://" +
                       crl.string() + "\nmodifyTimestamp: " + modify_timestamp + "\n");
    // slapadd fills the database from the LDIF before slapd starts. A non-zero exit returns false
    // without starting any server.
    const CommandResult added = RunCommand({"slapadd", "-f", conf.string(), "-l", ldif.string()});
    if (added.exit_code != 0)
        return false;
    return process_.Start({"slapd", "-d", "0", "-h",
                           "ldap://127.0.0.1:" + std::to_string(port_) + "/", "-f",
                           conf.string()}) &&
           WaitForPort(port_);
}

std::string CrlDirectory::Url() const {
    // This is kCaDn with its space percent-encoded as %20. The part after '?' asks for the one
    // binary CRL attribute.
    return "ldap://127.0.0.1:" + std::to_string(port_) +
           "/cn=Test%20CA,dc=stwk,dc=test?certificateRevocationList;binary";
}

}  // namespace stwtest
