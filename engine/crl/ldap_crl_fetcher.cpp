/*
 * Reads a CRL from an LDAP entry through a dynamically loaded client library. ParseUrl turns the
 * URL into host, port, DN and attribute. Open connects with protocol version 3, the fetch limits
 * as timeouts and a cap on incoming message size, then reads the entry's modifyTimestamp as the
 * remote time stamp. Download reuses that session, or opens one, and writes the attribute's first
 * value to the file. Both reads go through FirstValue, a base-scope search for one attribute.
 */
#include "engine/crl/ldap_crl_fetcher.h"

#include <sys/time.h>

#include <cctype>

#include "engine/crl/asn1_time.h"
#include "platform/files/file_replacement.h"
#include "platform/text.h"

namespace engine {
namespace {

constexpr std::string_view kScheme = "ldap://";
constexpr int kDefaultPort = 389;
constexpr int kMaxPort = 65535;
constexpr const char* kTimestampAttribute = "modifyTimestamp";
constexpr size_t kTimestampDigits = 14;  // YYYYMMDDhhmmss
// The whole response message may be somewhat larger than the CRL it carries.
constexpr uint64_t kMessageOverhead = 64 * 1024;

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Rejects a '%' not followed by two hex digits. "cn%3DCA" becomes "cn=CA", since 3 * 16 + 13 = 61,
// the code of '='.
std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = HexValue(text[i + 1]);
        const int lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Host names and IPv4 addresses only: libldap reads a URI list, so separators must not pass.
bool IsPlainHost(std::string_view host) {
    if (host.empty())
        return false;
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            return false;
    }
    return true;
}

// 1500 ms becomes 1 s and 500000 us.
timeval ToTimeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

}  // namespace

std::optional<LdapCRLFetcher::Location> LdapCRLFetcher::ParseUrl(std::u16string_view url) {
    const std::string text = platform::Utf16ToUtf8(url);
    std::string_view rest(text);
    if (rest.size() < kScheme.size())
        return std::nullopt;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(rest[i])) != kScheme[i])
            return std::nullopt;
    }
    rest.remove_prefix(kScheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string_view authority = rest.substr(0, slash);
    rest.remove_prefix(slash + 1);

    Location location;
    location.port = kDefaultPort;
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        // At most five digits keep `value` within int before the range check; 65536 passes the
        // length check and fails the range.
        if (port.empty() || port.size() > 5)
            return std::nullopt;
        int value = 0;
        for (char c : port) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > kMaxPort)
            return std::nullopt;
        location.port = value;
        authority = authority.substr(0, colon);
    }
    if (!IsPlainHost(authority))
        return std::nullopt;
    location.host = std::string(authority);

    const size_t question = rest.find('?');
    if (question == std::string_view::npos)
        return std::nullopt;
    const std::string_view attribute =
        rest.substr(question + 1, rest.find('?', question + 1) - (question + 1));
    auto dn = PercentDecode(rest.substr(0, question));
    auto name = PercentDecode(attribute);
    if (!dn || !name || dn->empty() || name->empty())
        return std::nullopt;
    location.base_dn = std::move(*dn);
    location.attribute = std::move(*name);
    return location;
}

LdapCRLFetcher::LdapCRLFetcher(std::u16string url, CRLFetchOptions options, CRLFetchLimits limits,
                               std::shared_ptr<const LdapLibrary> library)
    : CRLFetcher(std::move(url), std::move(options), limits), ldap_(std::move(library)) {}

LdapCRLFetcher::~LdapCRLFetcher() {
    Close();
}

