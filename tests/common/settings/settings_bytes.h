#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Builds settings-file bytes by hand, independently of the archive code, for byte-exact checks.
namespace settings_test {

class Bytes {
  public:
    Bytes& U32(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes_.push_back(static_cast<char>(v >> shift));
        return *this;
    }
    // A string: byte count with the terminator, UTF-16LE, terminator.
    Bytes& Str(std::u16string_view text) {
        U32(static_cast<uint32_t>((text.size() + 1) * 2));
        for (char16_t c : text) {
            bytes_.push_back(static_cast<char>(c & 0xFF));
            bytes_.push_back(static_cast<char>(c >> 8));
        }
        bytes_.append(2, '\0');
        return *this;
    }
    Bytes& Blob(const std::string& data) {
        U32(static_cast<uint32_t>(data.size()));
        bytes_ += data;
        return *this;
    }
    Bytes& Raw(const std::string& data) {
        bytes_ += data;
        return *this;
    }
    const std::string& str() const { return bytes_; }

  private:
    std::string bytes_;
};

struct BaseFields {
    uint32_t update_version = 0;
    // Version 1 stores the logging values as Bools.
    uint32_t logging[6] = {0, 1, 1, 1, 0, 0};
    std::u16string default_responder;
    std::u16string logging_dir;
    std::u16string proxy_host;
    uint32_t proxy_port = 0;
    std::u16string crl_cache_dir;
    uint32_t socket_timeout = 5000;
    uint32_t enable_cache = 1;
};

// Positions 1 to 42 of the table, without signing certificate or list entries.
inline Bytes& AppendBase(Bytes& b, const BaseFields& f) {
    b.U32(f.update_version).U32(1).U32(1).Str(f.default_responder);
    b.U32(0).U32(1).U32(0).U32(0).U32(1).U32(0).U32(1).U32(0);
    for (uint32_t v : f.logging)
        b.U32(v);
    b.U32(60).U32(10).U32(0).Str(f.logging_dir).U32(0).Str(f.proxy_host).U32(f.proxy_port);
    b.Str(u"").Str(u"");
    b.U32(f.enable_cache).U32(500).U32(1).U32(1).U32(75).U32(3).U32(0).U32(1).Str(f.crl_cache_dir);
    b.U32(0);  // UseSigningCert
    b.U32(0);  // TrustedVAs
    b.U32(0);  // IRMappings
    b.U32(0);  // CRLCacheEntries
    b.U32(f.socket_timeout);
    return b;
}

}  // namespace settings_test
