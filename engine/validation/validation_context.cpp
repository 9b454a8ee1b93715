/*
 * Finds the responder URLs mapped to an issuer. The issuer's public key, issuer name and serial
 * number are each rendered as uppercase hex and looked up together in the context's mapping table.
 */
#include "engine/validation/validation_context.h"

#include "engine/validation/validation_host.h"

namespace engine {
namespace {

// Two digits per byte, high nibble first: the bytes 0x0A 0xF3 give u"0AF3"; no bytes give an empty
// text.
std::u16string Hex(const platform::crypt::Bytes& bytes) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text(bytes.size() * 2, u'0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace

std::span<const std::u16string> ValidationContext::MappedResponders(
    const platform::crypt::Certificate& issuer) const {
    // An empty table returns at once, without rendering the three hex texts.
    if (responder_mappings.empty())
        return {};
    // Mappings compare issuer, key and serial only: the display name is not worth rendering.
    CertIdentity identity;
    identity.public_key = Hex(issuer.PublicKeyBits());
    identity.issuer = Hex(issuer.IssuerDer());
    identity.serial = Hex(issuer.SerialNumber());
    auto found = responder_mappings.find(identity);
    if (found == responder_mappings.end())
        return {};
    return found->second;
}

}  // namespace engine
