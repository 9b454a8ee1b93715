#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "platform/crypt/cert_store.h"
#include "platform/crypt/hash.h"
#include "platform/crypt/message_signing.h"
#include "platform/crypt/private_key.h"
#include "tests/platform/crypt/crypt_test_pki.h"
#include "tests/support/child_process.h"

namespace {

using platform::crypt::Bytes;
using platform::crypt::HashAlgorithm;
using stwtest::LoadCertificate;

struct HashCase {
    HashAlgorithm algorithm;
    const char* openssl_name;
};

void PrintTo(const HashCase& c, std::ostream* os) {
    *os << c.openssl_name;
}

class HashTest : public ::testing::TestWithParam<HashCase> {};

TEST_P(HashTest, MatchesOpensslDgst) {
    stwtest::TempRoot root;
    std::string data = "The quick brown fox";
    for (int i = 0; i < 100; ++i)
        data += static_cast<char>(i * 7);
    stwtest::WriteFileBytes(root / "data.bin", data);
    std::string out;
    stwtest::Openssl({"dgst", std::string("-") + GetParam().openssl_name, "-hex", "-r",
                      (root / "data.bin").string()},
                     &out);
    std::string expected = out.substr(0, out.find(' '));
    std::transform(expected.begin(), expected.end(), expected.begin(), ::toupper);

    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    EXPECT_EQ(stwtest::ToHex(platform::crypt::HashBytes(GetParam().algorithm, bytes)), expected);

    // In pieces, with the value read in between, as the cache key is made.
    auto hash = platform::crypt::Hash::Create(GetParam().algorithm);
    ASSERT_TRUE(hash.ok());
    EXPECT_EQ(hash->Size() * 2, expected.size());
    ASSERT_TRUE(hash->Update(bytes.subspan(0, 10)));
    ASSERT_TRUE(hash->Value().ok());
    ASSERT_TRUE(hash->Update(bytes.subspan(10)));
    EXPECT_EQ(stwtest::ToHex(*hash->Value()), expected);
    EXPECT_EQ(stwtest::ToHex(*hash->Value()), expected);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, HashTest,
                         ::testing::Values(HashCase{HashAlgorithm::kSha1, "sha1"},
                                           HashCase{HashAlgorithm::kSha256, "sha256"},
                                           HashCase{HashAlgorithm::kSha384, "sha384"},
                                           HashCase{HashAlgorithm::kSha512, "sha512"},
                                           HashCase{HashAlgorithm::kMd5, "md5"}));

// DER length octets.
std::string DerLength(size_t n) {
    if (n < 0x80)
        return std::string(1, static_cast<char>(n));
    std::string bytes;
    for (size_t rest = n; rest > 0; rest >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(rest & 0xFF));
    return static_cast<char>(0x80 | bytes.size()) + bytes;
}

// ContentInfo ::= SEQUENCE { contentType signedData, content [0] EXPLICIT SignedData }
std::string WrapInContentInfo(const Bytes& signed_data) {
    std::string inner(signed_data.begin(), signed_data.end());
    std::string explicit0 = "\xA0" + DerLength(inner.size()) + inner;
    std::string oid("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 11);
    std::string body = oid + explicit0;
    return "\x30" + DerLength(body.size()) + body;
}

class SigningTest : public ::testing::Test {
  protected:
    stwtest::TempRoot root_;
    stwtest::CryptPki pki_{root_ / "pki"};
};

TEST_F(SigningTest, OpensslVerifiesTheBareDetachedSignature) {
    auto store =
        platform::crypt::CertStore::OpenSystem(u"My", platform::crypt::StoreLocation::kLocalMachine,
                                               platform::crypt::StoreOpen::kReadWrite);
    ASSERT_TRUE(store.ok());
    auto signer = store->Add(LoadCertificate(pki_.leaf.der));
    ASSERT_TRUE(signer.ok());
    std::string key_pem = stwtest::ReadFileBytes(pki_.leaf.key);
    platform::crypt::BioPtr bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    platform::crypt::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_EQ(platform::crypt::StorePrivateKey(*signer, key.get()), platform::kErrorSuccess);

    std::string data = "tbsRequest bytes to be signed";
    auto blob = platform::crypt::SignDetachedBare(
        *signer, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    ASSERT_TRUE(blob.ok()) << blob.error();
    // Bare: the SignedData itself, starting with its version INTEGER 1.
    ASSERT_GT(blob->size(), 8u);
    EXPECT_EQ((*blob)[0], 0x30);

    stwtest::WriteFileBytes(root_ / "data.bin", data);
    stwtest::WriteFileBytes(root_ / "sig.p7", WrapInContentInfo(*blob));
    // The chain up to the root, as openssl needs it: the message carries no certificates.
    stwtest::WriteFileBytes(root_ / "trust.pem",
                            stwtest::ReadFileBytes(pki_.root->self().cert) +
                                stwtest::ReadFileBytes(pki_.intermediate->self().cert));
    stwtest::WriteFileBytes(root_ / "signers.pem", stwtest::ReadFileBytes(pki_.leaf.cert));
    EXPECT_TRUE(stwtest::Openssl(
        {"cms", "-verify", "-binary", "-inform", "DER", "-in", (root_ / "sig.p7").string(),
         "-content", (root_ / "data.bin").string(), "-certfile", (root_ / "signers.pem").string(),
         "-CAfile", (root_ / "trust.pem").string(), "-purpose", "any", "-out",
         (root_ / "out.bin").string()}));
    std::string printed;
    stwtest::Openssl(
        {"cms", "-cmsout", "-print", "-inform", "DER", "-in", (root_ / "sig.p7").string()},
        &printed);
    EXPECT_NE(printed.find("certificates:\n      <ABSENT>"), std::string::npos) << printed;
    EXPECT_NE(printed.find("signedAttrs:\n          <ABSENT>"), std::string::npos) << printed;
    EXPECT_NE(printed.find("eContent: <ABSENT>"), std::string::npos) << printed;
    EXPECT_NE(printed.find("algorithm: sha1"), std::string::npos) << printed;

    // Other data does not verify.
    stwtest::WriteFileBytes(root_ / "other.bin", data + "!");
    auto result = stwtest::RunCommand(
        {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
         (root_ / "sig.p7").string(), "-content", (root_ / "other.bin").string(), "-certfile",
         pki_.leaf.cert.string(), "-noverify", "-out", (root_ / "out.bin").string()});
    EXPECT_NE(result.exit_code, 0);
}

TEST_F(SigningTest, SignerWithoutKeyFails) {
    std::string data = "x";
    auto blob = platform::crypt::SignDetachedBare(
        LoadCertificate(pki_.leaf.der),
        std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    EXPECT_EQ(blob.error(), platform::crypt::kCryptENoKeyProperty);
}

}  // namespace
