/*
 * Encrypts and decrypts secrets with AES-256-GCM under a 32-byte key kept in a file for each
 * scope. ProtectText gets the scope's key through ReadOrCreateKey, encrypts under a fresh random
 * nonce with the mark and scope byte as associated data, and returns the mark followed by Base64
 * of scope, nonce, ciphertext and tag. UnprotectText undoes this, taking the scope from the blob's
 * first byte and only reading that key, never creating it. Key and plain-text buffers are wiped by
 * Cleansed on every return path.
 */
#include "platform/crypt/data_protection.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>

#include "platform/crypt/openssl_ptr.h"
#include "platform/files/file_read.h"
#include "platform/files/file_replacement.h"
#include "platform/files/folders_below.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/text.h"

namespace platform::crypt {
namespace {

// The AES-256 key length; a key file of any other size is rejected.
constexpr size_t kKeySize = 32;
// GCM's usual 96-bit nonce, drawn afresh for every ProtectText call.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The key file is readable and writable by its owner only, and its folder is open to its owner
// only.
constexpr mode_t kKeyFileMode = 0600;
constexpr mode_t kKeyFolderMode = 0700;

using Key = std::array<uint8_t, kKeySize>;

// Wipes a buffer that held key or plain-text bytes when it goes.
template <class Buffer>
class Cleansed {
  public:
    // Holds a reference, so the buffer must outlive this object; declaring it after the buffer
    // makes it run first on scope exit.
    explicit Cleansed(Buffer& buffer) : buffer_(buffer) {}
    ~Cleansed() { OPENSSL_cleanse(buffer_.data(), buffer_.size()); }
    Cleansed(const Cleansed&) = delete;
    Cleansed& operator=(const Cleansed&) = delete;

  private:
    Buffer& buffer_;
};

// The machine key sits under the machine configuration folder; the user key sits under the app
// data of the thread's effective user, and there is no path when that folder cannot be found.
std::optional<std::filesystem::path> KeyPath(ProtectScope scope) {
    if (scope == ProtectScope::kMachine)
        return MachineConfigDir() / "protect" / "machine.key";
    auto app_data = UserAppData(ThreadEffectiveUid());
    if (!app_data)
        return std::nullopt;
    return *app_data / "Tallowmere" / "Stellwick" / "protect.key";
}

// A missing file, or no path at all, becomes NTE_BAD_KEYSET, the one error that tells
// ReadOrCreateKey to make a new key.
Result<Key> ReadKey(ProtectScope scope) {
    auto path = KeyPath(scope);
    if (!path)
        return Result<Key>::Fail(kNteBadKeyset);
    auto bytes = ReadSmallFile(*path, kKeySize);
    if (!bytes)
        return Result<Key>::Fail(bytes.error() == kErrorFileNotFound ? kNteBadKeyset
                                                                     : bytes.error());
    // Wipes the read bytes on every return below, including the wrong-size failure.
    Cleansed wipe(*bytes);
    if (bytes->size() != kKeySize)
        return Result<Key>::Fail(kNteBadKeyset);
    Key key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

// Only NTE_BAD_KEYSET leads on to creation; any other read error, such as denied access, is
// returned unchanged.
Result<Key> ReadOrCreateKey(ProtectScope scope) {
    auto existing = ReadKey(scope);
    if (existing || existing.error() != kNteBadKeyset)
        return existing;
    auto path = KeyPath(scope);
    if (!path)
        return existing;
    // The machine key is only created when the thread's effective user is root.
    if (scope == ProtectScope::kMachine && ThreadEffectiveUid() != 0)
        return Result<Key>::Fail(kErrorAccessDenied);
    ErrorCode error = CreateFolders(path->parent_path(), kKeyFolderMode);
    if (error != kErrorSuccess)
        return Result<Key>::Fail(error);
    // The new key is written exclusively, so an existing file is never overwritten, and the local
    // copy is wiped whatever the write gave.
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return Result<Key>::Fail(kNteBadKeyset);
    error = WriteFileExclusive(
        *path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
        kKeyFileMode);
    OPENSSL_cleanse(key.data(), key.size());
    // Another writer may have won the race; its key is the one.
    if (error != kErrorSuccess && error != kErrorAlreadyExists)
        return Result<Key>::Fail(error);
    // Re-reading returns what is actually on disk, which is the racing writer's key when the
    // exclusive write found the file already present.
    return ReadKey(scope);
}

// Four characters per started 3-byte group, plus one for the NUL that EVP_EncodeBlock writes; e.g.
// a 31-byte blob gives 4*11=44 characters in a 45-byte buffer, resized to 44.
std::string Base64Encode(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                              reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(len));
    return out;
}

// EVP_DecodeBlock counts '=' positions as zero bytes, so the padding count is taken off; e.g.
// "QQ==" decodes to length 3, padding 2, giving 1 byte.
std::optional<std::string> Base64Decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                              reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size()));
    if (len < 0)
        return std::nullopt;
    size_t padding = 0;
    if (text.back() == '=')
        ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        ++padding;
    out.resize(static_cast<size_t>(len) - padding);
    return out;
}

