// The C interface of libstellprobe.so.
#include <string>
#include <vector>

#include "common/cert/cert_lookup.h"
#include "platform/identity.h"
#include "platform/text.h"
#include "probe/libstellprobe/stellprobe.h"
#include "probe/libstellprobe/validation_request.h"

namespace {

// The certificates queued since the last check, per thread as the header promises.
thread_local std::vector<std::string> queued;

StellprobeText Text(const std::u16string& text) {
    return StellprobeText{text.empty() ? nullptr : text.c_str(),
                          text.empty() ? 0 : static_cast<int32_t>(text.size() + 1)};
}

std::u16string FromAnsi(const char* text) {
    return text == nullptr ? std::u16string() : platform::Utf8ToUtf16(text);
}

}  // namespace

// The tool runs for anyone: what a caller may check is decided by the service.
int32_t RunRequestor(const char*) {
    return 1;
}

// The system user's settings are offered to those who may check with them.
int32_t IsOnlyServer(void) {
    return stellprobe::MaySpeakForSystemUser(platform::ThreadEffectiveUid()) ? 1 : 0;
}

int32_t EnumSystemStores(StellprobeStoreCallback callback) {
    if (callback == nullptr)
        return 0;
    const auto names = common::ListSystemStoreNames();
    for (const std::u16string& name : names) {
        if (callback(name.c_str(), static_cast<int32_t>(name.size() + 1)) == 0)
            return 0;
    }
    return names.empty() ? 0 : 1;
}

int32_t EnumCertsInStoreA(const char* store, StellprobeCertCallback callback) {
    if (store == nullptr || callback == nullptr)
        return 0;
    const auto listed = common::ListStoreIdentities(FromAnsi(store), false, std::nullopt);
    for (const CertIdentity& identity : listed) {
        const StellprobeCertRecord record{Text(identity.store_name), Text(identity.display_name),
                                          Text(identity.public_key), Text(identity.issuer),
                                          Text(identity.serial)};
        if (callback(&record) == 0)
            return 0;
    }
    return listed.empty() ? 0 : 1;
}

int32_t AddCertToValidate(const char* spec) {
    if (spec == nullptr)
        return 0;
    queued.emplace_back(spec);
    return 1;
}

int32_t ValidateCertsA(const char* issuer, int32_t issuanceOrder, int32_t, char* answer,
                       const char* user) {
    std::vector<std::string> list;
    list.swap(queued);
    if (answer == nullptr)
        return 0;
    return stellprobe::ValidateQueued(list, issuer, issuanceOrder != 0, user,
                                      std::span<char>(answer, stellprobe::kAnswerSize));
}
