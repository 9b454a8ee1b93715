// stwreg: reads and writes registry values from the command line.

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/identity.h"
#include "platform/registry/registry.h"
#include "platform/registry/user_hives.h"
#include "platform/text.h"

namespace {

namespace reg = platform::registry;
using platform::ErrorCode;

// Printed to stderr by Usage for bad arguments, and to stdout (exit 0) only when the sole argument
// is --help or /?.
constexpr const char* kUsage =
    "usage: stwreg query  KEY [/v NAME]\n"
    "       stwreg add    KEY [/v NAME [/t TYPE] [/d DATA]]\n"
    "       stwreg delete KEY [/v NAME]\n"
    "\n"
    "KEY is ROOT\\path with ROOT one of HKLM, HKCU, HKUS (also HKU and the HKEY_ names).\n"
    "Under HKUS the first name is a user's SID text (S-1-5-18, S-1-22-1-<uid>); root may\n"
    "name any user, whose hive is attached for the command.\n"
    "query lists the key's values and subkeys, or prints one value.\n"
    "add creates the key with its parents and, with /v, sets the value.\n"
    "delete removes the value named by /v, or else the key with everything below it.\n"
    "TYPE: REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY.\n"
    "DATA: text; for REG_MULTI_SZ items separated by \\0; for REG_DWORD a number\n"
    "(decimal or 0x hex); for REG_BINARY hex digits.\n"
    "Values print as: <4 spaces>NAME<4 spaces>TYPE<4 spaces>DATA.\n";

// Upper bound for both a uid taken from SID text and a REG_DWORD number, so each fits in 32 bits.
constexpr uint32_t kMaxDword = 0xffffffffu;

// One table serves both directions: main matches /t operands against these names (exact,
// case-sensitive), and TypeText maps a stored type back to its name.
struct TypeName {
    reg::ValueType type;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {reg::ValueType::String, "REG_SZ"},
    {reg::ValueType::ExpandString, "REG_EXPAND_SZ"},
    {reg::ValueType::MultiString, "REG_MULTI_SZ"},
    {reg::ValueType::Dword, "REG_DWORD"},
    {reg::ValueType::Binary, "REG_BINARY"},
};

// Linear scan of the table; any type not listed, including ones read from the registry, prints as
// REG_UNKNOWN.
const char* TypeText(reg::ValueType type) {
    for (const auto& t : kTypeNames)
        if (t.type == type)
            return t.name;
    return "REG_UNKNOWN";
}

// Prints the platform's text for the code and the number itself, and gives exit status 1.
int Fail(ErrorCode code) {
    std::fprintf(stderr, "ERROR: %s (%u)\n", platform::ErrorText(code).c_str(), code);
    return 1;
}

// Exit status 2 separates argument errors from failed registry operations (1).
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// S-1-5-18 or S-1-22-1-<uid>.
std::optional<uid_t> UidFromSid(std::u16string_view sid) {
    // The system SID is accepted in any letter case before the prefix test, which is
    // case-sensitive.
    if (platform::EqualsIgnoreCase(sid, platform::kSystemSid))
        return platform::kSystemUid;
    const std::string text = platform::Utf16ToUtf8(sid);
    constexpr std::string_view kPrefix = "S-1-22-1-";
    // Requires at least one character after the prefix, so "S-1-22-1-" alone is rejected.
    if (text.size() <= kPrefix.size() || text.compare(0, kPrefix.size(), kPrefix) != 0)
        return std::nullopt;
    uint64_t uid = 0;
    for (char c : text.substr(kPrefix.size())) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // The bound is checked after every digit, so the 64-bit value stays small;
        // "S-1-22-1-4294967296" fails on its last digit, while leading zeros are accepted.
        uid = uid * 10 + static_cast<uint64_t>(c - '0');
        if (uid > kMaxDword)
            return std::nullopt;
    }
    return static_cast<uid_t>(uid);
}

// Holds another user's hive attached while the command runs.
class UsersAttachment {
  public:
    // A name that already resolves is used as it is and leaves name_ empty, so the destructor
    // never detaches a hive this object did not attach; names that are neither resolvable nor SID
    // text give file-not-found.
    ErrorCode Attach(std::u16string_view name) {
        if (platform::registry::ResolveUsersName(name))
            return platform::kErrorSuccess;
        auto uid = UidFromSid(name);
        if (!uid)
            return platform::kErrorFileNotFound;
        ErrorCode err = reg::AttachUserHive(name, *uid);
        // Recorded only on success, which is what tells the destructor there is something to
        // detach.
        if (err == platform::kErrorSuccess)
            name_ = name;
        return err;
    }
    // Runs when main returns, after the command and any error message, so the hive stays attached
    // for the whole command.
    ~UsersAttachment() {
        if (!name_.empty())
            reg::DetachUserHive(name_);
    }

  private:
    std::u16string name_;
};

// An empty path means the root key itself.
struct KeyName {
    reg::Root root = reg::Root::LocalMachine;
    std::u16string path;
};

