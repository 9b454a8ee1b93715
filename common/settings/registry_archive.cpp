/*
 * Keeps settings values in a registry key named by a location text: a four-character root, a
 * backslash and a path. The writer opens or creates the key, and Clear deletes and recreates it
 * inside a registry transaction that Close commits; scalar values go straight into key_, and
 * compound values into subkeys of numbered entries. The reader opens its key on first use and
 * answers with defaults (0, empty, or all bits set for versions and longs) for whatever is
 * missing, merging lists into what the caller already holds.
 */
#include "common/settings/registry_archive.h"

#include <algorithm>
#include <charconv>

#include "platform/text.h"

namespace settings {

namespace reg = platform::registry;

namespace {

// Any root text other than HKLM or HKUS leaves RegistryLocation's default root.
constexpr size_t kRootPrefixLength = 4;  // "HKLM", "HKUS" or any other four characters
// A location must be longer than five characters to have a path: HKLM\Software\X gives the path
// Software\X.
constexpr size_t kPathStart = 5;         // after the root and its backslash

// The identity's values in a key, in the order they are written.
constexpr std::u16string_view kCertStore = u"CertStore";
constexpr std::u16string_view kDisplayName = u"DisplayName";
constexpr std::u16string_view kIssuerName = u"IssuerName";
constexpr std::u16string_view kSerialNumber = u"SerialNumber";
constexpr std::u16string_view kPublicKey = u"PublicKey";
constexpr std::u16string_view kResponders = u"Responders";
constexpr std::u16string_view kUrl = u"URL";
constexpr std::u16string_view kPeriod = u"Period";
constexpr std::u16string_view kLastUpdate = u"LastUpdate";
constexpr std::u16string_view kCurrentFile = u"CurrentFile";

std::u16string Decimal(size_t n) {
    return platform::ToU16(std::to_string(n));
}

// A value name as a position: a name that is not a number counts as 0.
size_t PositionOf(std::u16string_view name) {
    // from_chars must take the whole text: u"2" gives 2, while u"2a", u"-1", an empty name or an
    // overflowing number give 0.
    std::string ascii = platform::Utf16ToUtf8(name);
    size_t value = 0;
    auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (error != std::errc() || end != ascii.data() + ascii.size())
        return 0;
    return value;
}

// Any failing GetString reads as empty text, so a missing value and an empty one look alike.
std::u16string StringOr(const reg::Key& key, std::u16string_view name) {
    std::u16string text;
    if (key.GetString(name, text) != platform::kErrorSuccess)
        return {};
    return text;
}

void WriteIdentityValues(const reg::Key& key, const CertIdentity& identity) {
    const std::pair<std::u16string_view, const std::u16string*> fields[] = {
        {kCertStore, &identity.store_name}, {kDisplayName, &identity.display_name},
        {kIssuerName, &identity.issuer},    {kSerialNumber, &identity.serial},
        {kPublicKey, &identity.public_key},
    };
    // Empty fields are not written; ReadIdentityValues reads the missing value back as empty, so
    // both forms round-trip alike. Text after a NUL is not stored.
    for (const auto& [name, text] : fields)
        if (!text->empty())
            key.SetString(name, platform::UpToNul(*text));
}

CertIdentity ReadIdentityValues(const reg::Key& key) {
    CertIdentity identity;
    identity.store_name = StringOr(key, kCertStore);
    identity.display_name = StringOr(key, kDisplayName);
    identity.issuer = StringOr(key, kIssuerName);
    identity.serial = StringOr(key, kSerialNumber);
    identity.public_key = StringOr(key, kPublicKey);
    return identity;
}

// Every REG_BINARY value of the subkey, in enumeration order, whatever its name.
std::vector<CertBlob> ReadBinaryValues(const reg::Key& key, std::u16string_view subkey) {
    std::vector<CertBlob> blobs;
    reg::Key sub;
    std::vector<reg::ValueEntry> entries;
    if (key.OpenSubkey(subkey, reg::Access::Read, sub) != platform::kErrorSuccess ||
        sub.EnumValues(entries) != platform::kErrorSuccess)
        return blobs;
    // Values that are not binary and empty blobs are dropped, so the list read back can be shorter
    // than the number of values in the subkey.
    for (const auto& entry : entries) {
        CertBlob blob;
        if (entry.type == reg::ValueType::Binary &&
            sub.GetBinary(entry.name, blob) == platform::kErrorSuccess && !blob.empty())
            blobs.push_back(std::move(blob));
    }
    return blobs;
}

void WriteBinaryValues(const reg::Key& key, std::u16string_view subkey,
                       const std::vector<CertBlob>& blobs) {
    reg::Key sub;
    // Values already in the subkey are not removed here: the names "0", "1", ... overwrite those
    // of an earlier save, and only Clear's deletion of the whole key removes the extra values of a
    // longer earlier list.
    if (key.CreateSubkey(subkey, sub) != platform::kErrorSuccess)
        return;
    for (size_t i = 0; i < blobs.size(); ++i)
        sub.SetBinary(Decimal(i), blobs[i]);
}

}  // namespace

// A location shorter than four characters compares a shorter prefix and so matches neither root.
RegistryLocation ParseRegistryLocation(std::u16string_view location) {
    RegistryLocation parsed;
    std::u16string_view prefix = location.substr(0, std::min(location.size(), kRootPrefixLength));
    if (platform::EqualsIgnoreCase(prefix, u"HKLM"))
        parsed.root = reg::Root::LocalMachine;
    else if (platform::EqualsIgnoreCase(prefix, u"HKUS"))
        parsed.root = reg::Root::Users;
    if (location.size() > kPathStart)
        parsed.path = std::u16string(location.substr(kPathStart));
    return parsed;
}

// -- writer ------------------------------------------------------------------------------------

RegistryArchiveWriter::RegistryArchiveWriter(std::u16string_view location)
    : location_(ParseRegistryLocation(location)) {}

RegistryArchiveWriter::~RegistryArchiveWriter() {
    // An unfinished save rolls back before the keys it covers close.
    transaction_.reset();
}

bool RegistryArchiveWriter::IsOpen() {
    // The writer's IsOpen opens an existing key for writing but never creates it; Open creates it.
    // An empty path fails both.
    if (key_.valid())
        return true;
    return !location_.path.empty() &&
           reg::Key::Open(location_.root, location_.path, reg::Access::Write, key_) ==
               platform::kErrorSuccess;
}

bool RegistryArchiveWriter::Open() {
    if (key_.valid())
        return true;
    return Took(location_.path.empty() ? platform::kErrorInvalidName
                                       : reg::Key::Create(location_.root, location_.path, key_));
}

// Deletes the key with everything below it and creates it again, inside the transaction that
// Close commits.
bool RegistryArchiveWriter::Clear() {
    // The path splits at its last backslash: Software\A\B gives the parent Software\A and the leaf
    // B; a path without a backslash is a leaf directly below the root key.
    size_t cut = location_.path.rfind(u'\\');
    std::u16string parent_path = cut == std::u16string::npos ? u"" : location_.path.substr(0, cut);
    std::u16string leaf =
        cut == std::u16string::npos ? location_.path : location_.path.substr(cut + 1);
    reg::Key parent;
    // The root key itself is opened, since it cannot be created; deeper parents are created, so
    // that Clear works when they do not exist yet.
    platform::ErrorCode error =
        parent_path.empty() ? reg::Key::Open(location_.root, u"", reg::Access::Write, parent)
                            : reg::Key::Create(location_.root, parent_path, parent);
    if (error != platform::kErrorSuccess || leaf.empty())
        return Took(leaf.empty() ? platform::kErrorInvalidName : error);
    // Only the first Clear starts a transaction on the parent; later Clears reuse it until Close
    // commits it or the destructor drops it.
    if (!transaction_) {
        transaction_ = std::make_unique<reg::Transaction>(parent);
        if (transaction_->error() != platform::kErrorSuccess) {
            const platform::ErrorCode refused = transaction_->error();
            transaction_.reset();
            return Took(refused);
        }
    }
    // A key that is not there yet is not an error: on a first save there is nothing to delete.
    error = parent.DeleteTree(leaf);
    if (error != platform::kErrorSuccess && error != platform::kErrorFileNotFound)
        return Took(error);
    // key_ is reset so that it cannot keep referring to the deleted key if creating the new one
    // fails.
    key_ = reg::Key();
    return Took(parent.CreateSubkey(leaf, key_));
}

bool RegistryArchiveWriter::Close() {
    // Without a Clear there is no transaction: values were written directly, and success means
    // only that the key was open.
    if (!transaction_)
        return key_.valid();
    platform::ErrorCode error = transaction_->Commit();
    // The transaction is dropped whether or not Commit succeeded, so a second Close cannot commit
    // again.
    transaction_.reset();
    return Took(error);
}

void RegistryArchiveWriter::WriteBool(std::u16string_view name, bool value) {
    // Bools are stored as DWORD 0 or 1; ReadBool takes only exactly 1 as true.
    key_.SetDword(name, value ? 1 : 0);
}
void RegistryArchiveWriter::WriteVersion(std::u16string_view name, int32_t value) {
    // Signed values keep their bits: -1 is stored as 0xFFFFFFFF, and the reader casts it back.
    key_.SetDword(name, static_cast<uint32_t>(value));
}
void RegistryArchiveWriter::WriteCount(std::u16string_view name, uint32_t count) {
    key_.SetDword(name, count);
}
void RegistryArchiveWriter::WriteDword(std::u16string_view name, uint32_t value) {
    key_.SetDword(name, value);
}
void RegistryArchiveWriter::WriteLong(std::u16string_view name, int32_t value) {
    key_.SetDword(name, static_cast<uint32_t>(value));
}
void RegistryArchiveWriter::WriteString(std::u16string_view name, std::u16string_view text) {
    // Text after the first NUL is not stored.
    key_.SetString(name, platform::UpToNul(text));
}
void RegistryArchiveWriter::WriteBlob(std::u16string_view name, const std::vector<uint8_t>& bytes) {
    key_.SetBinary(name, bytes);
}

// Subkey `name` with "CertStore", "DisplayName", "IssuerName", "SerialNumber", "PublicKey".
void RegistryArchiveWriter::WriteIdentity(std::u16string_view name, const CertIdentity& identity) {
    reg::Key sub;
    // When the subkey cannot be created, the identity is not written and nothing reports it.
    if (key_.CreateSubkey(name, sub) == platform::kErrorSuccess)
        WriteIdentityValues(sub, identity);
}

// Subkey `name` with one REG_BINARY per certificate named "0", "1", ...
void RegistryArchiveWriter::WriteCertificateList(std::u16string_view name,
                                                 const std::vector<CertBlob>& list) {
    WriteBinaryValues(key_, name, list);
}

void RegistryArchiveWriter::WriteCertificateStore(std::u16string_view name,
                                                  const IRCertStore& store) {
    WriteBinaryValues(key_, name, store.Certificates());
}

// "IRMappings\<n>" holds the n-th issuer's identity; its "Responders" subkey the URLs by rank.
void RegistryArchiveWriter::WriteMappingList(std::u16string_view name,
                                             const IRMappingList& mappings) {
    reg::Key list;
    if (key_.CreateSubkey(name, list) != platform::kErrorSuccess)
        return;
    size_t n = 0;
    for (const auto& [issuer, urls] : mappings) {
        reg::Key entry;
        reg::Key responders;
        // n advances even when a subkey fails, so each entry's number stays its position in
        // mappings and a failure leaves a gap.
        if (list.CreateSubkey(Decimal(n++), entry) != platform::kErrorSuccess)
            continue;
        WriteIdentityValues(entry, issuer);
        if (entry.CreateSubkey(kResponders, responders) != platform::kErrorSuccess)
            continue;
        // A URL's rank is kept in its value name "0", "1", ...; ReadMappingList orders the URLs by
        // these names again.
        for (size_t i = 0; i < urls.size(); ++i)
            responders.SetString(Decimal(i), platform::UpToNul(urls[i]));
    }
}

// "CRLCacheEntries\<n>" with "URL", "Period", "LastUpdate" and "CurrentFile".
void RegistryArchiveWriter::WriteCRLEntryList(std::u16string_view name,
                                              const CRLCacheEntryMap& entries) {
    reg::Key list;
    if (key_.CreateSubkey(name, list) != platform::kErrorSuccess)
        return;
    size_t n = 0;
    // The map's key becomes the "URL" value, and entries are numbered in map order.
    for (const auto& [url, entry] : entries) {
        reg::Key sub;
        if (list.CreateSubkey(Decimal(n++), sub) != platform::kErrorSuccess)
            continue;
        sub.SetString(kUrl, platform::UpToNul(url));
        sub.SetDword(kPeriod, entry.Period);
        sub.SetDword(kLastUpdate, entry.LastUpdate);
        sub.SetString(kCurrentFile, platform::UpToNul(entry.CurrentFile));
    }
}

// -- reader ------------------------------------------------------------------------------------

RegistryArchiveReader::RegistryArchiveReader(std::u16string_view location)
    : location_(ParseRegistryLocation(location)) {}

bool RegistryArchiveReader::IsOpen() {
    if (key_.valid())
        return true;
    if (location_.path.empty())
        return false;
    // open_error_ keeps the reason for the last failed open; every later call tries to open again
    // until one succeeds.
    open_error_ = reg::Key::Open(location_.root, location_.path, reg::Access::Read, key_);
    return open_error_ == platform::kErrorSuccess;
}

// Every scalar read goes through here, so a key that cannot be opened and a failing GetDword both
// give nullopt.
std::optional<uint32_t> RegistryArchiveReader::Dword(std::u16string_view name) {
    uint32_t value = 0;
    if (!IsOpen() || key_.GetDword(name, value) != platform::kErrorSuccess)
        return std::nullopt;
    return value;
}

bool RegistryArchiveReader::ReadBool(std::u16string_view name) {
    return Dword(name) == 1u;
}
int32_t RegistryArchiveReader::ReadVersion(std::u16string_view name) {
    // A missing version reads as -1 (all bits set).
    return static_cast<int32_t>(Dword(name).value_or(0xFFFFFFFF));
}
uint32_t RegistryArchiveReader::ReadCount(std::u16string_view name) {
    return Dword(name).value_or(0);
}
uint32_t RegistryArchiveReader::ReadDword(std::u16string_view name) {
    return Dword(name).value_or(0);
}
int32_t RegistryArchiveReader::ReadLong(std::u16string_view name) {
    // A missing long reads as -1, as a missing version does.
    return static_cast<int32_t>(Dword(name).value_or(0xFFFFFFFF));
}

std::u16string RegistryArchiveReader::ReadString(std::u16string_view name) {
    return IsOpen() ? StringOr(key_, name) : std::u16string();
}

std::vector<uint8_t> RegistryArchiveReader::ReadBlob(std::u16string_view name) {
    std::vector<uint8_t> bytes;
    if (!IsOpen() || key_.GetBinary(name, bytes) != platform::kErrorSuccess)
        bytes.clear();
    return bytes;
}

CertIdentity RegistryArchiveReader::ReadIdentity(std::u16string_view name) {
    reg::Key sub;
    if (!IsOpen() || key_.OpenSubkey(name, reg::Access::Read, sub) != platform::kErrorSuccess)
        return {};
    return ReadIdentityValues(sub);
}

void RegistryArchiveReader::ReadCertificateList(std::u16string_view name,
                                                std::vector<CertBlob>& list) {
    if (!IsOpen())
        return;
    // Certificates already in the list are not added again, so reading into a non-empty list
    // merges the two.
    for (CertBlob& cert : ReadBinaryValues(key_, name))
        if (std::find(list.begin(), list.end(), cert) == list.end())
            list.push_back(std::move(cert));
}

void RegistryArchiveReader::ReadCertificateStore(std::u16string_view name, IRCertStore& store) {
    if (!IsOpen())
        return;
    for (const CertBlob& cert : ReadBinaryValues(key_, name))
        store.Add(cert);
}

// URLs are placed by the number in their value names; a name that is not a number counts as 0,
// a number not below the count of values is ignored, gaps close up. An issuer is kept even
// without responders.
void RegistryArchiveReader::ReadMappingList(std::u16string_view name, IRMappingList& mappings) {
    reg::Key list;
    std::vector<std::u16string> issuers;
    if (!IsOpen() || key_.OpenSubkey(name, reg::Access::Read, list) != platform::kErrorSuccess ||
        list.EnumSubkeys(issuers) != platform::kErrorSuccess)
        return;
    for (const std::u16string& subkey : issuers) {
        reg::Key entry;
        if (list.OpenSubkey(subkey, reg::Access::Read, entry) != platform::kErrorSuccess)
            continue;
        // Issuers with equal identity values share one entry, whose URLs are merged; operator[]
        // creates the entry even when no responders follow.
        auto& urls = mappings[ReadIdentityValues(entry)];
        reg::Key responders;
        std::vector<reg::ValueEntry> values;
        if (entry.OpenSubkey(kResponders, reg::Access::Read, responders) !=
                platform::kErrorSuccess ||
            responders.EnumValues(values) != platform::kErrorSuccess)
            continue;
        // One slot per value: values named "1"=B, "0"=A and "7"=C give three slots, A in slot 0, B
        // in slot 1, C dropped since 7 is not below 3; the result is A, B.
        std::vector<std::u16string> slots(values.size());
        for (const auto& value : values) {
            size_t position = PositionOf(value.name);
            // The first value to claim a position keeps it; a later value with the same number, or
            // a name that is not a number once slot 0 is filled, is dropped.
            if (position >= slots.size() || !slots[position].empty())
                continue;
            slots[position] = StringOr(responders, value.name);
        }
        for (std::u16string& url : slots)
            if (!url.empty() && std::find(urls.begin(), urls.end(), url) == urls.end())
                urls.push_back(std::move(url));
    }
}

void RegistryArchiveReader::ReadCRLEntryList(std::u16string_view name, CRLCacheEntryMap& entries) {
    reg::Key list;
    std::vector<std::u16string> subkeys;
    if (!IsOpen() || key_.OpenSubkey(name, reg::Access::Read, list) != platform::kErrorSuccess ||
        list.EnumSubkeys(subkeys) != platform::kErrorSuccess)
        return;
    for (const std::u16string& subkey : subkeys) {
        reg::Key sub;
        if (list.OpenSubkey(subkey, reg::Access::Read, sub) != platform::kErrorSuccess)
            continue;
        std::u16string url = StringOr(sub, kUrl);
        // An entry without a URL is dropped, since the URL is its key in the map.
        if (url.empty())
            continue;
        CRLCacheEntry entry;
        uint32_t number = 0;
        // A missing Period or LastUpdate leaves the value that CRLCacheEntry starts with.
        if (sub.GetDword(kPeriod, number) == platform::kErrorSuccess)
            entry.Period = number;
        if (sub.GetDword(kLastUpdate, number) == platform::kErrorSuccess)
            entry.LastUpdate = number;
        entry.CurrentFile = StringOr(sub, kCurrentFile);
        // emplace keeps an entry already in the map for the same URL, so the caller's entry, or
        // the first subkey read for that URL, wins.
        entries.emplace(std::move(url), std::move(entry));
    }
}

}  // namespace settings
