// Turns messages.txt into the sorted C++ table that message_table.cpp includes, and the named
// ids into the header that code uses to name them. Runs at build time; any line it cannot read
// fails the build rather than leaving a text out.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An id is accepted only with this bit set and kReservedBit clear, and with its facility (bits 16
// to 27) between kFirstFacility and kLastFacility.
constexpr uint32_t kCustomerBit = 0x20000000;
constexpr uint32_t kReservedBit = 0x10000000;
constexpr uint32_t kFirstFacility = 0x101;
constexpr uint32_t kLastFacility = 0x10C;
// Hex digits after "0x"; ParseId wants exactly this many.
constexpr size_t kIdDigits = 8;

// One line of the source; entries are sorted by id before anything is written.
struct Entry {
    uint32_t id = 0;
    std::string name;                 // empty: code does not name this id
    std::optional<std::string> text;  // message compiler syntax, line breaks already resolved
};

bool Fail(const std::string& file, size_t line, const std::string& why) {
    std::cerr << file << ":" << line << ": " << why << "\n";
    return false;
}

// Accepts only "0x" and exactly eight upper-case hex digits, so "0x2105000A" parses but
// "0x2105000a" and "0x105000A" fail; shifting four bits per digit cannot overflow at eight digits.
std::optional<uint32_t> ParseId(const std::string& token) {
    if (token.size() != kIdDigits + 2 || token.compare(0, 2, "0x") != 0)
        return std::nullopt;
    uint32_t id = 0;
    for (size_t i = 2; i < token.size(); ++i) {
        const char c = token[i];
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        id = id << 4 | digit;
    }
    return id;
}

// A C++ name of the form kName: 'k', an upper-case letter, then letters and digits.
bool IsIdName(const std::string& token) {
    if (token.size() < 2 || token[0] != 'k' || token[1] < 'A' || token[1] > 'Z')
        return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// "\r\n" is the only escape; any other backslash is a typing error in the source.
std::optional<std::string> Unescape(const std::string& quoted) {
    std::string out;
    for (size_t i = 0; i < quoted.size(); ++i) {
        const char c = quoted[i];
        if (c == '\\') {
            // A backslash must start the four characters \r\n, and a lone one at the end fails the
            // compare; after i += 3, the loop's own step passes all four.
            if (quoted.compare(i, 4, "\\r\\n") != 0)
                return std::nullopt;
            out += "\r\n";
            i += 3;
        } else if (c < 0x20 || c > 0x7E) {
            return std::nullopt;
        } else {
            out += c;
        }
    }
    return out;
}

bool ReadSource(const std::string& path, std::vector<Entry>* entries) {
    std::ifstream in(path);
    if (!in)
        return Fail(path, 0, "cannot open");
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Blank lines and lines starting with "#" are skipped but still counted, so errors name
        // the right line.
        if (line.empty() || line[0] == '#')
            continue;
        const size_t space = line.find(' ');
        const auto id = ParseId(line.substr(0, space));
        if (!id)
            return Fail(path, number, "bad message id");
        // Example: 0x21050001 has the customer bit, no reserved bit and facility 0x105, so it
        // passes.
        const uint32_t facility = (*id >> 16) & 0xFFF;
        if ((*id & kCustomerBit) == 0 || (*id & kReservedBit) != 0 || facility < kFirstFacility ||
            facility > kLastFacility) {
            return Fail(path, number, "id outside the system's range");
        }
        Entry entry{*id, {}, std::nullopt};
        // After the id: an optional name, then an optional text.
        size_t text_start = space;
        // A name is there only when a blank and "k" follow the id; a text always starts with a
        // quote, so it cannot be taken for one.
        if (space != std::string::npos && line.compare(space, 2, " k") == 0) {
            // This is npos when the name ends the line, which also means there is no text.
            text_start = line.find(' ', space + 1);
            entry.name =
                line.substr(space + 1, text_start == std::string::npos ? std::string::npos
                                                                       : text_start - space - 1);
            if (!IsIdName(entry.name))
                return Fail(path, number, "a name is k, a capital, then letters or digits");
        }
        if (text_start != std::string::npos) {
            const size_t open = line.find('"', text_start);
            // The last quote on the line closes the text, so quotes inside it stay part of it and
            // are escaped later by CppLiteral.
            const size_t close = line.rfind('"');
            // close == open means there is only one quote; anything but blanks before the opening
            // quote is refused.
            if (open == std::string::npos || close == open ||
                line.find_first_not_of(' ', text_start) != open)
                return Fail(path, number, "text must stand between double quotes");
            if (close != line.size() - 1)
                return Fail(path, number, "trailing characters after the text");
            auto text = Unescape(line.substr(open + 1, close - open - 1));
            if (!text)
                return Fail(path, number, "only printable ASCII and \\r\\n may appear in a text");
            // The message compiler ends every text with a line break unless "%0" closes it.
            if (text->size() < 2 || text->compare(text->size() - 2, 2, "%0") != 0)
                *text += "\r\n";
            entry.text = std::move(*text);
        }
        entries->push_back(std::move(entry));
    }
    std::sort(entries->begin(), entries->end(),
              [](const Entry& a, const Entry& b) { return a.id < b.id; });
    for (size_t i = 1; i < entries->size(); ++i) {
        if ((*entries)[i].id == (*entries)[i - 1].id) {
            char id[16];
            std::snprintf(id, sizeof id, "0x%08X", (*entries)[i].id);
            return Fail(path, 0, std::string("duplicate id ") + id);
        }
    }
    std::vector<std::string> names;
    for (const Entry& entry : *entries) {
        if (!entry.name.empty())
            names.push_back(entry.name);
    }
    // Names must be unique too, since each becomes one constant in the header.
    std::sort(names.begin(), names.end());
    const auto twice = std::adjacent_find(names.begin(), names.end());
    if (twice != names.end())
        return Fail(path, 0, "duplicate name " + *twice);
    return true;
}

