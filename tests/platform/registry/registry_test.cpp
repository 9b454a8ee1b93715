/*
 * Exercises the registry key API against the machine hive: names that ignore case but keep their
 * first spelling, typed values that refuse to be read as another type, enumeration order, tree
 * deletion and the handles it leaves behind, read-only access, transactions, size and name limits,
 * and hive files that are damaged or not in the expected layout. Tests build keys through
 * RegistryTest::CreateKey, so the hive file appears only after a first Create. Several tests then
 * open the file directly with SQLite or rewrite its bytes to plant what the API itself would
 * refuse. They then check that the API reports the problem and leaves the file as it found it.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/registry/install_path.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"

namespace {

namespace reg = platform::registry;
using platform::kErrorSuccess;

// Where the tests look for the machine hive, under the common application data folder; used to
// check that the file exists, to read and rewrite its bytes, and to edit it with SQLite behind the
// API.
std::filesystem::path MachineHiveFile() {
    return platform::CommonAppData() / "registry" / "machine.hive";
}

// The TempRoot member lives as long as the fixture, so it covers the whole test body; CreateKey
// records a failed Create as a test failure but still returns the key object.
class RegistryTest : public ::testing::Test {
  protected:
    reg::Key CreateKey(std::u16string_view path) {
        reg::Key key;
        EXPECT_EQ(reg::Key::Create(reg::Root::LocalMachine, path, key), kErrorSuccess);
        return key;
    }
    stwtest::TempRoot root_;
};

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirSpelling) {
    reg::Key key = CreateKey(u"Software\\Tallowmere\\MixedCase");
    ASSERT_EQ(key.SetDword(u"SocketTimeout", 5000), kErrorSuccess);
    // The same name in other case is the same value, so this overwrites 5000 with 7000 rather than
    // adding a second value; the enumeration below still finds one entry spelled as first written.
    ASSERT_EQ(key.SetDword(u"SOCKETTIMEOUT", 7000), kErrorSuccess);

    reg::Key again;
    // Every path component is spelled in another case, so the lookup must fold each one.
    ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, u"SOFTWARE\\tallowmere\\mixedcase",
                             reg::Access::Read, again),
              kErrorSuccess);
    uint32_t value = 0;
    ASSERT_EQ(again.GetDword(u"sockettimeout", value), kErrorSuccess);
    EXPECT_EQ(value, 7000u);
    std::vector<reg::ValueEntry> values;
    ASSERT_EQ(again.EnumValues(values), kErrorSuccess);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, u"SocketTimeout");

    reg::Key parent;
    ASSERT_EQ(
        reg::Key::Open(reg::Root::LocalMachine, u"software\\TALLOWMERE", reg::Access::Read, parent),
        kErrorSuccess);
    std::vector<std::u16string> subkeys;
    ASSERT_EQ(parent.EnumSubkeys(subkeys), kErrorSuccess);
    EXPECT_EQ(subkeys, std::vector<std::u16string>{u"MixedCase"});
    // Only ASCII letters fold: these are two different names.
    ASSERT_EQ(key.SetDword(u"\u00e9", 1), kErrorSuccess);
    // These are the lower- and upper-case forms of e with an acute accent; they stay distinct
    // because only ASCII letters fold, so the lookup misses.
    EXPECT_EQ(key.GetDword(u"\u00c9", value), platform::kErrorFileNotFound);
}

TEST_F(RegistryTest, ValueTypesRoundTrip) {
    reg::Key key = CreateKey(u"Software\\Types");
    ASSERT_EQ(key.SetDword(u"d", 0xdeadbeef), kErrorSuccess);
    // The string mixes a Latin-1 letter with a character outside the Basic Multilingual Plane,
    // which UTF-16 holds as a surrogate pair, so both survive the round trip only if nothing
    // narrows the text.
    ASSERT_EQ(key.SetString(u"s", u"caf\u00e9 \U0001F600"), kErrorSuccess);
    ASSERT_EQ(key.SetString(u"e", u"%WINDIR%\\stelltext.dll", reg::ValueType::ExpandString),
              kErrorSuccess);
    ASSERT_EQ(key.SetMultiString(u"m", {u"one", u"two"}), kErrorSuccess);
    ASSERT_EQ(key.SetBinary(u"b", {0, 1, 2, 0xff}), kErrorSuccess);
    ASSERT_EQ(key.SetBinary(u"empty", {}), kErrorSuccess);

    uint32_t d = 0;
    EXPECT_EQ(key.GetDword(u"d", d), kErrorSuccess);
    EXPECT_EQ(d, 0xdeadbeefu);
    std::u16string s;
    EXPECT_EQ(key.GetString(u"s", s), kErrorSuccess);
    EXPECT_EQ(s, u"caf\u00e9 \U0001F600");
    // GetString accepts an ExpandString value and returns it as stored, with the variable
    // reference left unexpanded.
    EXPECT_EQ(key.GetString(u"e", s), kErrorSuccess);
    EXPECT_EQ(s, u"%WINDIR%\\stelltext.dll");
    reg::Value raw;
    ASSERT_EQ(key.GetValue(u"e", raw), kErrorSuccess);
    EXPECT_EQ(raw.type, reg::ValueType::ExpandString);
    // The string is 22 UTF-16 units, so with its terminator the stored data is (22 + 1) * 2 = 46
    // bytes.
    EXPECT_EQ(raw.data.size(), (s.size() + 1) * 2) << "strings are stored with their terminator";
    std::vector<std::u16string> m;
    EXPECT_EQ(key.GetMultiString(u"m", m), kErrorSuccess);
    EXPECT_EQ(m, (std::vector<std::u16string>{u"one", u"two"}));
    std::vector<uint8_t> b;
    EXPECT_EQ(key.GetBinary(u"b", b), kErrorSuccess);
    EXPECT_EQ(b, (std::vector<uint8_t>{0, 1, 2, 0xff}));
    // b still holds four bytes from the read above, so this checks that reading an empty value
    // clears the output rather than leaving it untouched.
    EXPECT_EQ(key.GetBinary(u"empty", b), kErrorSuccess);
    EXPECT_TRUE(b.empty());

    // A read of another type is refused, not reinterpreted.
    EXPECT_EQ(key.GetDword(u"s", d), platform::kErrorInvalidData);
    EXPECT_EQ(key.GetString(u"b", s), platform::kErrorInvalidData);
    EXPECT_EQ(key.GetDword(u"missing", d), platform::kErrorFileNotFound);
}

// Data written by other programs need not be clean; reads always are.
TEST_F(RegistryTest, StringsReadUpToTheirFirstNul) {
    reg::Key key = CreateKey(u"Software\\Raw");
    struct Case {
        const char16_t* name;
        reg::ValueType type;
        std::vector<uint8_t> data;
        std::u16string expected;
    };
    // Data is raw little-endian UTF-16: {'a',0,'b',0} reads "ab" with no terminator; the odd
    // trailing byte in {'a',0,'b'} is dropped, giving "a"; a NUL unit ends the string, so the "b"
    // after it is ignored; and no data at all reads as empty.
    const std::vector<Case> cases = {
        {u"unterminated", reg::ValueType::String, {'a', 0, 'b', 0}, u"ab"},
        {u"odd", reg::ValueType::String, {'a', 0, 'b'}, u"a"},
        {u"embedded", reg::ValueType::String, {'a', 0, 0, 0, 'b', 0, 0, 0}, u"a"},
        {u"empty", reg::ValueType::ExpandString, {}, u""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(key.SetValue(c.name, reg::Value{c.type, c.data}), kErrorSuccess);
        // text starts as "stale" so that a read which left it untouched fails the comparison.
        std::u16string text = u"stale";
        EXPECT_EQ(key.GetString(c.name, text), kErrorSuccess);
        EXPECT_EQ(text, c.expected) << platform::Utf16ToUtf8(c.name);
    }
    std::vector<std::u16string> list;
    // These bytes are the units a, NUL, NUL, b, NUL, c: the empty string after "a" ends the list,
    // so "b" and "c" are never returned.
    ASSERT_EQ(key.SetValue(u"multi", reg::Value{reg::ValueType::MultiString,
                                                {'a', 0, 0, 0, 0, 0, 'b', 0, 0, 0, 'c', 0}}),
              kErrorSuccess);
    EXPECT_EQ(key.GetMultiString(u"multi", list), kErrorSuccess);
    EXPECT_EQ(list, std::vector<std::u16string>{u"a"});
    // Units a, NUL, then an odd byte that is dropped, so the list is just "a" even without a final
    // empty string.
    ASSERT_EQ(key.SetValue(u"multi", reg::Value{reg::ValueType::MultiString, {'a', 0, 0, 0, 'b'}}),
              kErrorSuccess);
    EXPECT_EQ(key.GetMultiString(u"multi", list), kErrorSuccess);
    EXPECT_EQ(list, std::vector<std::u16string>{u"a"});
    uint32_t d = 0;
    // Two bytes cannot make a four-byte Dword, so the read is refused instead of padding the
    // value.
    ASSERT_EQ(key.SetValue(u"short", reg::Value{reg::ValueType::Dword, {1, 0}}), kErrorSuccess);
    EXPECT_EQ(key.GetDword(u"short", d), platform::kErrorInvalidData);
}

TEST_F(RegistryTest, EnumerationIsStable) {
    reg::Key key = CreateKey(u"Software\\Order");
    for (const char16_t* name : {u"b", u"C", u"a", u"B2"}) {
        reg::Key sub;
        ASSERT_EQ(key.CreateSubkey(name, sub), kErrorSuccess);
    }
    for (const char16_t* name : {u"1", u"0", u"z", u"A"})
        ASSERT_EQ(key.SetDword(name, 0), kErrorSuccess);
    ASSERT_EQ(key.SetDword(u"1", 5), kErrorSuccess);  // an overwrite keeps the value's place

    std::vector<std::u16string> subkeys;
    ASSERT_EQ(key.EnumSubkeys(subkeys), kErrorSuccess);
    // Subkeys come back ordered by folded name, a, b, B2, C, whatever order they were created in
    // (b, C, a, B2).
    EXPECT_EQ(subkeys, (std::vector<std::u16string>{u"a", u"b", u"B2", u"C"}));
    std::vector<reg::ValueEntry> values;
    ASSERT_EQ(key.EnumValues(values), kErrorSuccess);
    std::vector<std::u16string> names;
    for (const auto& v : values)
        names.push_back(v.name);
    // Values come back in the order they were first set, not sorted, and "1" stays first after its
    // overwrite.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"1", u"0", u"z", u"A"}));
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelow) {
    reg::Key settings = CreateKey(u"Software\\Tallowmere\\Quorvane\\Settings");
    reg::Key deep;
    ASSERT_EQ(settings.CreateSubkey(u"IRMappings\\0\\Responders", deep), kErrorSuccess);
    ASSERT_EQ(deep.SetString(u"0", u"http://ocsp.example"), kErrorSuccess);
    ASSERT_EQ(settings.SetDword(u"ReloadSettings", 1), kErrorSuccess);
    reg::Key sibling = CreateKey(u"Software\\Tallowmere\\Quorvane\\Monitor");

    reg::Key product;
    ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, u"Software\\Tallowmere\\Quorvane",
                             reg::Access::Write, product),
              kErrorSuccess);
    // The name is matched without case, and the whole chain below Settings goes with it; the
    // second call then finds nothing to delete.
    ASSERT_EQ(product.DeleteTree(u"SETTINGS"), kErrorSuccess);
    EXPECT_EQ(product.DeleteTree(u"Settings"), platform::kErrorFileNotFound);

    reg::Key gone;
    EXPECT_EQ(reg::Key::Open(reg::Root::LocalMachine,
                             u"Software\\Tallowmere\\Quorvane\\Settings\\IRMappings",
                             reg::Access::Read, gone),
              platform::kErrorFileNotFound);
    std::vector<std::u16string> subkeys;
    ASSERT_EQ(product.EnumSubkeys(subkeys), kErrorSuccess);
    // The sibling created beside Settings survives the deletion.
    EXPECT_EQ(subkeys, std::vector<std::u16string>{u"Monitor"});
    // Handles to removed keys report it instead of acting on whatever comes next.
    uint32_t d = 0;
    EXPECT_EQ(deep.SetString(u"1", u"x"), platform::kErrorKeyDeleted);
    EXPECT_EQ(settings.GetDword(u"ReloadSettings", d), platform::kErrorKeyDeleted);
    reg::Key sub;
    EXPECT_EQ(settings.CreateSubkey(u"Again", sub), platform::kErrorKeyDeleted);
    // Recreating a key at the same path gives an empty key; the deleted value does not come back.
    reg::Key fresh = CreateKey(u"Software\\Tallowmere\\Quorvane\\Settings");
    EXPECT_EQ(fresh.GetDword(u"ReloadSettings", d), platform::kErrorFileNotFound);
}

TEST_F(RegistryTest, ReadAccessRefusesWrites) {
    CreateKey(u"Software\\ReadOnly");
    reg::Key key;
    ASSERT_EQ(
        reg::Key::Open(reg::Root::LocalMachine, u"Software\\ReadOnly", reg::Access::Read, key),
        kErrorSuccess);
    EXPECT_EQ(key.SetDword(u"x", 1), platform::kErrorAccessDenied);
    EXPECT_EQ(key.DeleteTree(u"x"), platform::kErrorAccessDenied);
    // A constructor cannot return an error, so a transaction begun through a read-only key reports
    // its refusal through error().
    reg::Transaction transaction(key);
    EXPECT_EQ(transaction.error(), platform::kErrorAccessDenied);
}

TEST_F(RegistryTest, MissingHiveIsNotCreatedByReaders) {
    reg::Key key;
    EXPECT_EQ(reg::Key::Open(reg::Root::LocalMachine, u"Software", reg::Access::Read, key),
              platform::kErrorFileNotFound);
    // A failed read must not leave an empty hive behind, and InstallPath, which reads from the
    // hive, finds nothing either.
    EXPECT_FALSE(std::filesystem::exists(MachineHiveFile()));
    EXPECT_FALSE(platform::InstallPath());
}

TEST_F(RegistryTest, TransactionShowsAllOrNothing) {
    reg::Key key = CreateKey(u"Software\\Batch");
    ASSERT_EQ(key.SetDword(u"kept", 1), kErrorSuccess);
    {
        // While the transaction lives, writes through key and through sub, a key created inside
        // it, belong to the transaction.
        reg::Transaction transaction(key);
        ASSERT_EQ(transaction.error(), kErrorSuccess);
        ASSERT_EQ(key.DeleteValue(u"kept"), kErrorSuccess);
        reg::Key sub;
        ASSERT_EQ(key.CreateSubkey(u"Sub", sub), kErrorSuccess);
        ASSERT_EQ(sub.SetDword(u"new", 2), kErrorSuccess);
        // Destroyed without Commit.
    }
    // After the transaction is dropped without Commit, the deleted value is back and the subkey
    // never existed.
    uint32_t d = 0;
    EXPECT_EQ(key.GetDword(u"kept", d), kErrorSuccess);
    reg::Key sub;
    EXPECT_EQ(key.OpenSubkey(u"Sub", reg::Access::Read, sub), platform::kErrorFileNotFound);

    {
        reg::Transaction transaction(key);
        // A key opened afresh by the same thread joins the transaction.
        reg::Key other;
        ASSERT_EQ(
            reg::Key::Open(reg::Root::LocalMachine, u"Software\\Batch", reg::Access::Write, other),
            kErrorSuccess);
        ASSERT_EQ(other.SetDword(u"a", 1), kErrorSuccess);
        ASSERT_EQ(key.SetDword(u"b", 2), kErrorSuccess);
        // Both writes, through other and through key, become visible only with this Commit.
        ASSERT_EQ(transaction.Commit(), kErrorSuccess);
    }
    EXPECT_EQ(key.GetDword(u"a", d), kErrorSuccess);
    EXPECT_EQ(key.GetDword(u"b", d), kErrorSuccess);
}

// One refused input: key_path is created under Software\Bad, then value_name is set to data_bytes
// bytes of data; expected is the error that whichever step fails must return.
struct BadName {
    const char* label;
    std::u16string key_path;
    std::u16string value_name;
    size_t data_bytes;
    platform::ErrorCode expected;
};

// Gives gtest the case label, so a failing parameter is named instead of shown as raw bytes.
void PrintTo(const BadName& bad, std::ostream* os) {
    *os << bad.label;
}

class RegistryBadInput : public RegistryTest, public ::testing::WithParamInterface<BadName> {};

TEST_P(RegistryBadInput, IsRefusedAndWritesNothing) {
    const BadName& bad = GetParam();
    reg::Key base = CreateKey(u"Software\\Bad");
    ASSERT_EQ(base.SetDword(u"untouched", 1), kErrorSuccess);
    reg::Key target;
    // A bad key path stops at CreateSubkey; otherwise the value write is the step meant to fail.
    platform::ErrorCode err = base.CreateSubkey(bad.key_path, target);
    if (err == kErrorSuccess) {
        reg::Value value{reg::ValueType::Binary, std::vector<uint8_t>(bad.data_bytes, 0x5a)};
        err = target.SetValue(bad.value_name, value);
    }
    EXPECT_EQ(err, bad.expected);
    // Every error code these cases produce must have descriptive text.
    EXPECT_EQ(platform::ErrorText(err).empty(), false);

    // Nothing of the refused call was written: no key, no value, and the rest intact.
    std::vector<std::u16string> subkeys;
    ASSERT_EQ(base.EnumSubkeys(subkeys), kErrorSuccess);
    // If the key was made and only the value refused, the key may remain but must hold no values;
    // otherwise base must have no subkeys at all, so a partly created path such as the "ok" in
    // KeyNameTooLong counts as a failure.
    if (err != kErrorSuccess && target.valid()) {
        std::vector<reg::ValueEntry> values;
        ASSERT_EQ(target.EnumValues(values), kErrorSuccess);
        EXPECT_TRUE(values.empty());
    } else {
        EXPECT_TRUE(subkeys.empty());
    }
    uint32_t d = 0;
    EXPECT_EQ(base.GetDword(u"untouched", d), kErrorSuccess);
}

// Each case goes one past a limit; EmptyKeyName, whose path has an empty component between two
// separators, is the only one expected to give kErrorBadPathname rather than
// kErrorInvalidParameter.
INSTANTIATE_TEST_SUITE_P(
    Names, RegistryBadInput,
    ::testing::Values(BadName{"KeyNameTooLong",
                              u"ok\\" + std::u16string(reg::kMaxKeyNameLength + 1, u'k'), u"v", 1,
                              platform::kErrorInvalidParameter},
                      BadName{"KeyNameWithNul", std::u16string(u"ok\\a\0b", 6), u"v", 1,
                              platform::kErrorInvalidParameter},
                      BadName{"EmptyKeyName", u"ok\\\\x", u"v", 1, platform::kErrorBadPathname},
                      BadName{"TooDeep",
                              [] {
                                  // "d" followed by kMaxKeyDepth more "\d" makes kMaxKeyDepth + 1
                                  // components; for example a limit of 2 gives "d\d\d", three
                                  // deep.
                                  std::u16string p = u"d";
                                  for (size_t i = 0; i < reg::kMaxKeyDepth; ++i)
                                      p += u"\\d";
                                  return p;
                              }(),
                              u"v", 1, platform::kErrorInvalidParameter},
                      BadName{"ValueNameTooLong", u"ok",
                              std::u16string(reg::kMaxValueNameLength + 1, u'v'), 1,
                              platform::kErrorInvalidParameter},
                      BadName{"ValueNameWithNul", u"ok", std::u16string(u"a\0b", 3), 1,
                              platform::kErrorInvalidParameter},
                      BadName{"ValueTooLarge", u"ok", u"v", reg::kMaxValueDataBytes + 1,
                              platform::kErrorInvalidParameter}),
    [](const ::testing::TestParamInfo<BadName>& param_info) { return param_info.param.label; });

// The counterpart of the bad-input cases: names and data exactly at each limit are accepted and
// read back whole.
TEST_F(RegistryTest, LongestNamesAreAccepted) {
    reg::Key base = CreateKey(u"Software\\Long");
    reg::Key sub;
    const std::u16string key_name(reg::kMaxKeyNameLength, u'k');
    ASSERT_EQ(base.CreateSubkey(key_name, sub), kErrorSuccess);
    const std::u16string value_name(reg::kMaxValueNameLength, u'v');
    ASSERT_EQ(sub.SetBinary(value_name, std::vector<uint8_t>(reg::kMaxValueDataBytes, 1)),
              kErrorSuccess);
    std::vector<uint8_t> data;
    ASSERT_EQ(sub.GetBinary(value_name, data), kErrorSuccess);
    EXPECT_EQ(data.size(), reg::kMaxValueDataBytes);
}

TEST_F(RegistryTest, StringsWithNulAreRefused) {
    reg::Key key = CreateKey(u"Software\\Nul");
    EXPECT_EQ(key.SetString(u"s", std::u16string(u"a\0b", 3)), platform::kErrorInvalidParameter);
    // An empty string inside a multi-string is refused, since the reading rule above would take it
    // for the end of the list and drop everything after it.
    EXPECT_EQ(key.SetMultiString(u"m", {u"a", u""}), platform::kErrorInvalidParameter);
    EXPECT_EQ(key.SetMultiString(u"m", {std::u16string(u"a\0b", 3)}),
              platform::kErrorInvalidParameter);
    // A ValueType cast from a number that SetValue does not accept, and below a
    // default-constructed Value, are both refused.
    EXPECT_EQ(key.SetValue(u"t", reg::Value{static_cast<reg::ValueType>(11), {}}),
              platform::kErrorInvalidParameter);
    EXPECT_EQ(key.SetValue(u"n", reg::Value{}), platform::kErrorInvalidParameter);
    std::vector<reg::ValueEntry> values;
    // None of the refused calls left a value behind.
    ASSERT_EQ(key.EnumValues(values), kErrorSuccess);
    EXPECT_TRUE(values.empty());
}

// Hive files that are not ours, or are damaged, give 1009 and are left as they are.
class CorruptHive : public RegistryTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CorruptHive, IsReportedAndLeftAlone) {
    const std::string kind = GetParam();
    std::string bytes;
    if (kind == "garbage") {
        bytes = std::string(4096, 'x');
    } else if (kind == "damaged") {
        reg::Key key = CreateKey(u"Software\\Data");
        // 200 values of 512 bytes each, about 100 KB, so cutting the file to a third still cuts
        // through stored data.
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(
                key.SetBinary(platform::ToU16(std::to_string(i)), std::vector<uint8_t>(512, 7)),
                kErrorSuccess);
        key = reg::Key();
        bytes = stwtest::ReadFileBytes(MachineHiveFile());
        // Cut short, and the schema page's b-tree header broken.
        bytes.resize(bytes.size() / 3);
        bytes[100] = '\x7f';
    } else {
        // A valid database of another layout, or with a trigger slipped in.
        std::filesystem::create_directories(MachineHiveFile().parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(MachineHiveFile().c_str(), &db), SQLITE_OK);
        // "foreign" is a valid database with some other table; "trigger" has the expected tables
        // and a root row, so its only fault is the trigger, which the API must spot by itself.
        const char* sql = kind == "foreign"
                              ? "CREATE TABLE t(x); PRAGMA user_version = 1;"
                              : "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent, depth, name, "
                                "folded); CREATE TABLE vals(key, name, folded, type, data);"
                                "INSERT INTO keys VALUES(1, NULL, 0, x'', x'');"
                                "CREATE TRIGGER t AFTER INSERT ON vals BEGIN DELETE FROM keys; "
                                "END; PRAGMA user_version = 1;";
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        bytes = stwtest::ReadFileBytes(MachineHiveFile());
    }
    // Every case writes its bytes through here, so the comparison at the end checks the file
    // against exactly this buffer.
    stwtest::WriteFileBytes(MachineHiveFile(), bytes);

    reg::Key key;
    // Create would make a missing hive, so this checks that it does not replace an unreadable one;
    // SetDword is tried in case Create gets through.
    platform::ErrorCode err = reg::Key::Create(reg::Root::LocalMachine, u"Software\\Data", key);
    if (err == kErrorSuccess)
        err = key.SetDword(u"x", 1);
    EXPECT_EQ(err, platform::kErrorBadDb) << platform::ErrorText(err);
    EXPECT_EQ(reg::Key::Open(reg::Root::LocalMachine, u"Software", reg::Access::Read, key),
              platform::kErrorBadDb);
    // The bad file is left exactly as it was, byte for byte.
    EXPECT_EQ(stwtest::ReadFileBytes(MachineHiveFile()), bytes);
}

INSTANTIATE_TEST_SUITE_P(Files, CorruptHive,
                         ::testing::Values("garbage", "damaged", "foreign", "trigger"));

// A hive written by something else may hold more than a value may; reading it is refused.
TEST_F(RegistryTest, OversizedStoredValueIsRefused) {
    reg::Key key = CreateKey(u"Software\\Big");
    ASSERT_EQ(key.SetBinary(u"v", {1}), kErrorSuccess);
    key = reg::Key();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(MachineHiveFile().c_str(), &db), SQLITE_OK);
    // Writes 4 * 1024 * 1024 = 4,194,304 zero bytes directly, getting past the size check that
    // SetBinary applies.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE vals SET data = zeroblob(4 * 1024 * 1024)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    // Opening the key still succeeds; only reading the oversized value fails, and data is left
    // empty.
    ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, u"Software\\Big", reg::Access::Read, key),
              kErrorSuccess);
    std::vector<uint8_t> data;
    EXPECT_EQ(key.GetBinary(u"v", data), platform::kErrorBadDb);
    EXPECT_TRUE(data.empty());
}

TEST_F(RegistryTest, InstallPathComesFromTheSystemKey) {
    reg::Key key = CreateKey(platform::kSystemKeyPath);
    // An empty string is stored without error, but names no folder, so InstallPath yields nothing.
    ASSERT_EQ(key.SetString(u"InstallPath", u""), kErrorSuccess);
    EXPECT_FALSE(platform::InstallPath()) << "an empty value names no folder";
    ASSERT_EQ(key.SetString(u"InstallPath", u"/opt/tallowmere/stellwick"), kErrorSuccess);
    EXPECT_EQ(platform::InstallPath(), std::filesystem::path("/opt/tallowmere/stellwick"));
    // A Dword under the same name is the wrong type, so InstallPath again yields nothing rather
    // than reading it as text.
    ASSERT_EQ(key.SetDword(u"InstallPath", 1), kErrorSuccess);
    EXPECT_FALSE(platform::InstallPath());
}

}  // namespace
