#include "common/ipc/message_buffer.h"

#include <limits>

namespace common {
namespace {

void AppendDword(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

}  // namespace

MessageBuffer::MessageBuffer() : reading_(false) {}

MessageBuffer::MessageBuffer(std::span<const uint8_t> received) : reading_(true), view_(received) {}

bool MessageBuffer::PutDword(uint32_t value) {
    if (reading_) {
        return false;
    }
    AppendDword(owned_, value);
    return true;
}

// Counted bytes: u32le byte count, then the bytes.
bool MessageBuffer::PutCounted(std::span<const uint8_t> bytes) {
    if (reading_ || bytes.size() > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    AppendDword(owned_, static_cast<uint32_t>(bytes.size()));
    owned_.insert(owned_.end(), bytes.begin(), bytes.end());
    return true;
}

// String: u32le byte count (two per code unit, no terminator), then the UTF-16LE code units.
bool MessageBuffer::PutString(std::u16string_view text) {
    if (reading_ || text.size() > std::numeric_limits<uint32_t>::max() / 2) {
        return false;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return PutCounted(bytes);
}

bool MessageBuffer::PutBlob(std::span<const uint8_t> bytes) {
    return PutCounted(bytes);
}

// Status record: cbSize, dwIndex, dwError, dwReason as u32le, then fHasFreshnessTime and
// dwFreshnessTime only when cbSize > 16; cbSize goes out as the caller holds it.
bool MessageBuffer::PutRevocationStatus(const CERT_REVOCATION_STATUS& status) {
    if (reading_) {
        return false;
    }
    PutDword(status.cbSize);
    PutDword(status.dwIndex);
    PutDword(status.dwError);
    PutDword(status.dwReason);
    if (status.cbSize > STWK_REVOCATION_STATUS_MIN_SIZE) {
        PutDword(static_cast<uint32_t>(status.fHasFreshnessTime));
        PutDword(status.dwFreshnessTime);
    }
    return true;
}

std::vector<uint8_t> MessageBuffer::GetBytes() const {
    return reading_ ? std::vector<uint8_t>{} : owned_;
}

// Dword: 4 bytes, little-endian.
bool MessageBuffer::GetDword(uint32_t* value) {
    if (!reading_ || remaining() < 4) {
        return false;
    }
    const uint8_t* p = view_.data() + position_;
    *value = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    position_ += 4;
    return true;
}

// Counted bytes: u32le count, then that many bytes, which must all be present. Nothing is
// consumed when the count is larger than what remains.
std::optional<std::span<const uint8_t>> MessageBuffer::TakeCounted() {
    const size_t start = position_;
    uint32_t count = 0;
    if (!GetDword(&count)) {
        return std::nullopt;
    }
    if (count > remaining()) {
        position_ = start;
        return std::nullopt;
    }
    auto bytes = view_.subspan(position_, count);
    position_ += count;
    return bytes;
}

// String: u32le byte count, then UTF-16LE code units; an odd count loses its last byte.
std::optional<std::u16string> MessageBuffer::GetString() {
    auto bytes = TakeCounted();
    if (!bytes) {
        return std::nullopt;
    }
    std::u16string text(bytes->size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>((*bytes)[2 * i] | (*bytes)[2 * i + 1] << 8);
    }
    return text;
}

std::optional<std::vector<uint8_t>> MessageBuffer::GetBlob() {
    auto bytes = TakeCounted();
    if (!bytes) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

// Status record: four u32le (cbSize, dwIndex, dwError, dwReason), then two more
// (fHasFreshnessTime, dwFreshnessTime) only when cbSize > 16; unsent freshness fields are 0.
std::optional<CERT_REVOCATION_STATUS> MessageBuffer::GetRevocationStatus() {
    CERT_REVOCATION_STATUS status{};
    if (!GetDword(&status.cbSize) || !GetDword(&status.dwIndex) || !GetDword(&status.dwError) ||
        !GetDword(&status.dwReason)) {
        return std::nullopt;
    }
    if (status.cbSize > STWK_REVOCATION_STATUS_MIN_SIZE) {
        uint32_t has_freshness = 0;
        if (!GetDword(&has_freshness) || !GetDword(&status.dwFreshnessTime)) {
            return std::nullopt;
        }
        status.fHasFreshnessTime = static_cast<BOOL>(has_freshness);
    }
    return status;
}

}  // namespace common
