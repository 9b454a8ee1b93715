#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_error.h"

// The registry: a tree of keys holding typed values, stored in SQLite hive files. Key and value
// names compare without regard to ASCII case and keep the spelling they were created with.
// Every operation reports a Windows error number (2 missing, 5 access denied, 87 bad name...).
namespace platform::registry {

namespace detail {
class Hive;
class WriteScope;
}  // namespace detail

enum class Root {
    LocalMachine,  // the machine hive: root writes, every user reads
    CurrentUser,   // the hive of the calling thread's effective user
    Users,         // attached user hives by name (see user_hives.h), plus the caller's own SID
};

enum class ValueType : uint32_t {
    None = 0,          // no value; never stored
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,        // REG_BINARY
    Dword = 4,         // REG_DWORD
    MultiString = 7,   // REG_MULTI_SZ
};

enum class Access { Read, Write };

inline constexpr size_t kMaxKeyNameLength = 255;       // one path component, in UTF-16 units
inline constexpr size_t kMaxKeyDepth = 512;            // components below a hive's root
inline constexpr size_t kMaxValueNameLength = 16383;   // in UTF-16 units
inline constexpr size_t kMaxValueDataBytes = 1 << 20;  // one value's data
inline constexpr int kBusyTimeoutMs = 10000;           // wait for another process's save

struct Value {
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;  // as stored: strings in UTF-16LE with their terminators
};

struct ValueEntry {
    std::u16string name;
    ValueType type = ValueType::None;
};

// An open key. Keys opened by one thread on one hive share a connection, so that a Transaction
// covers all of them; a Key belongs to the thread that opened it.
class Key {
  public:
    Key() = default;

    // Paths are backslash-separated names below the root ("Software\Tallowmere"); the empty
    // path is the root itself. A missing key gives kErrorFileNotFound.
    static ErrorCode Open(Root root, std::u16string_view path, Access access, Key& out);
    // Opens for writing, creating every missing key on the way.
    static ErrorCode Create(Root root, std::u16string_view path, Key& out);

    ErrorCode OpenSubkey(std::u16string_view path, Access access, Key& out) const;
    ErrorCode CreateSubkey(std::u16string_view path, Key& out) const;

    bool valid() const { return hive_ != nullptr || users_root_; }

    // Reads of the wrong type give kErrorInvalidData. A REG_DWORD must hold exactly 4 bytes.
    ErrorCode GetDword(std::u16string_view name, uint32_t& out) const;
    // REG_SZ or REG_EXPAND_SZ, cut at the first NUL (an odd last byte is ignored), as Windows
    // readers see it; stored data without a terminator reads the same.
    ErrorCode GetString(std::u16string_view name, std::u16string& out) const;
    // REG_MULTI_SZ: the strings up to the first empty one.
    ErrorCode GetMultiString(std::u16string_view name, std::vector<std::u16string>& out) const;
    ErrorCode GetBinary(std::u16string_view name, std::vector<uint8_t>& out) const;
    ErrorCode GetValue(std::u16string_view name, Value& out) const;

    ErrorCode SetDword(std::u16string_view name, uint32_t value) const;
    // Stored with its terminator; a text holding a NUL is refused (kErrorInvalidParameter).
    ErrorCode SetString(std::u16string_view name, std::u16string_view text,
                        ValueType type = ValueType::String) const;
    // Refuses empty strings and strings holding a NUL: either would end the list early.
    ErrorCode SetMultiString(std::u16string_view name,
                             const std::vector<std::u16string>& list) const;
    ErrorCode SetBinary(std::u16string_view name, const std::vector<uint8_t>& data) const;
    ErrorCode SetValue(std::u16string_view name, const Value& value) const;

    ErrorCode DeleteValue(std::u16string_view name) const;
    // Removes the named subkey with everything below it.
    ErrorCode DeleteTree(std::u16string_view subkey) const;

    // Subkeys in case-insensitive name order; values in the order they were first set.
    ErrorCode EnumSubkeys(std::vector<std::u16string>& out) const;
    ErrorCode EnumValues(std::vector<ValueEntry>& out) const;

  private:
    friend class Transaction;
    ErrorCode CheckWritable() const;

    std::shared_ptr<detail::Hive> hive_;
    int64_t id_ = 0;
    Access access_ = Access::Read;
    bool users_root_ = false;  // HKEY_USERS itself: lists the attached hives, holds no values
};

// Makes every write the calling thread makes to the key's hive one unit: other readers see all
// of it after Commit or none of it; a Transaction destroyed without Commit rolls back.
class Transaction {
  public:
    explicit Transaction(const Key& key);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    ErrorCode error() const { return error_; }
    ErrorCode Commit();

  private:
    std::shared_ptr<detail::Hive> hive_;
    std::unique_ptr<detail::WriteScope> scope_;  // goes before the connection it uses
    ErrorCode error_ = kErrorSuccess;
};

// Tells a reader whether a hive changed since it last read it. Two equal stamps of one hive
// mean that no change was committed to it in between and that it is still the same file, so
// what was read after the first may be kept. Taking one costs a file status and a read of the
// hive's header on the thread's kept connection.
struct ChangeStamp {
    std::string file;
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t counter = 0;
    bool operator==(const ChangeStamp&) const = default;
};

// The stamp of the machine hive or of the calling thread's user's hive (Root::Users has none).
// None when the hive cannot tell (it cannot be read, or keeps its changes in a write-ahead
// log): then it must be read again each time.
std::optional<ChangeStamp> HiveChangeStamp(Root root);

// Deletes the machine hive's file, and its folder when that is left empty, once the hive holds
// no key and no value: what a removal of the whole system leaves. kErrorDirNotEmpty (145)
// while anything is stored.
ErrorCode DeleteMachineHiveWhenEmpty();

// The file of the machine hive or of the calling thread's user's hive (Root::Users has none):
// what a person is told about when a hive cannot be read.
std::filesystem::path HiveFile(Root root);

// "HKLM", "HKEY_LOCAL_MACHINE", "HKCU", "HKEY_CURRENT_USER", "HKUS", "HKU", "HKEY_USERS".
bool ParseRoot(std::u16string_view text, Root& out);

}  // namespace platform::registry
