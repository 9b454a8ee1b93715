/*
 * Renders X.509 names as text in CryptoAPI's formats. Rdns groups a name's entries into RDNs, and
 * Render walks them, optionally in reverse, writing each attribute's key (from kAttributeKeys or
 * as a dotted OID) and its value (ValueText, then Quote). X500NameString renders with keys, last
 * RDN first. SimpleNameString renders values only, in encoded order. DisplayName cuts the first CN
 * value out of the X.500 text.
 */
#include "platform/crypt/name_string.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace platform::crypt {
namespace {

// Pairs an OpenSSL NID with the key CryptoAPI prints for that attribute.
struct AttributeKey {
    int nid;
    std::u16string_view key;
};

// CryptoAPI's X.500 keys for the RDN attributes it knows.
constexpr std::array<AttributeKey, 22> kAttributeKeys = {{
    {NID_commonName, u"CN"},
    {NID_localityName, u"L"},
    {NID_organizationName, u"O"},
    {NID_organizationalUnitName, u"OU"},
    {NID_pkcs9_emailAddress, u"E"},
    {NID_countryName, u"C"},
    {NID_stateOrProvinceName, u"S"},
    {NID_streetAddress, u"STREET"},
    {NID_title, u"T"},
    {NID_givenName, u"G"},
    {NID_initials, u"I"},
    {NID_surname, u"SN"},
    {NID_domainComponent, u"DC"},
    {NID_serialNumber, u"SERIALNUMBER"},
    {NID_description, u"Description"},
    {NID_postalCode, u"PostalCode"},
    {NID_postOfficeBox, u"POBox"},
    {NID_telephoneNumber, u"Phone"},
    {NID_x121Address, u"X21Address"},
    {NID_dnQualifier, u"dnQualifier"},
    {NID_pkcs9_unstructuredName, u"UnstructuredName"},
    {NID_pkcs9_unstructuredAddress, u"UnstructuredAddress"},
}};

std::u16string KeyOf(const ASN1_OBJECT* object) {
    int nid = OBJ_obj2nid(object);
    for (const auto& entry : kAttributeKeys) {
        // An object OpenSSL does not recognise yields NID_undef; it matches no entry and falls
        // through to the dotted form.
        if (entry.nid == nid && nid != NID_undef)
            return std::u16string(entry.key);
    }
    std::array<char, 128> dotted{};
    // With no_name set to 1, OBJ_obj2txt writes the numeric form and returns the full length even
    // when it had to truncate. A length of 128 or more therefore means the OID was cut, and the
    // key falls back to a bare "OID.".
    int len = OBJ_obj2txt(dotted.data(), static_cast<int>(dotted.size()), object, 1);
    if (len <= 0 || static_cast<size_t>(len) >= dotted.size())
        return u"OID.";
    return u"OID." + ToU16(std::string_view(dotted.data(), static_cast<size_t>(len)));
}

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

bool NeedsQuotes(std::u16string_view value) {
    if (value.empty())
        return false;
    // Leading or trailing whitespace would be lost when the text is parsed back unless the value
    // is quoted.
    if (IsSpace(value.front()) || IsSpace(value.back()))
        return true;
    return value.find_first_of(u",+=\"\n<>#;") != std::u16string_view::npos;
}

std::u16string Quote(std::u16string_view value) {
    if (!NeedsQuotes(value))
        return std::u16string(value);
    // Inner quotes are doubled: a"b becomes "a""b".
    std::u16string out = u"\"";
    for (char16_t c : value) {
        out += c;
        if (c == u'"')
            out += u'"';
    }
    out += u'"';
    return out;
}

char16_t HexDigit(unsigned v) {
    // v is one nibble (0 to 15) and gives an upper-case hex digit.
    return static_cast<char16_t>(v < 10 ? u'0' + v : u'A' + (v - 10));
}

// Strings become text; any other type is shown as '#' and the hex of its encoding, as
// CryptoAPI does for values it cannot print.
std::u16string ValueText(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    // A negative result means the type has no text form, so the value is shown as its DER bytes
    // instead.
    int len = ASN1_STRING_to_UTF8(&utf8, value);
    if (len >= 0) {
        OpensslBytes owned(utf8);
        return Utf8ToUtf16(
            std::string_view(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len)));
    }
    std::u16string out = u"#";
    const unsigned char* data = ASN1_STRING_get0_data(value);
    int size = ASN1_STRING_length(value);
    // Rebuilds the DER from the tag, a length and the content. Lengths below 0x80 take one byte;
    // longer ones use the long form. For example, 300 (0x012C) becomes 82 01 2C.
    Bytes tlv{static_cast<uint8_t>(ASN1_STRING_type(value))};
    if (size < 0x80) {
        tlv.push_back(static_cast<uint8_t>(size));
    } else {
        Bytes length;
        for (int rest = size; rest > 0; rest >>= 8)
            length.insert(length.begin(), static_cast<uint8_t>(rest & 0xFF));
        tlv.push_back(static_cast<uint8_t>(0x80 | length.size()));
        tlv.insert(tlv.end(), length.begin(), length.end());
    }
    tlv.insert(tlv.end(), data, data + size);
    for (uint8_t b : tlv) {
        out += HexDigit(b >> 4);
        out += HexDigit(b & 0x0F);
    }
    return out;
}