// Splits at the first backslash: "HKUS\S-1-22-1-1000\Software" gives root Users, path
// "S-1-22-1-1000\Software", and attaches "S-1-22-1-1000". With no backslash, substr(0, npos) takes
// the whole text as the root and the path stays empty.
ErrorCode ParseKey(const std::string& text, KeyName& out, UsersAttachment& attachment) {
    const std::u16string key = platform::Utf8ToUtf16(text);
    const size_t slash = key.find(u'\\');
    if (!reg::ParseRoot(std::u16string_view(key).substr(0, slash), out.root))
        return platform::kErrorInvalidParameter;
    out.path = slash == std::u16string::npos ? std::u16string() : key.substr(slash + 1);
    // Only a Users key with a path names a user; a bare HKUS attaches nothing.
    if (out.root == reg::Root::Users && !out.path.empty())
        return attachment.Attach(std::u16string_view(out.path).substr(0, out.path.find(u'\\')));
    return platform::kErrorSuccess;
}

// Two uppercase digits per byte, high nibble first; {0x0A, 0xFF} becomes "0AFF", and empty data
// gives an empty string.
std::string Hex(const std::vector<uint8_t>& data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : data) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xf]);
    }
    return out;
}

// GetValue is read first only to learn the type; DWORD and string types are then read again
// through their typed getters, while REG_BINARY and any unlisted type print their raw bytes as
// hex.
ErrorCode PrintValue(const reg::Key& key, const std::u16string& name) {
    reg::Value value;
    ErrorCode err = key.GetValue(name, value);
    if (err != platform::kErrorSuccess)
        return err;
    std::string data;
    switch (value.type) {
        case reg::ValueType::Dword: {
            uint32_t number = 0;
            err = key.GetDword(name, number);
            if (err != platform::kErrorSuccess)
                return err;
            char buffer[16];
            // Lowercase and unpadded, so 255 prints as 0xff.
            std::snprintf(buffer, sizeof buffer, "0x%" PRIx32, number);
            data = buffer;
            break;
        }
        case reg::ValueType::String:
        case reg::ValueType::ExpandString: {
            std::u16string text;
            err = key.GetString(name, text);
            if (err != platform::kErrorSuccess)
                return err;
            data = platform::Utf16ToUtf8(text);
            break;
        }
        case reg::ValueType::MultiString: {
            std::vector<std::u16string> list;
            err = key.GetMultiString(name, list);
            if (err != platform::kErrorSuccess)
                return err;
            for (size_t i = 0; i < list.size(); ++i)
                data += (i == 0 ? "" : "\\0") + platform::Utf16ToUtf8(list[i]);
            break;
        }
        default:
            data = Hex(value.data);
    }
    std::printf("    %s    %s    %s\n", platform::Utf16ToUtf8(name).c_str(), TypeText(value.type),
                data.c_str());
    return platform::kErrorSuccess;
}

// label is the key text exactly as typed, used for the header line and as the prefix of each
// subkey line.
ErrorCode Query(const KeyName& name, const std::string& label,
                const std::optional<std::u16string>& value) {
    reg::Key key;
    ErrorCode err = reg::Key::Open(name.root, name.path, reg::Access::Read, key);
    if (err != platform::kErrorSuccess)
        return err;
    std::vector<reg::ValueEntry> values;
    std::vector<std::u16string> subkeys;
    err = key.EnumValues(values);
    // With /v, a case-insensitive match prints the name as spelt in the registry; without a match
    // the requested name is passed on so GetValue reports the error.
    if (err == platform::kErrorSuccess && value) {
        // Shown as it is spelt in the registry.
        for (const auto& v : values) {
            if (platform::EqualsIgnoreCase(v.name, *value))
                return PrintValue(key, v.name);
        }
        return PrintValue(key, *value);
    }
    if (err == platform::kErrorSuccess)
        err = key.EnumSubkeys(subkeys);
    if (err != platform::kErrorSuccess)
        return err;
    // The header appears only after both enumerations succeed, but a failing value stops output
    // partway with earlier lines already printed.
    std::printf("%s\n", label.c_str());
    for (const auto& v : values) {
        err = PrintValue(key, v.name);
        if (err != platform::kErrorSuccess)
            return err;
    }
    for (const auto& s : subkeys)
        std::printf("%s\\%s\n", label.c_str(), platform::Utf16ToUtf8(s).c_str());
    return platform::kErrorSuccess;
}

