/*
 * Checks that DecodedCertificates returns one shared decoding for equal DER bytes and a separate
 * one for other bytes. It also checks that DER with a trailing byte, a missing byte or no bytes
 * fails on every try rather than being remembered.
 */
#include "service/decoded_certificates.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the file's bytes into a byte vector, the form that Decode takes.
Bytes Read(const std::filesystem::path& path) {
    std::string s = stwtest::ReadFileBytes(path);
    return Bytes(s.begin(), s.end());
}

TEST(DecodedCertificates, SameBytesShareOneDecodingAndBadBytesFailEachTime) {
    stwtest::TempRoot root;
    auto ca = stwtest::TestCa::CreateRoot(root / "ca", "/CN=Decoded Root");
    stwtest::CertSpec spec;
    spec.subject = "/CN=Decoded Leaf";
    const Bytes leaf = Read(ca.Issue("leaf", spec).der);
    const Bytes issuer = Read(ca.self().der);

    service::DecodedCertificates decoded;
    auto first = decoded.Decode(leaf);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->der(), leaf);
    // A fresh copy of the bytes, so any sharing has to come from equal content rather than the
    // same buffer.
    auto again = decoded.Decode(Bytes(leaf));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->x509(), first->x509()) << "decoded once";
    auto other = decoded.Decode(issuer);
    ASSERT_TRUE(other);
    EXPECT_NE(other->x509(), first->x509());
    EXPECT_EQ(other->der(), issuer);

    Bytes trailing = leaf;
    trailing.push_back(0);
    Bytes cut(leaf.begin(), leaf.end() - 1);
    // Each bad input is decoded twice: a cached failure would show up on the second call.
    for (const Bytes& bad : {trailing, cut, Bytes{}}) {
        EXPECT_FALSE(decoded.Decode(bad));
        EXPECT_FALSE(decoded.Decode(bad)) << "a failure is not kept as an answer";
    }
}

}  // namespace