// Binds the mark and scope into the tag, so a blob whose scope byte is changed fails to decrypt.
std::string AssociatedData(ProtectScope scope) {
    return Utf16ToUtf8(kProtectedMark) + static_cast<char>(scope);
}

}  // namespace

// substr clips a shorter input, so it simply compares unequal.
bool IsProtectedText(std::u16string_view stored) {
    return stored.substr(0, kProtectedMark.size()) == kProtectedMark;
}

Result<std::u16string> ProtectText(ProtectScope scope, std::u16string_view secret) {
    // The limit is in UTF-16 units and is checked before any key is read or made.
    if (secret.size() > kMaxProtectedTextLength)
        return Result<std::u16string>::Fail(kEInvalidArg);
    auto key = ReadOrCreateKey(scope);
    if (!key)
        return Result<std::u16string>::Fail(key.error());
    Cleansed wipe_key(*key);
    std::string plain = Utf16ToUtf8(secret);
    Cleansed wipe_plain(plain);

    // scope (1) | nonce (12) | ciphertext | tag (16)
    std::string blob(1 + kNonceSize + plain.size() + kTagSize, '\0');
    blob[0] = static_cast<char>(scope);
    auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + 1);
    auto* cipher = nonce + kNonceSize;
    std::string aad = AssociatedData(scope);
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The chain stops at the first failing step; associated data goes in with a null output, and
    // the tag is written right after the ciphertext. E.g. "pw" gives 2 plain bytes, a 1+12+2+16=31
    // byte blob and 44 Base64 characters.
    bool ok =
        ctx && RAND_bytes(nonce, kNonceSize) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                          reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), cipher, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size()) == 1;
    if (!ok)
        return Result<std::u16string>::Fail(kNteBadData);
    return std::u16string(kProtectedMark) + Utf8ToUtf16(Base64Encode(blob));
}

// A value without the mark is handed back as it is, flagged as plain, so old plain-text values
// keep working.
Result<UnprotectedText> UnprotectText(std::u16string_view stored) {
    if (!IsProtectedText(stored))
        return UnprotectedText{std::u16string(stored), true};
    // Caps the marked text in UTF-16 units before it is converted and decoded.
    if (stored.size() > kMaxProtectedTextLength * 2)
        return Result<UnprotectedText>::Fail(kNteBadData);
    auto blob = Base64Decode(Utf16ToUtf8(stored.substr(kProtectedMark.size())));
    // 29 bytes is the smallest blob: scope, nonce and tag around an empty ciphertext.
    if (!blob || blob->size() < 1 + kNonceSize + kTagSize)
        return Result<UnprotectedText>::Fail(kNteBadData);
    // The key comes from the blob's own scope byte, not from the caller, and it must name a known
    // scope.
    auto scope = static_cast<ProtectScope>((*blob)[0]);
    if (scope != ProtectScope::kMachine && scope != ProtectScope::kCurrentUser)
        return Result<UnprotectedText>::Fail(kNteBadData);
    // Decrypting never creates a key; a missing one gives NTE_BAD_KEYSET so the caller can keep
    // the stored text.
    auto key = ReadKey(scope);
    if (!key)
        return Result<UnprotectedText>::Fail(key.error());
    Cleansed wipe_key(*key);

    const auto* nonce = reinterpret_cast<const unsigned char*>(blob->data() + 1);
    const auto* cipher = nonce + kNonceSize;
    size_t cipher_size = blob->size() - 1 - kNonceSize - kTagSize;
    std::string tag(blob->data() + blob->size() - kTagSize, kTagSize);
    std::string plain(cipher_size, '\0');
    Cleansed wipe_plain(plain);
    std::string aad = AssociatedData(scope);
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The expected tag is set before the final step, which fails when key, nonce, associated data
    // or ciphertext do not match it; any failure gives NTE_BAD_DATA, and the partial plain text is
    // wiped anyway.
    bool ok = ctx &&
              EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                                reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                cipher, static_cast<int>(cipher_size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                                  &len) == 1;
    if (!ok)
        return Result<UnprotectedText>::Fail(kNteBadData);
    return UnprotectedText{Utf8ToUtf16(plain), false};
}

}  // namespace platform::crypt