// Writes the text as a char16_t literal with CR, LF, quote and backslash escaped; texts are
// printable ASCII by now, so each char is one code unit.
std::string CppLiteral(const std::string& text) {
    std::string out = "u\"";
    for (const char c : text) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '?':  // keeps "??x" from reading as a trigraph in older modes
                out += "\\?";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// Binary mode writes the bytes unchanged; a file that did not open also leaves the stream failed,
// so flush reports both cases.
bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file.flush()) || Fail(path, 0, "cannot write");
}

// Entries come sorted, so constants appear in id order; ids without a name are left out, and the
// "u" suffix keeps each constant unsigned.
std::string IdHeader(const std::vector<Entry>& entries) {
    std::ostringstream out;
    out << "// Generated from messages.txt by table_generator; edit that file instead.\n"
        << "#pragma once\n\n#include <cstdint>\n\n"
        << "// The message ids that code names, with the names the table gives them.\n"
        << "namespace stelltext::msg {\n\n";
    for (const Entry& entry : entries) {
        if (entry.name.empty())
            continue;
        char id[16];
        std::snprintf(id, sizeof id, "0x%08Xu", entry.id);
        out << "inline constexpr uint32_t " << entry.name << " = " << id << ";\n";
    }
    out << "\n}  // namespace stelltext::msg\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 for wrong usage, 1 for an unreadable source or a failed write.
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " messages.txt table.inc message_ids.h\n";
        return 2;
    }
    std::vector<Entry> entries;
    if (!ReadSource(argv[1], &entries))
        return 1;
    std::ostringstream out;
    out << "// Generated from messages.txt by table_generator; edit that file instead.\n";
    // One row per id, such as {0x21050001u, u"Done\r\n"},; an id without text gets nullptr.
    for (const Entry& entry : entries) {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08Xu", entry.id);
        out << "{" << id << ", " << (entry.text ? CppLiteral(*entry.text) : "nullptr") << "},\n";
    }
    // The header is written only when the table was, since && stops at the first failure.
    return WriteFile(argv[2], out.str()) && WriteFile(argv[3], IdHeader(entries)) ? 0 : 1;
}
