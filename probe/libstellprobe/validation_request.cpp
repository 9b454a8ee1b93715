/*
 * Turns the tool's certificate names into certificate contexts and runs one revocation check over
 * them. Each name is parsed into a file path or a store identity, then resolved into a certificate
 * and the text the answer calls it by. It then becomes a context that lives until the check
 * returns. ValidateQueued drives this path: it refuses early, with a message-table text, for an
 * empty queue, an unauthorised user or a name that cannot be resolved. Otherwise it calls
 * CertVerifyRevocation and writes the outcome as UTF-8 cut to fit the caller's buffer.
 */
#include "probe/libstellprobe/validation_request.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/cert/cert_lookup.h"
#include "messages/message_text.h"
#include "platform/crypt/name_string.h"
#include "platform/crypt/revocation_api.h"
#include "platform/identity.h"
#include "platform/text.h"

namespace stellprobe {
namespace {

namespace msg = stelltext::msg;

// Frees each context the unique_ptr owns, so the early Refuse returns in ValidateQueued release
// every context already created.
struct ContextFree {
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

// An empty text is refused, so a certid name with an empty field fails to parse; both letter cases
// pass.
bool IsHex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// A message-table text without its final line break, with line feeds for line breaks.
std::u16string TableText(stelltext::MessageId id, std::u16string_view insert = u"") {
    std::u16string text = stelltext::FormatMessage(id, insert);
    std::u16string out;
    for (char16_t c : text) {
        // Carriage returns are dropped and trailing line feeds cut, so "Text\r\n" becomes "Text"
        // and joined texts are separated by line feeds only.
        if (c != u'\r')
            out += c;
    }
    while (!out.empty() && out.back() == u'\n')
        out.pop_back();
    return out;
}

// CryptoAPI's CRL reason codes, as the message table words them.
std::optional<stelltext::MessageId> ReasonText(uint32_t reason) {
    constexpr uint32_t kUnspecified = 0;
    constexpr uint32_t kCertificateHold = 6;
    if (reason == kUnspecified)
        return msg::kCertReasonUnspecified;
    // Reasons 1 to 6 map onto consecutive message ids starting at the key-compromise text, so
    // reason 3 yields kCertReasonKeyCompromise + 2; the table must keep those texts in reason
    // order. Anything above 6 gives no reason text.
    if (reason <= kCertificateHold)
        return msg::kCertReasonKeyCompromise + (reason - 1);
    return std::nullopt;
}

std::u16string ErrorWords(uint32_t error) {
    const char* words = nullptr;
    switch (error) {
        case CRYPT_E_NO_REVOCATION_CHECK:
            words = "The revocation status of the certificate could not be determined.";
            break;
        case CRYPT_E_REVOCATION_OFFLINE:
            words = "The revocation server could not be reached.";
            break;
        case CRYPT_E_NO_REVOCATION_DLL:
            words = "No revocation provider is registered.";
            break;
        case E_INVALIDARG:
            words = "The request was not valid.";
            break;
        default:
            words = "The revocation check failed.";
            break;
    }
    // Appends the code as eight upper-case hex digits, so an unlisted error 1 reads "The
    // revocation check failed. (0x00000001)"; the 13 characters and the NUL fit in 16 bytes.
    char code[16];
    std::snprintf(code, sizeof code, " (0x%08" PRIX32 ")", error);
    return platform::Utf8ToUtf16(std::string(words) + code);
}

// The answer of a check that could not run.
int32_t Refuse(std::u16string_view why, std::span<char> answer) {
    // Returns zero so a caller can refuse and return in one statement.
    WriteAnswer(why, answer);
    return 0;
}

}  // namespace

std::optional<CertSpec> ParseCertSpec(std::string_view text) {
    if (text.starts_with(kFilePrefix)) {
        text.remove_prefix(kFilePrefix.size());
        if (text.empty())
            return std::nullopt;
        return FileSpec{std::string(text)};
    }
    if (!text.starts_with(kCertIdPrefix))
        return std::nullopt;
    text.remove_prefix(kCertIdPrefix.size());
    // The issuer is everything after the second colon, so "certid:AB:01:CD" gives key AB, serial
    // 01 and issuer CD. A third colon leaves a non-hex issuer, so the name is refused.
    const size_t first = text.find(':');
    const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const std::string_view key = text.substr(0, first);
    const std::string_view serial = text.substr(first + 1, second - first - 1);
    const std::string_view issuer = text.substr(second + 1);
    if (!IsHex(key) || !IsHex(serial) || !IsHex(issuer))
        return std::nullopt;
    // Only the key, serial and issuer are set; the store and display name stay empty for the
    // lookup.
    CertIdentity id;
    id.public_key = platform::Utf8ToUtf16(key);
    id.serial = platform::Utf8ToUtf16(serial);
    id.issuer = platform::Utf8ToUtf16(issuer);
    return id;
}

std::variant<NamedCert, std::u16string> ResolveCertSpec(std::string_view text) {
    const auto spec = ParseCertSpec(text);
    if (!spec)
        return TableText(msg::kCannotReadCertificate);
    if (const auto* file = std::get_if<FileSpec>(&*spec)) {
        const std::u16string path = platform::Utf8ToUtf16(file->path);
        auto cert = platform::crypt::Certificate::FromChosenFile(std::filesystem::path(file->path));
        if (!cert)
            return TableText(msg::kCannotLoadCertFile, path);
        return NamedCert{*cert, path};
    }
    const auto& id = std::get<CertIdentity>(*spec);
    // The tool's picker offers every store, and the name does not say which one.
    auto cert = common::FindCertInAnyStore(id);
    // The text quoted when no store holds the certificate is the name without its certid prefix.
    if (!cert)
        return TableText(msg::kCannotLocateCert,
                         platform::Utf8ToUtf16(text.substr(kCertIdPrefix.size())));
    return NamedCert{*cert, platform::crypt::DisplayName(*cert)};
}

std::u16string OutcomeAnswer(const CheckOutcome& outcome,
                             const std::vector<std::u16string>& names) {
    if (outcome.ok)
        return TableText(msg::kAllCertificatesSucceeded);
    // An index past the names still yields a failure line, with an empty name.
    const std::u16string name = outcome.index < names.size() ? names[outcome.index] : u"";
    std::u16string answer = TableText(msg::kFailureAtCertificate, name) + u"\n";
    // A revoked certificate gets the revoked status and, for a reason code of 0 to 6, a third line
    // with the reason; any other error gets the error words with its code.
    if (outcome.error == CRYPT_E_REVOKED) {
        answer += TableText(msg::kCertStatusRevoked);
        if (const auto reason = ReasonText(outcome.reason))
            answer += u"\n" + TableText(*reason);
        return answer;
    }
    return answer + TableText(msg::kCapiError, ErrorWords(outcome.error));
}

bool MaySpeakForSystemUser(uid_t caller) {
    return caller == 0 || platform::IsAdministrator(caller);
}

size_t CutAtCharacter(std::string_view utf8, size_t limit) {
    if (utf8.size() <= limit)
        return utf8.size();
    size_t end = limit;
    // Back over continuation bytes (10xxxxxx) to the lead byte of the character cut through.
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

void WriteAnswer(std::u16string_view text, std::span<char> buffer) {
    if (buffer.empty())
        return;
    const std::string utf8 = platform::Utf16ToUtf8(text);
    // One byte is kept for the NUL, so a 512-byte answer holds at most 511 bytes of text; an empty
    // buffer gets nothing, not even a NUL.
    const size_t length = CutAtCharacter(utf8, buffer.size() - 1);
    std::memcpy(buffer.data(), utf8.data(), length);
    buffer[length] = '\0';
}

int32_t ValidateQueued(const std::vector<std::string>& queued, const char* issuer,
                       bool issuance_order, const char* user, std::span<char> answer) {
    if (queued.empty())
        return Refuse(TableText(msg::kNoCertificateQueued), answer);
    const std::u16string user_name = user ? platform::Utf8ToUtf16(user) : std::u16string();
    // Naming the caller's own user is always allowed; any other name needs root or an
    // administrator.
    if (user != nullptr && user_name != platform::UserName(getuid()) &&
        !MaySpeakForSystemUser(getuid()))
        return Refuse(TableText(msg::kSystemUserNeedsAdministrator), answer);

    std::vector<ContextPtr> owned;
    std::vector<std::u16string> names;
    // Names resolve in queue order, and the first that fails refuses the whole check, so names[i]
    // and owned[i] describe the same certificate that the status index points at.
    for (const std::string& spec : queued) {
        auto resolved = ResolveCertSpec(spec);
        if (auto* why = std::get_if<std::u16string>(&resolved))
            return Refuse(*why, answer);
        const auto& named = std::get<NamedCert>(resolved);
        const auto& der = named.cert.der();
        owned.emplace_back(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                        static_cast<DWORD>(der.size())));
        if (!owned.back())
            return Refuse(TableText(msg::kCannotReadCertificate), answer);
        names.push_back(named.name);
    }
    ContextPtr issuer_context;
    CERT_REVOCATION_PARA para{};
    para.cbSize = sizeof para;
    // The revocation parameters go to the check only when an issuer was named; otherwise the check
    // finds the issuer itself.
    if (issuer != nullptr) {
        auto resolved = ResolveCertSpec(issuer);
        if (auto* why = std::get_if<std::u16string>(&resolved))
            return Refuse(*why, answer);
        const auto& der = std::get<NamedCert>(resolved).cert.der();
        issuer_context.reset(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                          static_cast<DWORD>(der.size())));
        if (!issuer_context)
            return Refuse(TableText(msg::kCannotReadCertificate), answer);
        para.pIssuerCert = issuer_context.get();
    }

