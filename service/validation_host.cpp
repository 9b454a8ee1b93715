/*
 * Serves the validation engine's host calls for the service. StoreValidationHost answers what does
 * not depend on who asks: issuer and subject look-ups, signing certificates and signing, and the
 * wall clock. RequestValidationHost adds what belongs to one request, taken from its settings
 * snapshot once at construction, and passes CRL look-ups and responder-certificate results to the
 * request's user context. Log lines reach the messages library through WriteLogLine.
 */
#include "service/validation_host.h"

#include <ctime>

#include "common/cert/cert_lookup.h"
#include "common/ipc/listening_threads.h"
#include "engine/validation/crypto_w32.h"
#include "messages/class_log.h"
#include "platform/crypt/cert_store.h"
#include "platform/crypt/private_key.h"
#include "platform/crypt/search_stores.h"
#include "platform/text.h"
#include "service/user_context.h"

namespace service {

using platform::crypt::Certificate;

std::optional<Certificate> StoreValidationHost::FindIssuer(const Certificate& certificate) {
    // The system stores come first and the IRCerts certificates are only a fallback, so an issuer
    // found in both is taken from the system stores.
    if (auto found = common::FindIssuerInSystemStores(certificate))
        return found;
    if (!ir_certs_)
        return std::nullopt;
    return common::FindIssuerAmong(certificate, ir_certs_->Certificates());
}

std::optional<Certificate> StoreValidationHost::FindBySubjectText(const std::string& name_text) {
    // The look-up is given the current time from Now, cast back to the time_t it came from.
    return common::FindCertBySubjectText(name_text, static_cast<std::time_t>(Now()));
}

std::vector<Certificate> UsableSigningCertificates(const CertIdentity* named) {
    // A named certificate is the only candidate: when it is not found, the list is empty and the
    // stores are not searched for another.
    if (named != nullptr) {
        if (std::optional<Certificate> found = common::FindCertByIdentity(*named))
            return {std::move(*found)};
        return {};
    }
    // Every location's "My" store: the certificates whose private key this thread can use.
    std::vector<Certificate> usable;
    for (platform::crypt::StoreLocation location : platform::crypt::kSearchLocations) {
        auto store = platform::crypt::CertStore::OpenSystem(
            u"My", location, platform::crypt::StoreOpen::kReadOnlyExisting);
        if (!store)
            continue;
        for (const Certificate& cert : store->Certificates()) {
            // A certificate is kept only when this thread can acquire its private key, so the list
            // depends on the calling thread's rights.
            if (platform::crypt::AcquirePrivateKey(cert, true))
                usable.push_back(cert);
        }
    }
    return usable;
}

std::vector<Certificate> StoreValidationHost::SigningCertificates(const CertIdentity* named) {
    return UsableSigningCertificates(named);
}

std::optional<platform::crypt::Bytes> StoreValidationHost::Sign(std::span<const uint8_t> data,
                                                                const Certificate& signer) {
    return engine::CryptoW32Sign(data, signer);
}

int64_t StoreValidationHost::Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

namespace {

// Formats a line of the messages library and writes it by its switch.
void WriteLogLine(uint32_t message_class, uint32_t id, const std::u16string& folder,
                  uint32_t max_log_size_kb, uint32_t logging_switch,
                  const std::vector<engine::LogArgument>& arguments) {
    // Texts are converted into their own vector first, because the inserts below hold only views;
    // that vector must live until LogMessageText returns.
    std::vector<std::u16string> texts;
    texts.reserve(arguments.size());
    for (const engine::LogArgument& argument : arguments) {
        if (const auto* text = std::get_if<std::string>(&argument))
            texts.push_back(platform::Utf8ToUtf16(*text));
    }
    std::vector<stelltext::MessageArg> inserts;
    size_t next_text = 0;
    // Arguments keep their order: a number goes in as itself, and anything else takes the next
    // converted text. For example, {"host", 7, "x"} gives inserts {u"host", 7, u"x"}.
    for (const engine::LogArgument& argument : arguments) {
        if (const auto* number = std::get_if<int32_t>(&argument))
            inserts.emplace_back(*number);
        else
            inserts.emplace_back(std::u16string_view(texts[next_text++]));
    }
    stelltext::LogMessageText(message_class, id, folder, max_log_size_kb, logging_switch, inserts);
}

}  // namespace

// The log folder, size limit, switches and full-bodies flag are copied now, so a settings reload
// does not change the logging of a running request. The user context is held by reference and must
// outlive the host.
RequestValidationHost::RequestValidationHost(UserContext& user,
                                             const settings::SettingsSnapshot& snapshot,
                                             platform::PipeConnection* client)
    : StoreValidationHost(snapshot.GetIRCerts()),
      user_(user),
      client_(client),
      folder_(snapshot.LogDirectory()),
      max_log_size_kb_(snapshot.GetMaxLogSize()),
      switches_{snapshot.GetLoggingDebug(), snapshot.GetLoggingError(),
                snapshot.GetLoggingUnknown(), snapshot.GetLoggingRevoked(),
                snapshot.GetLoggingGood()},
      full_bodies_(snapshot.GetLoggingFullBody() != 0) {}

std::shared_ptr<engine::CRLIndex> RequestValidationHost::FindLoadedCRL(
    const std::string& issuer_key) {
    return user_.GetLoadedCRL(issuer_key);
}

void RequestValidationHost::Log(engine::MessageClass message_class, uint32_t id,
                                const std::vector<engine::LogArgument>& arguments) {
    // That class's switch value is passed on to the library as its logging switch.
    if (Logs(message_class)) {
        WriteLogLine(static_cast<uint32_t>(message_class), id, folder_, max_log_size_kb_,
                     switches_[static_cast<size_t>(message_class)], arguments);
    }
}

bool RequestValidationHost::Logs(engine::MessageClass message_class) {
    const auto index = static_cast<size_t>(message_class);
    // A class past Good, or one whose switch is zero, is not logged, and the bound keeps it from
    // indexing past switches_.
    return index < switches_.size() && switches_[index] != 0;
}

void RequestValidationHost::ResponderCertificateValidated(const Certificate& certificate,
                                                          const engine::ValidationResult& result) {
    user_.ResponderCertificateValidated(certificate, result);
}

void RequestValidationHost::WaitingOnNetwork() {
    // Work with no waiting connection only hands off its listening place.
    common::ListeningThreads::HandOff();
    if (client_ != nullptr)
        client_->GiveBackSlot();
}

}  // namespace service
