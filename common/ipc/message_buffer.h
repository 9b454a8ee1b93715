#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypt/revocation_api.h"

namespace common {

// The body of one channel message. A buffer is made either for writing (it owns a growing byte
// array and every put appends) or for reading (a view over received bytes that it does not own;
// every get consumes from the front). It never changes mode: gets fail on a writing buffer and
// puts on a reading one. After any failed get or put the caller drops the whole message.
class MessageBuffer {
  public:
    MessageBuffer();
    // A reading view; the bytes must outlive the buffer.
    explicit MessageBuffer(std::span<const uint8_t> received);

    bool PutDword(uint32_t value);
    bool PutString(std::u16string_view text);
    bool PutBlob(std::span<const uint8_t> bytes);
    bool PutRevocationStatus(const CERT_REVOCATION_STATUS& status);

    // A copy of what a writing buffer holds; empty for a reading buffer.
    std::vector<uint8_t> GetBytes() const;

    bool GetDword(uint32_t* value);
    std::optional<std::u16string> GetString();
    std::optional<std::vector<uint8_t>> GetBlob();
    std::optional<CERT_REVOCATION_STATUS> GetRevocationStatus();

    size_t remaining() const { return view_.size() - position_; }

  private:
    bool PutCounted(std::span<const uint8_t> bytes);
    std::optional<std::span<const uint8_t>> TakeCounted();

    bool reading_;
    std::vector<uint8_t> owned_;
    std::span<const uint8_t> view_;
    size_t position_ = 0;
};

}  // namespace common