// Only REG_DWORD and REG_BINARY produce bytes; any other type leaves data empty and still
// succeeds.
ErrorCode ParseData(reg::ValueType type, const std::string& text, reg::Value& out) {
    out.type = type;
    out.data.clear();
    switch (type) {
        case reg::ValueType::Dword: {
            // A leading minus is refused because strtoull would otherwise wrap it to a large
            // value.
            if (text.empty() || text[0] == '-')
                return platform::kErrorInvalidParameter;
            char* end = nullptr;
            errno = 0;
            // Base 0 takes decimal, 0x hex and leading-zero octal; "0x10" gives 16.
            unsigned long long number = std::strtoull(text.c_str(), &end, 0);
            if (errno != 0 || *end != '\0' || number > kMaxDword)
                return platform::kErrorInvalidParameter;
            // Stored little-endian: 16 becomes bytes 10 00 00 00.
            for (int i = 0; i < 4; ++i)
                out.data.push_back(static_cast<uint8_t>(number >> (8 * i)));
            return platform::kErrorSuccess;
        }
        case reg::ValueType::Binary: {
            // Each byte needs two digits, so odd lengths are rejected; "DEADBEEF" gives DE AD BE
            // EF.
            if (text.size() % 2 != 0)
                return platform::kErrorInvalidParameter;
            for (size_t i = 0; i < text.size(); i += 2) {
                unsigned int byte = 0;
                // The isxdigit checks stop sscanf from accepting a sign or space in the pair, such
                // as "+f".
                if (std::sscanf(text.c_str() + i, "%2x", &byte) != 1 ||
                    !std::isxdigit(static_cast<unsigned char>(text[i])) ||
                    !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
                    return platform::kErrorInvalidParameter;
                out.data.push_back(static_cast<uint8_t>(byte));
            }
            return platform::kErrorSuccess;
        }
        default:
            return platform::kErrorSuccess;
    }
}

ErrorCode Add(const KeyName& name, const std::optional<std::u16string>& value, reg::ValueType type,
              const std::string& data) {
    reg::Key key;
    ErrorCode err = reg::Key::Create(name.root, name.path, key);
    // Without /v the key is created and /t and /d are ignored.
    if (err != platform::kErrorSuccess || !value)
        return err;
    switch (type) {
        case reg::ValueType::String:
        case reg::ValueType::ExpandString:
            return key.SetString(*value, platform::Utf8ToUtf16(data), type);
        case reg::ValueType::MultiString: {
            std::vector<std::u16string> list;
            std::string_view rest = data;
            // Splits on the two characters backslash-zero: "a\0b" gives {"a","b"}, a trailing
            // separator adds no empty item, a leading one adds one, and empty data gives an empty
            // list.
            while (!rest.empty()) {
                size_t sep = rest.find("\\0");
                list.push_back(platform::Utf8ToUtf16(rest.substr(0, sep)));
                rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 2);
            }
            return key.SetMultiString(*value, list);
        }
        // Reached by REG_DWORD and REG_BINARY, whose text must first be converted to bytes.
        default: {
            reg::Value parsed;
            err = ParseData(type, data, parsed);
            return err != platform::kErrorSuccess ? err : key.SetValue(*value, parsed);
        }
    }
}

ErrorCode Delete(const KeyName& name, const std::optional<std::u16string>& value) {
    reg::Key key;
    if (value) {
        ErrorCode err = reg::Key::Open(name.root, name.path, reg::Access::Write, key);
        return err != platform::kErrorSuccess ? err : key.DeleteValue(*value);
    }
    // "Software\A\B" gives parent "Software\A" and leaf "B"; a path without a backslash deletes a
    // key directly under the root.
    const size_t slash = name.path.rfind(u'\\');
    const std::u16string parent = slash == std::u16string::npos ? u"" : name.path.substr(0, slash);
    const std::u16string leaf = name.path.substr(slash == std::u16string::npos ? 0 : slash + 1);
    ErrorCode err = reg::Key::Open(name.root, parent, reg::Access::Write, key);
    return err != platform::kErrorSuccess ? err : key.DeleteTree(leaf);
}

}  // namespace

int main(int argc, char** argv) {
    // The program name is dropped, so args[0] is the command and args[1] the key.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "/?")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() < 2)
        return Usage();
    const std::string& command = args[0];
    std::optional<std::u16string> value;
    reg::ValueType type = reg::ValueType::String;
    std::string data;
    // Options follow the key in option/operand pairs; a trailing option without an operand is a
    // usage error, and a repeated option keeps its last operand.
    for (size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return Usage();
        const std::string& option = args[i];
        const std::string& operand = args[i + 1];
        if (option == "/v") {
            value = platform::Utf8ToUtf16(operand);
        } else if (option == "/t") {
            bool known = false;
            for (const auto& t : kTypeNames) {
                if (operand == t.name) {
                    type = t.type;
                    known = true;
                }
            }
            if (!known)
                return Usage();
        } else if (option == "/d") {
            data = operand;
        } else {
            return Usage();
        }
    }
    // Declared before the key is parsed so the attachment outlives every command below.
    UsersAttachment attachment;
    KeyName name;
    ErrorCode err = ParseKey(args[1], name, attachment);
    if (err == platform::kErrorSuccess) {
        // The command name is checked only after the key parses, so an unknown command with a bad
        // key reports the key error instead of usage.
        if (command == "query")
            err = Query(name, args[1], value);
        else if (command == "add")
            err = Add(name, value, type, data);
        else if (command == "delete")
            err = Delete(name, value);
        else
            return Usage();
    }
    return err == platform::kErrorSuccess ? 0 : Fail(err);
}