// Groups the entries by RDN (OpenSSL numbers each entry with the set it belongs to).
std::vector<std::vector<const X509_NAME_ENTRY*>> Rdns(const X509_NAME* name) {
    std::vector<std::vector<const X509_NAME_ENTRY*>> rdns;
    // Consecutive entries with the same set number share an RDN; sets 0,1,1 give two RDNs, the
    // second with two attributes.
    int last_set = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        int set = X509_NAME_ENTRY_set(entry);
        if (rdns.empty() || set != last_set)
            rdns.emplace_back();
        rdns.back().push_back(entry);
        last_set = set;
    }
    return rdns;
}

std::u16string Render(const X509_NAME* name, bool with_keys, bool reverse) {
    auto rdns = Rdns(name);
    // Only the order of the RDNs is reversed; the attributes within one RDN keep their encoded
    // order.
    if (reverse)
        std::reverse(rdns.begin(), rdns.end());
    std::u16string out;
    for (size_t r = 0; r < rdns.size(); ++r) {
        if (r != 0)
            out += u", ";
        for (size_t a = 0; a < rdns[r].size(); ++a) {
            if (a != 0)
                out += u" + ";
            const X509_NAME_ENTRY* entry = rdns[r][a];
            if (with_keys) {
                out += KeyOf(X509_NAME_ENTRY_get_object(entry));
                out += u'=';
            }
            out += Quote(ValueText(X509_NAME_ENTRY_get_data(entry)));
        }
    }
    return out;
}

}  // namespace

std::u16string X500NameString(const X509_NAME* name) {
    return name == nullptr ? std::u16string() : Render(name, true, true);
}

// Name ::= SEQUENCE OF RelativeDistinguishedName; the encoding must end where the Name ends.
Result<std::u16string> X500NameString(std::span<const uint8_t> name_der) {
    const unsigned char* p = name_der.data();
    X509NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(name_der.size())));
    // The parser must stop exactly at the end of the input, so a valid Name followed by even one
    // extra byte fails.
    if (!name || p != name_der.data() + name_der.size())
        return Result<std::u16string>::Fail(kCryptEAsn1Error);
    return X500NameString(name.get());
}

std::u16string SimpleNameString(const X509_NAME* name) {
    return name == nullptr ? std::u16string() : Render(name, false, false);
}

std::u16string DisplayName(const Certificate& cert) {
    std::u16string text = X500NameString(X509_get_subject_name(cert.x509()));
    // For "CN=Leaf, O=Org" the value starts at 3 and stops at the ',' at 7, which gives "Leaf".
    // For CN="A, B" the value starts after the quote and runs to the next quote.
    size_t cn = text.find(u"CN=");
    if (cn == std::u16string::npos)
        return text;
    size_t start = cn + 3;
    char16_t stop = u',';
    if (start < text.size() && text[start] == u'"') {
        ++start;
        stop = u'"';
    }
    size_t end = text.find(stop, start);
    // With no stop character, the value runs to the end of the text.
    return text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

}  // namespace platform::crypt