bool LdapCRLFetcher::Open(FileTime* remote_time_stamp) {
    Close();
    std::optional<Location> location = ParseUrl(url_);
    if (!ldap_ || !location)
        return false;
    location_ = std::move(*location);
    // The URI is rebuilt from the checked host and port alone, so no part of the DN or attribute
    // reaches ldap_initialize.
    const std::string uri = "ldap://" + location_.host + ":" + std::to_string(location_.port);
    if (ldap_->initialize(&session_, uri.c_str()) != LDAP_SUCCESS || !session_)
        return false;
    const int version = LDAP_VERSION3;
    const timeval connect_timeout = ToTimeval(limits_.connect_timeout);
    const timeval operation_timeout = ToTimeval(limits_.transfer_timeout);
    Sockbuf* socket = nullptr;
    // The library refuses incoming messages above this size, so a reply larger than the CRL limit
    // plus the message overhead fails the search.
    ber_len_t max_incoming = static_cast<ber_len_t>(limits_.max_bytes + kMessageOverhead);
    if (ldap_->set_option(session_, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS ||
        ldap_->set_option(session_, LDAP_OPT_NETWORK_TIMEOUT, &connect_timeout) !=
            LDAP_OPT_SUCCESS ||
        ldap_->set_option(session_, LDAP_OPT_TIMEOUT, &operation_timeout) != LDAP_OPT_SUCCESS ||
        ldap_->get_option(session_, LDAP_OPT_SOCKBUF, &socket) != LDAP_OPT_SUCCESS || !socket ||
        ldap_->sockbuf_ctrl(socket, LBER_SB_OPT_SET_MAX_INCOMING, &max_incoming) != 1 ||
        ldap_->connect(session_) != LDAP_SUCCESS) {
        Close();
        return false;
    }
    // This is set before the time stamp search, so a failing or absent modifyTimestamp leaves Open
    // successful with an unknown stamp.
    opened_ = true;

    remote_time_stamp_ = {};
    std::optional<std::string> stamp = FirstValue(kTimestampAttribute);
    if (stamp && stamp->size() >= kTimestampDigits) {
        // The first 14 digits plus "Z" form a GeneralizedTime. Any fraction or zone after them is
        // dropped and the time is read as UTC.
        std::string generalized = stamp->substr(0, kTimestampDigits) + "Z";
        std::unique_ptr<ASN1_GENERALIZEDTIME, decltype(&ASN1_GENERALIZEDTIME_free)> time(
            ASN1_GENERALIZEDTIME_new(), ASN1_GENERALIZEDTIME_free);
        if (time && ASN1_STRING_set(time.get(), generalized.data(),
                                    static_cast<int>(generalized.size())) == 1) {
            if (std::optional<int64_t> seconds = ASN1_GENERALIZEDTIME_get(time.get()))
                remote_time_stamp_ = FileTimeFromUnix(*seconds);
        }
    }
    if (remote_time_stamp)
        *remote_time_stamp = remote_time_stamp_;
    return true;
}

void LdapCRLFetcher::Close() {
    if (session_)
        ldap_->unbind_ext_s(session_, nullptr, nullptr);
    session_ = nullptr;
    opened_ = false;
}

bool LdapCRLFetcher::Download(const std::filesystem::path& path) {
    if (!opened_ && !Open(nullptr))
        return false;
    std::optional<std::string> crl = FirstValue(location_.attribute.c_str());
    // An empty value, or one above max_bytes, is refused before any file is made.
    if (!crl || crl->empty() || crl->size() > limits_.max_bytes)
        return false;
    platform::FileReplacement file(path, kCrlFileMode);
    return file.IsOpen() && file.Write(*crl) && file.Commit() == platform::kErrorSuccess;
}

std::optional<std::string> LdapCRLFetcher::FirstValue(const char* attribute) {
    char* attributes[] = {const_cast<char*>(attribute), nullptr};
    timeval limit = ToTimeval(limits_.transfer_timeout);
    LDAPMessage* result = nullptr;
    const int rc =
        ldap_->search_ext_s(session_, location_.base_dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)",
                            attributes, 0, nullptr, nullptr, &limit, 1, &result);
    // The result is freed on every path, including a failed search that still returned a message.
    std::unique_ptr<LDAPMessage, decltype(ldap_->msgfree)> owner(result, ldap_->msgfree);
    if (rc != LDAP_SUCCESS || !result)
        return std::nullopt;
    LDAPMessage* entry = ldap_->first_entry(session_, result);
    if (!entry)
        return std::nullopt;
    berval** values = ldap_->get_values_len(session_, entry, attribute);
    if (!values)
        return std::nullopt;
    std::optional<std::string> first;
    // Only the first value is copied, and it is copied before value_free_len releases the array.
    // An entry without values yields nothing.
    if (values[0])
        first.emplace(values[0]->bv_val, values[0]->bv_len);
    ldap_->value_free_len(values);
    return first;
}

}  // namespace engine
