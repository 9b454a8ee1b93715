/*
 * Turns a validation result into message texts and log lines. ReasonText and ResultFlagsText pick
 * message ids and format them through MessageTextOrEmpty. LogValidationResult writes the lines for
 * the result's code through the given settings and adds the flag texts as response details.
 */
#include "service/result_texts.h"

#include <array>
#include <utility>

#include "messages/message_ids.h"
#include "service/service_log.h"

namespace service {

namespace msg = stelltext::msg;
namespace {

constexpr uint32_t kHighestReasonWithText = 6;

// Each entry is one bit, from 0x1 to 0x100000 in rising order, so the texts come out in bit order.
// Higher bits have no text and are ignored.
constexpr std::array<std::pair<uint32_t, uint32_t>, 21> kFlagTexts{{
    {0x1, msg::kFlagNoResponder},
    {0x2, msg::kFlagRequestNotFormatted},
    {0x4, msg::kFlagFromCache},
    {0x8, msg::kFlagNoResponse},
    {0x10, msg::kFlagMalformedResponse},
    {0x20, msg::kFlagSignatureUnverified},
    {0x40, msg::kFlagNoEntry},
    {0x80, msg::kFlagInvalidTime},
    {0x100, msg::kFlagSelfSigned},
    {0x200, msg::kFlagIssuerNotFound},
    {0x400, msg::kFlagResponderUrlError},
    {0x800, msg::kFlagProxyError},
    {0x1000, msg::kFlagNetworkError},
    {0x2000, msg::kFlagNonceUnverified},
    {0x4000, msg::kFlagStatusMalformedRequest},
    {0x8000, msg::kFlagStatusInternalError},
    {0x10000, msg::kFlagStatusTryLater},
    {0x20000, msg::kFlagStatusSigRequired},
    {0x40000, msg::kFlagStatusUnauthorized},
    {0x80000, msg::kFlagFromCachedCrl},
    {0x100000, msg::kFlagFromPackedCrl},
}};

}  // namespace

std::u16string ReasonText(uint32_t reason) {
    // Reason ids are taken as consecutive from kReasonKeyCompromise. Reason 1 takes that id and
    // reason 4 the id three past it. Reasons 0 and 7 take kReasonUnspecified.
    const uint32_t id = reason >= 1 && reason <= kHighestReasonWithText
                            ? msg::kReasonKeyCompromise + (reason - 1)
                            : msg::kReasonUnspecified;
    return MessageTextOrEmpty(id);
}

void AppendMessageLine(std::u16string& text, uint32_t id) {
    const std::u16string line = MessageTextOrEmpty(id);
    if (line.empty())
        return;
    text += line;
    text += u"\r\n";
}

std::u16string ResultFlagsText(uint32_t flags) {
    std::u16string text;
    for (const auto& [flag, id] : kFlagTexts) {
        if (flags & flag)
            AppendMessageLine(text, id);
    }
    // Every appended line ends in CR LF, so this drops only the last pair. Flags 0x5 give the
    // kFlagNoResponder text, then CR LF, then the kFlagFromCache text.
    if (!text.empty() && text.back() == u'\n')
        text.resize(text.size() - 2);
    return text;
}

void LogValidationResult(const engine::ValidationResult& result,
                         const settings::SettingsSnapshot& settings,
                         std::u16string_view display_name) {
    // LogIn takes a pointer. This one comes from a reference, so it is never null and no line is
    // skipped for lack of settings.
    const settings::SettingsSnapshot* s = &settings;
    switch (result.code) {
        case engine::kResultGood:
            LogIn(s, MessageClass::Debug, msg::kValidationGoodDebug, display_name);
            LogIn(s, MessageClass::Good, msg::kResultGood, display_name);
            break;
        case engine::kResultUnknown:
            LogIn(s, MessageClass::Debug, msg::kValidationUnknownDebug, display_name);
            LogIn(s, MessageClass::Unknown, msg::kResultUnknown, display_name);
            break;
        case engine::kResultRevoked:
            // A revoked result writes nothing here unless LoggingRevoked is set. Its reason text
            // is made once and used by both lines.
            if (settings.GetLoggingRevoked() != 0) {
                const std::u16string reason_text = ReasonText(result.reason);
                LogIn(s, MessageClass::Debug, msg::kValidationRevokedDebug, display_name);
                LogIn(s, MessageClass::Debug, msg::kResultRevoked, display_name, reason_text);
                LogIn(s, MessageClass::Revoked, msg::kResultRevoked, display_name, reason_text);
            }
            break;
        // Every other code, including unknown values, is logged as an error.
        default:
            LogIn(s, MessageClass::Debug, msg::kValidationFailedDebug, display_name);
            LogIn(s, MessageClass::Error, msg::kResultError, display_name);
            break;
    }
    // This does not depend on the code: the details appear even when a revoked result wrote
    // nothing above. They are an empty insert when no flag text was made.
    if (settings.GetLoggingDebug() != 0)
        LogIn(s, MessageClass::Debug, msg::kResponseDetails, ResultFlagsText(result.flags));
}

}  // namespace service