    // CryptoAPI takes the contexts as untyped pointers; the private type takes one record that
    // names the user and holds them.
    std::vector<PCCERT_CONTEXT> contexts;
    std::vector<void*> untyped;
    for (const ContextPtr& context : owned) {
        contexts.push_back(context.get());
        untyped.push_back(const_cast<CERT_CONTEXT*>(context.get()));
    }
    // The record points into user_name and contexts, which both outlive the call below.
    STWK_USER_REVOCATION_RECORD record{user_name.c_str(), static_cast<DWORD>(contexts.size()),
                                       contexts.data()};
    // Any non-null user, even the caller's own name, takes the user record path.
    const bool as_user = user != nullptr;
    CERT_REVOCATION_STATUS status{};
    status.cbSize = sizeof status;
    const BOOL ok = CertVerifyRevocation(
        X509_ASN_ENCODING, as_user ? STWK_USER_REVOCATION_TYPE : CERT_CONTEXT_REVOCATION_TYPE,
        static_cast<DWORD>(contexts.size()),
        as_user ? reinterpret_cast<void**>(&record) : untyped.data(),
        issuance_order ? CERT_VERIFY_REV_CHAIN_FLAG : 0, issuer_context ? &para : nullptr, &status);
    WriteAnswer(OutcomeAnswer({ok != 0, status.dwIndex, status.dwError, status.dwReason}, names),
                answer);
    // One means the check ran; whether it succeeded is told only in the answer.
    return 1;
}

}  // namespace stellprobe
