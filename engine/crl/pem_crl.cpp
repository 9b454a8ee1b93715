/*
 * Converts a PEM-armoured CRL file to DER in place. It looks for the CRL armour in the first bytes
 * and returns true without touching a file that lacks it. It bounds the file size before decoding
 * and reads the first PEM block with OpenSSL. The decoded bytes are written through a
 * FileReplacement, which takes the place of the original only when committed.
 */
#include "engine/crl/pem_crl.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

#include "engine/crl/crl_limits.h"
#include "platform/files/file_replacement.h"

namespace engine {
namespace {

// The armour must start within the first 80 bytes. An armour that begins later, or that crosses
// this boundary, is not seen, and the file is then treated as DER.
constexpr size_t kArmourSearchBytes = 80;
constexpr std::string_view kCrlArmour = "-----BEGIN X509 CRL-----";
// Base64 grows the DER by 4/3 plus line ends; anything larger cannot hold an acceptable CRL.
constexpr uint64_t kMaxPemBytes = kMaxCrlBytes * 3 / 2 + 4096;

}  // namespace

bool ConvertPEMCRL(const std::filesystem::path& path) {
    if (path.empty())
        return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "rb"), BIO_free);
    if (!bio)
        return false;
    char head[kArmourSearchBytes];
    // One read may return fewer than 80 bytes. A file shorter than the armour can never match and
    // is left as DER.
    const int n = BIO_read(bio.get(), head, sizeof head);
    if (n < 0)
        return false;
    if (std::string_view(head, static_cast<size_t>(n)).find(kCrlArmour) == std::string_view::npos)
        return true;
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    // The size is checked only once the armour is found, so DER files of any size pass. The seek
    // rewinds over the sniffed bytes so that PEM_read_bio sees the whole file.
    if (ec || size > kMaxPemBytes || BIO_seek(bio.get(), 0) != 0)
        return false;

    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long der_size = 0;
    // PEM_read_bio allocates the name, header and data itself. The owners below free them on every
    // return; on a failed read the pointers may still be null.
    const bool read = PEM_read_bio(bio.get(), &name, &header, &der, &der_size) == 1;
    std::unique_ptr<char, void (*)(char*)> name_owner(name, [](char* p) { OPENSSL_free(p); });
    std::unique_ptr<char, void (*)(char*)> header_owner(header, [](char* p) { OPENSSL_free(p); });
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> der_owner(
        der, [](unsigned char* p) { OPENSSL_free(p); });
    // Only a first block labelled exactly "X509 CRL" with non-empty data is accepted. A file whose
    // first block has another label, such as a certificate, fails.
    if (!read || std::strcmp(name, "X509 CRL") != 0 || der_size <= 0)
        return false;

    // A failure keeps the PEM file.
    platform::FileReplacement out(path, kCrlFileMode);
    // Commit returning kErrorSuccess is what makes the DER take the PEM file's place. A failed
    // Write skips Commit through the short-circuit.
    return out.Write(std::string_view(reinterpret_cast<const char*>(der),
                                      static_cast<size_t>(der_size))) &&
           out.Commit() == platform::kErrorSuccess;
}

}  // namespace engine
