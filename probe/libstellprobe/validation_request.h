#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/cert_identity.h"
#include "platform/crypt/certificate.h"

// The test tool's check of a list of certificates: each given by its name, checked
// together through the system's revocation check, the outcome told in one short text.
namespace stellprobe {

// The answer buffer, NUL included.
inline constexpr size_t kAnswerSize = 512;
inline constexpr std::string_view kFilePrefix = "file:";
inline constexpr std::string_view kCertIdPrefix = "certid:";
inline constexpr std::u16string_view kSystemUser = u"SYSTEM";

struct FileSpec {
    std::string path;
};
using CertSpec = std::variant<FileSpec, CertIdentity>;

// "file:<path>" or "certid:<public key>:<serial>:<issuer>" (three non-empty hex texts); none for
// anything else.
std::optional<CertSpec> ParseCertSpec(std::string_view text);

// A certificate to check, and how the answer names it: the file's path, or the store
// certificate's display name.
struct NamedCert {
    platform::crypt::Certificate cert;
    std::u16string name;
};

// The certificate a name denotes, or the text that says why there is none.
std::variant<NamedCert, std::u16string> ResolveCertSpec(std::string_view text);

// How the revocation check answered.
struct CheckOutcome {
    bool ok = false;
    uint32_t index = 0;
    uint32_t error = 0;
    uint32_t reason = 0;
};

// The answer to a check that ran: all succeeded, or the certificate at the failing index with
// its status and reason, or the error in words.
std::u16string OutcomeAnswer(const CheckOutcome& outcome, const std::vector<std::u16string>& names);

// Whether a caller may have certificates checked with the system user's settings: the service
// serves another user's name only to an administrator.
bool MaySpeakForSystemUser(uid_t caller);

// The text in the buffer as UTF-8 with line feeds for line breaks, NUL-terminated, cut at the
// last whole character that leaves room for the NUL.
void WriteAnswer(std::u16string_view text, std::span<char> buffer);

// The longest prefix of the UTF-8 text, at most `limit` bytes, that ends on a character boundary.
size_t CutAtCharacter(std::string_view utf8, size_t limit);

// The queued certificate names checked together; the answer written into `answer`. Non-zero when
// the check ran.
int32_t ValidateQueued(const std::vector<std::string>& queued, const char* issuer,
                       bool issuance_order, const char* user, std::span<char> answer);

}  // namespace stellprobe
