/*
 * Implements registry keys over SQLite hive databases: a keys table of parent-linked rows and a
 * vals table of typed blobs per key. Both are matched by an upper-cased, big-endian name column,
 * so lookups ignore ASCII case while the stored name keeps its spelling. A Key holds a shared hive
 * and a row id; a path is split into parts and walked row by row, inserting rows inside a
 * WriteScope when creating. Each write checks that the handle is writable, opens a WriteScope,
 * confirms the key row still exists, and commits only once every statement has succeeded. The
 * Users root is a hive-less key whose first path part picks a user's hive.
 */
#include "platform/registry/registry.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include <optional>

#include "platform/files/file_status.h"
#include "platform/identity.h"
#include "platform/registry/hive.h"
#include "platform/registry/user_hives.h"
#include "platform/text.h"

namespace platform::registry {

namespace {

using detail::Hive;
using detail::SqliteError;
using detail::WriteScope;

// A prepared statement that finalizes itself.
class Statement {
  public:
    // Preparation sets the sticky rc_: once a prepare or bind fails, every later Bind and Step is
    // skipped, so one check of error() after Run or a stepping loop reports the first failure.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int index, int64_t value) {
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_int64(stmt_, index, value);
    }
    // SQLITE_TRANSIENT has SQLite take its own copy, so callers may pass temporaries such as
    // FoldedBytes(part) that die right after the call.
    void Bind(int index, const std::string& bytes) {
        if (rc_ != SQLITE_OK)
            return;
        // An empty blob must not bind as NULL.
        rc_ = bytes.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                            : sqlite3_bind_blob(stmt_, index, bytes.data(),
                                                static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    // True for a row; false at the end or on error (see error()).
    bool Step() {
        // After SQLITE_DONE or any failure the statement is not stepped again; later calls keep
        // returning false and leave rc_ as it was.
        if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW)
            return false;
        rc_ = sqlite3_step(stmt_);
        return rc_ == SQLITE_ROW;
    }
    // For statements that return no rows, such as INSERT and DELETE: one step, then the outcome
    // from error().
    ErrorCode Run() {
        Step();
        return error();
    }
    ErrorCode error() const { return SqliteError(db_, rc_); }
    int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    // sqlite3_column_blob gives NULL for a zero-length blob, which is read here as an empty
    // string; the size is read after the pointer, so it matches the data returned.
    std::string Blob(int column) const {
        const void* data = sqlite3_column_blob(stmt_, column);
        int size = sqlite3_column_bytes(stmt_, column);
        return data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    // Result of the last prepare, bind or step call.
    int rc_ = SQLITE_OK;
};

// Names are stored as their UTF-16LE units; the folded form in big-endian order so that the
// database's byte order is the order of the upper-cased units.
std::string NameBytes(std::u16string_view name) {
    std::string bytes;
    bytes.reserve(name.size() * 2);
    // Low byte first: u"Ab" becomes 41 00 62 00, the layout of the name columns and of string
    // value data.
    for (char16_t c : name) {
        bytes.push_back(static_cast<char>(c & 0xff));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

std::string FoldedBytes(std::u16string_view name) {
    std::string bytes;
    bytes.reserve(name.size() * 2);
    for (char16_t c : name) {
        // Each unit passes through AsciiUpper before its high byte is written, so u"ab" and u"AB"
        // both give 00 41 00 42 and find the same row.
        char16_t u = AsciiUpper(c);
        bytes.push_back(static_cast<char>(u >> 8));
        bytes.push_back(static_cast<char>(u & 0xff));
    }
    return bytes;
}

// Inverse of NameBytes. Each pair of bytes becomes one unit, low byte first; an odd last byte is
// dropped, so 3 bytes yield one unit.
std::u16string NameFromBytes(const std::string& bytes) {
    std::u16string name;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        name.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                             (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    return name;
}

// "A\B\C" -> {A, B, C}; the empty path has no parts. Empty parts, NULs and over-long parts
// are refused.
ErrorCode SplitPath(std::u16string_view path, std::vector<std::u16string_view>& parts) {
    // The views point into path, so the caller's text must outlive parts.
    parts.clear();
    if (path.empty())
        return kErrorSuccess;
    size_t start = 0;
    while (true) {
        size_t end = path.find(u'\\', start);
        std::u16string_view part = path.substr(
            start, end == std::u16string_view::npos ? path.size() - start : end - start);
        // A leading, trailing or doubled backslash produces an empty part here, so such paths are
        // refused as a whole.
        if (part.empty())
            return kErrorBadPathname;
        if (part.size() > kMaxKeyNameLength || part.find(u'\0') != std::u16string_view::npos)
            return kErrorInvalidParameter;
        parts.push_back(part);
        // Counted after the push, so exactly kMaxKeyDepth parts pass and one more fails.
        if (parts.size() > kMaxKeyDepth)
            return kErrorInvalidParameter;
        if (end == std::u16string_view::npos)
            return kErrorSuccess;
        start = end + 1;
    }
}

// Only length and embedded NUL are checked; the empty name is accepted.
ErrorCode CheckValueName(std::u16string_view name) {
    if (name.size() > kMaxValueNameLength || name.find(u'\0') != std::u16string_view::npos)
        return kErrorInvalidParameter;
    return kErrorSuccess;
}

// kErrorKeyDeleted when the row is gone, for example when a handle's key was removed by DeleteTree
// after the handle was opened; query failures pass through.
ErrorCode KeyExists(sqlite3* db, int64_t id) {
    Statement st(db, "SELECT 1 FROM keys WHERE id = ?");
    st.Bind(1, id);
    if (st.Step())
        return kErrorSuccess;
    return st.error() != kErrorSuccess ? st.error() : kErrorKeyDeleted;
}

// Walks `parts` below `id`; with `create`, makes what is missing.
ErrorCode Walk(sqlite3* db, int64_t& id, const std::vector<std::u16string_view>& parts,
               bool create) {
    // On failure id may already point at an intermediate key, so callers copy it out only on
    // success.
    for (auto part : parts) {
        const std::string folded = FoldedBytes(part);
        Statement find(db, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
        find.Bind(1, id);
        find.Bind(2, folded);
        if (find.Step()) {
            id = find.Int(0);
            continue;
        }
        // A false Step with no error means there is no such child.
        if (find.error() != kErrorSuccess)
            return find.error();
        if (!create)
            return kErrorFileNotFound;
        // The parent's depth bounds the child's: a parent already at kMaxKeyDepth gets no
        // children, so no stored key is deeper than that.
        Statement depth(db, "SELECT depth FROM keys WHERE id = ?");
        depth.Bind(1, id);
        if (!depth.Step())
            return depth.error() != kErrorSuccess ? depth.error() : kErrorKeyDeleted;
        if (static_cast<size_t>(depth.Int(0)) >= kMaxKeyDepth)
            return kErrorInvalidParameter;
        Statement insert(db, "INSERT INTO keys(parent, depth, name, folded) VALUES(?, ?, ?, ?)");
        insert.Bind(1, id);
        insert.Bind(2, depth.Int(0) + 1);
        insert.Bind(3, NameBytes(part));
        insert.Bind(4, folded);
        ErrorCode err = insert.Run();
        if (err != kErrorSuccess)
            return err;
        // The new row becomes the parent for the next part, so one call can create a whole chain,
        // A and then A\B.
        id = sqlite3_last_insert_rowid(db);
    }
    return kErrorSuccess;
}

}  // namespace

// Names compare ignoring case, and HKUS, HKU and HKEY_USERS all select Users. On no match, out is
// left unchanged and the result is false.
bool ParseRoot(std::u16string_view text, Root& out) {
    if (EqualsIgnoreCase(text, u"HKLM") || EqualsIgnoreCase(text, u"HKEY_LOCAL_MACHINE"))
        out = Root::LocalMachine;
    else if (EqualsIgnoreCase(text, u"HKCU") || EqualsIgnoreCase(text, u"HKEY_CURRENT_USER"))
        out = Root::CurrentUser;
    else if (EqualsIgnoreCase(text, u"HKUS") || EqualsIgnoreCase(text, u"HKU") ||
             EqualsIgnoreCase(text, u"HKEY_USERS"))
        out = Root::Users;
    else
        return false;
    return true;
}

namespace {

// The machine hive or the calling thread's user's.
detail::HiveLocation HiveOf(Root root) {
    // The thread's effective uid is passed for both parameters, so CurrentUser is the hive of
    // whoever the thread runs as.
    const uid_t as = ThreadEffectiveUid();
    return root == Root::LocalMachine ? detail::MachineHiveLocation(as)
                                      : detail::UserHiveLocation(as, as);
}

// hive_out and id_out are written only on success; on failure they keep their old values.
ErrorCode OpenIn(std::shared_ptr<Hive> hive, int64_t from, std::u16string_view path, Access access,
                 bool create, std::shared_ptr<Hive>& hive_out, int64_t& id_out) {
    std::vector<std::u16string_view> parts;
    ErrorCode err = SplitPath(path, parts);
    if (err != kErrorSuccess)
        return err;
    // Writing and creating are refused on a read-only hive before any transaction starts.
    if ((access == Access::Write || create) && hive->read_only())
        return kErrorAccessDenied;
    int64_t id = from;
    // Creation runs in one write scope: the start key is confirmed, missing parts are inserted,
    // and Commit is reached only when both steps succeeded.
    if (create) {
        WriteScope scope(*hive);
        if (scope.error() != kErrorSuccess)
            return scope.error();
        err = KeyExists(hive->db(), id);
        if (err == kErrorSuccess)
            err = Walk(hive->db(), id, parts, true);
        if (err == kErrorSuccess)
            err = scope.Commit();
    } else {
        // Plain opening only reads, with no transaction. The start key is checked first, so a
        // deleted key reports kErrorKeyDeleted rather than a missing child.
        err = KeyExists(hive->db(), id);
        if (err == kErrorSuccess)
            err = Walk(hive->db(), id, parts, false);
    }
    if (err != kErrorSuccess)
        return err;
    hive_out = std::move(hive);
    id_out = id;
    return kErrorSuccess;
}

}  // namespace

ErrorCode Key::Open(Root root, std::u16string_view path, Access access, Key& out) {
    // Emptied first, so after any failure the caller holds an empty key with no hive.
    out = Key();
    // Users has no hive of its own. A hive-less key with users_root_ set stands for it, and
    // OpenSubkey takes the user's hive from the first path part.
    if (root == Root::Users) {
        Key users;
        users.users_root_ = true;
        return users.OpenSubkey(path, access, out);
    }
    const detail::HiveLocation where = HiveOf(root);
    std::shared_ptr<Hive> hive;
    ErrorCode err = Hive::Get(where, false, hive);
    if (err != kErrorSuccess)
        return err;
    // Paths start at kRootKeyId; an empty path has no parts, so it opens the root itself once
    // KeyExists has confirmed it.
    err = OpenIn(hive, detail::kRootKeyId, path, access, false, out.hive_, out.id_);
    if (err == kErrorSuccess)
        out.access_ = access;
    else
        out = Key();
    return err;
}

ErrorCode Key::Create(Root root, std::u16string_view path, Key& out) {
    out = Key();
    if (root == Root::Users) {
        Key users;
        users.users_root_ = true;
        users.access_ = Access::Write;
        return users.CreateSubkey(path, out);
    }
    const detail::HiveLocation where = HiveOf(root);
    std::shared_ptr<Hive> hive;
    ErrorCode err = Hive::Get(where, true, hive);
    if (err != kErrorSuccess)
        return err;
    // The new key has Write access whether or not any part had to be created.
    err = OpenIn(hive, detail::kRootKeyId, path, Access::Write, true, out.hive_, out.id_);
    if (err == kErrorSuccess)
        out.access_ = Access::Write;
    else
        out = Key();
    return err;
}

namespace {

// HKEY_USERS\<name>\rest: the user's hive and the rest of the path.
ErrorCode UsersHive(std::u16string_view path, bool create, std::shared_ptr<Hive>& hive,
                    std::u16string_view& rest) {
    // For X\Software, the first part X names the user and rest is Software; with no backslash,
    // rest is empty and the user's hive root is opened.
    size_t slash = path.find(u'\\');
    std::u16string_view name = path.substr(0, slash);
    rest = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash + 1);
    if (name.empty())
        return kErrorBadPathname;
    if (name.size() > kMaxKeyNameLength || name.find(u'\0') != std::u16string_view::npos)
        return kErrorInvalidParameter;
    // An unknown user name gives kErrorFileNotFound, as a missing key would.
    auto uid = ResolveUsersName(name);
    if (!uid)
        return kErrorFileNotFound;
    // create is passed through, so CreateSubkey can make a user's hive where OpenSubkey only opens
    // an existing one.
    return Hive::Get(detail::UserHiveLocation(*uid, ThreadEffectiveUid()), create, hive);
}

}  // namespace

ErrorCode Key::OpenSubkey(std::u16string_view path, Access access, Key& out) const {
    // The result is built apart and moved into out only on success, so out is untouched when this
    // fails, unlike Open and Create, which empty it.
    Key result;
    result.access_ = access;
    ErrorCode err;
    if (users_root_) {
        // An empty path below Users gives another handle to Users itself, with the requested
        // access.
        if (path.empty()) {
            out = *this;
            out.access_ = access;
            return kErrorSuccess;
        }
        std::shared_ptr<Hive> hive;
        std::u16string_view rest;
        err = UsersHive(path, false, hive, rest);
        if (err == kErrorSuccess)
            err = OpenIn(hive, detail::kRootKeyId, rest, access, false, result.hive_, result.id_);
    } else if (hive_ == nullptr) {
        return kErrorInvalidHandle;
    } else {
        err = OpenIn(hive_, id_, path, access, false, result.hive_, result.id_);
    }
    if (err == kErrorSuccess)
        out = std::move(result);
    return err;
}

ErrorCode Key::CreateSubkey(std::u16string_view path, Key& out) const {
    Key result;
    result.access_ = Access::Write;
    ErrorCode err;
    if (users_root_) {
        std::shared_ptr<Hive> hive;
        std::u16string_view rest;
        err = UsersHive(path, true, hive, rest);
        if (err == kErrorSuccess)
            err = OpenIn(hive, detail::kRootKeyId, rest, Access::Write, true, result.hive_,
                         result.id_);
    } else if (hive_ == nullptr) {
        return kErrorInvalidHandle;
    } else if (access_ != Access::Write) {
        return kErrorAccessDenied;
    } else {
        err = OpenIn(hive_, id_, path, Access::Write, true, result.hive_, result.id_);
    }
    if (err == kErrorSuccess)
        out = std::move(result);
    return err;
}

// The Users key never takes values or deletions; any other key needs both Write access and a hive
// that is not read-only.
ErrorCode Key::CheckWritable() const {
    if (users_root_)
        return kErrorAccessDenied;
    if (hive_ == nullptr)
        return kErrorInvalidHandle;
    if (access_ != Access::Write || hive_->read_only())
        return kErrorAccessDenied;
    return kErrorSuccess;
}

ErrorCode Key::GetValue(std::u16string_view name, Value& out) const {
    out = Value();
    if (users_root_)
        return kErrorFileNotFound;
    if (hive_ == nullptr)
        return kErrorInvalidHandle;
    ErrorCode err = CheckValueName(name);
    if (err != kErrorSuccess)
        return err;
    Statement st(hive_->db(), "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
    st.Bind(1, id_);
    st.Bind(2, FoldedBytes(name));
    // No row means either a missing value or a deleted key; KeyExists tells the two apart.
    if (!st.Step()) {
        if (st.error() != kErrorSuccess)
            return st.error();
        err = KeyExists(hive_->db(), id_);
        return err != kErrorSuccess ? err : kErrorFileNotFound;
    }
    // The stored type is cast back as it is; only SetValue limits which types are written.
    out.type = static_cast<ValueType>(st.Int(0));
    std::string data = st.Blob(1);
    out.data.assign(data.begin(), data.end());
    return kErrorSuccess;
}

ErrorCode Key::GetDword(std::u16string_view name, uint32_t& out) const {
    Value v;
    ErrorCode err = GetValue(name, v);
    if (err != kErrorSuccess)
        return err;
    // Exactly four bytes, low byte first: 01 02 00 00 reads as 513.
    if (v.type != ValueType::Dword || v.data.size() != 4)
        return kErrorInvalidData;
    out = static_cast<uint32_t>(v.data[0]) | (static_cast<uint32_t>(v.data[1]) << 8) |
          (static_cast<uint32_t>(v.data[2]) << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
    return kErrorSuccess;
}

ErrorCode Key::GetString(std::u16string_view name, std::u16string& out) const {
    out.clear();
    Value v;
    ErrorCode err = GetValue(name, v);
    if (err != kErrorSuccess)
        return err;
    // Both string types decode the same way. The text ends at the first NUL, which drops the
    // terminator that SetString appends.
    if (v.type != ValueType::String && v.type != ValueType::ExpandString)
        return kErrorInvalidData;
    std::string bytes(v.data.begin(), v.data.end());
    out = std::u16string(UpToNul(NameFromBytes(bytes)));
    return kErrorSuccess;
}

ErrorCode Key::GetMultiString(std::u16string_view name, std::vector<std::u16string>& out) const {
    out.clear();
    Value v;
    ErrorCode err = GetValue(name, v);
    if (err != kErrorSuccess)
        return err;
    if (v.type != ValueType::MultiString)
        return kErrorInvalidData;
    const std::u16string all = NameFromBytes(std::string(v.data.begin(), v.data.end()));
    std::u16string_view rest = all;
    // Items end at a NUL and an empty item ends the list, so a, NUL, b, NUL, NUL gives {a, b}. The
    // min stops a last item with no NUL from overrunning rest.
    while (!rest.empty()) {
        std::u16string_view item = UpToNul(rest);
        if (item.empty())
            break;
        out.emplace_back(item);
        rest.remove_prefix(std::min(rest.size(), item.size() + 1));
    }
    return kErrorSuccess;
}

ErrorCode Key::GetBinary(std::u16string_view name, std::vector<uint8_t>& out) const {
    out.clear();
    Value v;
    ErrorCode err = GetValue(name, v);
    if (err != kErrorSuccess)
        return err;
    if (v.type != ValueType::Binary)
        return kErrorInvalidData;
    out = std::move(v.data);
    return kErrorSuccess;
}

ErrorCode Key::SetValue(std::u16string_view name, const Value& value) const {
    ErrorCode err = CheckWritable();
    if (err != kErrorSuccess)
        return err;
    err = CheckValueName(name);
    if (err != kErrorSuccess)
        return err;
    // Every check on the input runs before the write scope opens, so refused input never starts a
    // transaction.
    if (value.data.size() > kMaxValueDataBytes)
        return kErrorInvalidParameter;
    switch (value.type) {
        case ValueType::String:
        case ValueType::ExpandString:
        case ValueType::Binary:
        case ValueType::Dword:
        case ValueType::MultiString:
            break;
        default:
            return kErrorInvalidParameter;
    }
    WriteScope scope(*hive_);
    if (scope.error() != kErrorSuccess)
        return scope.error();
    // A key removed since this handle was opened gives kErrorKeyDeleted before anything is
    // written.
    err = KeyExists(hive_->db(), id_);
    if (err != kErrorSuccess)
        return err;
    // An existing value keeps its spelling and its place in the enumeration.
    Statement st(hive_->db(),
                 "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
                 "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, "
                 "data = excluded.data");
    st.Bind(1, id_);
    st.Bind(2, NameBytes(name));
    st.Bind(3, FoldedBytes(name));
    st.Bind(4, static_cast<int64_t>(value.type));
    st.Bind(5, std::string(value.data.begin(), value.data.end()));
    err = st.Run();
    if (err != kErrorSuccess)
        return err;
    return scope.Commit();
}

ErrorCode Key::SetDword(std::u16string_view name, uint32_t value) const {
    Value v;
    v.type = ValueType::Dword;
    // Low byte first, the layout GetDword reads: 513 is stored as 01 02 00 00.
    for (int i = 0; i < 4; ++i)
        v.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return SetValue(name, v);
}

ErrorCode Key::SetString(std::u16string_view name, std::u16string_view text, ValueType type) const {
    if (type != ValueType::String && type != ValueType::ExpandString)
        return kErrorInvalidParameter;
    // Refused because GetString stops at the first NUL and would return less than was stored.
    if (text.find(u'\0') != std::u16string_view::npos)
        return kErrorInvalidParameter;
    Value v;
    v.type = type;
    std::string bytes = NameBytes(text);
    v.data.assign(bytes.begin(), bytes.end());
    // A two-byte NUL ends the data: u"ab" is stored as 61 00 62 00 00 00.
    v.data.push_back(0);
    v.data.push_back(0);
    return SetValue(name, v);
}

ErrorCode Key::SetMultiString(std::u16string_view name,
                              const std::vector<std::u16string>& list) const {
    Value v;
    v.type = ValueType::MultiString;
    for (const auto& item : list) {
        // Empty items are refused, since GetMultiString ends the list at the first empty item and
        // would drop the ones after it.
        if (item.empty() || item.find(u'\0') != std::u16string::npos)
            return kErrorInvalidParameter;
        std::string bytes = NameBytes(item);
        v.data.insert(v.data.end(), bytes.begin(), bytes.end());
        v.data.push_back(0);
        v.data.push_back(0);
    }
    // One more NUL after the last item's ends the list, so an empty list is stored as just 00 00.
    v.data.push_back(0);
    v.data.push_back(0);
    return SetValue(name, v);
}

ErrorCode Key::SetBinary(std::u16string_view name, const std::vector<uint8_t>& data) const {
    Value v;
    v.type = ValueType::Binary;
    v.data = data;
    return SetValue(name, v);
}

ErrorCode Key::DeleteValue(std::u16string_view name) const {
    ErrorCode err = CheckWritable();
    if (err != kErrorSuccess)
        return err;
    err = CheckValueName(name);
    if (err != kErrorSuccess)
        return err;
    WriteScope scope(*hive_);
    if (scope.error() != kErrorSuccess)
        return scope.error();
    err = KeyExists(hive_->db(), id_);
    if (err != kErrorSuccess)
        return err;
    Statement st(hive_->db(), "DELETE FROM vals WHERE key = ? AND folded = ?");
    st.Bind(1, id_);
    st.Bind(2, FoldedBytes(name));
    err = st.Run();
    if (err != kErrorSuccess)
        return err;
    // sqlite3_changes counts the rows this DELETE removed; zero means there was no such value, and
    // the scope is left without Commit.
    if (sqlite3_changes(hive_->db()) == 0)
        return kErrorFileNotFound;
    return scope.Commit();
}

ErrorCode Key::DeleteTree(std::u16string_view subkey) const {
    ErrorCode err = CheckWritable();
    if (err != kErrorSuccess)
        return err;
    std::vector<std::u16string_view> parts;
    err = SplitPath(subkey, parts);
    if (err != kErrorSuccess)
        return err;
    // An empty subkey is refused, so a key cannot delete itself through this call.
    if (parts.empty())
        return kErrorInvalidParameter;
    WriteScope scope(*hive_);
    if (scope.error() != kErrorSuccess)
        return scope.error();
    err = KeyExists(hive_->db(), id_);
    if (err != kErrorSuccess)
        return err;
    // The walk works on a copy, so this handle keeps its own id and stays usable, while handles
    // into the removed tree get kErrorKeyDeleted from KeyExists.
    int64_t target = id_;
    err = Walk(hive_->db(), target, parts, false);
    if (err != kErrorSuccess)
        return err;
    // Values and subkeys go with the key through the cascading references.
    Statement st(hive_->db(), "DELETE FROM keys WHERE id = ?");
    st.Bind(1, target);
    err = st.Run();
    if (err != kErrorSuccess)
        return err;
    return scope.Commit();
}

ErrorCode Key::EnumSubkeys(std::vector<std::u16string>& out) const {
    out.clear();
    if (users_root_) {
        // Below Users, the subkeys are the user names from UsersNames.
        out = UsersNames();
        return kErrorSuccess;
    }
    if (hive_ == nullptr)
        return kErrorInvalidHandle;
    ErrorCode err = KeyExists(hive_->db(), id_);
    if (err != kErrorSuccess)
        return err;
    // Ordered by the folded bytes, which are big-endian upper-cased units, so subkeys list in
    // case-insensitive order of unit values.
    Statement st(hive_->db(), "SELECT name FROM keys WHERE parent = ? ORDER BY folded");
    st.Bind(1, id_);
    while (st.Step())
        out.push_back(NameFromBytes(st.Blob(0)));
    return st.error();
}

ErrorCode Key::EnumValues(std::vector<ValueEntry>& out) const {
    out.clear();
    if (users_root_)
        return kErrorSuccess;
    if (hive_ == nullptr)
        return kErrorInvalidHandle;
    ErrorCode err = KeyExists(hive_->db(), id_);
    if (err != kErrorSuccess)
        return err;
    // Rowid order is the order in which values were first set, and SetValue's update in place
    // keeps it when a value is rewritten.
    Statement st(hive_->db(), "SELECT name, type FROM vals WHERE key = ? ORDER BY rowid");
    st.Bind(1, id_);
    while (st.Step())
        out.push_back({NameFromBytes(st.Blob(0)), static_cast<ValueType>(st.Int(1))});
    return st.error();
}

// file is set before anything can fail. A missing hive gives a stamp with only file filled and
// exists left unset; any other failure, or no counter, gives nullopt.
std::optional<ChangeStamp> HiveChangeStamp(Root root) {
    if (root == Root::Users)
        return std::nullopt;
    const detail::HiveLocation where = HiveOf(root);
    ChangeStamp stamp;
    stamp.file = where.file.string();
    std::shared_ptr<Hive> hive;
    ErrorCode err = Hive::Get(where, false, hive);
    if (err == kErrorFileNotFound)
        return stamp;
    if (err != kErrorSuccess)
        return std::nullopt;
    auto counter = hive->ChangeCounter();
    if (!counter)
        return std::nullopt;
    stamp.exists = true;
    // Device and inode identify the file that was opened, alongside its change counter.
    stamp.device = hive->identity().device;
    stamp.inode = hive->identity().inode;
    stamp.counter = *counter;
    return stamp;
}

// The hive is held from construction. A handle that is not writable leaves error_ set and no
// scope, and Commit then returns that error.
Transaction::Transaction(const Key& key) : hive_(key.hive_) {
    error_ = key.CheckWritable();
    if (error_ != kErrorSuccess)
        return;
    scope_ = std::make_unique<WriteScope>(*hive_);
    error_ = scope_->error();
}

Transaction::~Transaction() = default;

ErrorCode Transaction::Commit() {
    if (error_ != kErrorSuccess)
        return error_;
    if (scope_ == nullptr)
        return kErrorInvalidFunction;
    // The scope is dropped only after a successful commit, so a second Commit returns
    // kErrorInvalidFunction, while after a failed one the scope is kept.
    ErrorCode err = scope_->Commit();
    if (err == kErrorSuccess)
        scope_.reset();
    return err;
}

// Succeeds with nothing done when neither the hive nor its good copy exists; gives
// kErrorDirNotEmpty when the root has any subkey or value.
ErrorCode DeleteMachineHiveWhenEmpty() {
    const std::filesystem::path hive = detail::MachineHiveFile();
    const std::filesystem::path good_copy = detail::MachineGoodCopyFile();
    {
        Key root;
        ErrorCode err = Key::Open(Root::LocalMachine, u"", Access::Read, root);
        // Gone but for its good copy, from which it is made again: what that holds is stored.
        if (err == kErrorFileNotFound && !IsAbsent(good_copy))
            err = Key::Create(Root::LocalMachine, u"", root);
        // Still not found means there is no hive and no good copy, so there is nothing to remove.
        if (err == kErrorFileNotFound)
            return kErrorSuccess;
        if (err != kErrorSuccess)
            return err;
        std::vector<std::u16string> subkeys;
        std::vector<ValueEntry> values;
        if ((err = root.EnumSubkeys(subkeys)) != kErrorSuccess ||
            (err = root.EnumValues(values)) != kErrorSuccess)
            return err;
        if (!subkeys.empty() || !values.empty())
            return kErrorDirNotEmpty;
    }
    // The connection closes with the last key.
    detail::Hive::Forget(detail::MachineHiveLocation(ThreadEffectiveUid()));
    // The hive's SQLite journal, WAL and shared-memory files go with it. A file already absent is
    // not an error, but any other failure stops the loop and leaves the remaining files in place.
    for (const std::string& file :
         {hive.string(), hive.string() + "-journal", hive.string() + "-wal", hive.string() + "-shm",
          good_copy.string()}) {
        if (unlink(file.c_str()) != 0 && errno != ENOENT)
            return FromErrno(errno);
    }
    // The directory goes only if nothing else is left in it; ENOTEMPTY and EEXIST, the errors
    // rmdir gives for a non-empty directory, count as success.
    if (rmdir(hive.parent_path().c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST)
        return FromErrno(errno);
    return kErrorSuccess;
}

}  // namespace platform::registry
