/*
 * Reads and writes the double's text formats. A fixture is parsed line by line into settings plus
 * fixture-only entries: forced results, tabs, stores and certificates. The state file holds the
 * held scope, the working copy and each stored scope. Both formats share one settings-line
 * grammar, so FormatSettings writes exactly the kinds ParseSettingsLine reads back. Every line
 * starts with a kind word, texts are escaped to stay on one line, and certificate records are five
 * fields joined by bars.
 */
#include <array>
#include <charconv>

#include "platform/text.h"
#include "tests/console/double/stellcon_double.h"

namespace stellcon_double {
namespace {

constexpr std::string_view kHeld = "held";
constexpr std::string_view kWorkingSection = "[working]";
constexpr std::string_view kStoredSection = "[stored ";

// Splits off the first word of `line`: the text up to the first space, and the rest after it.
std::string_view TakeWord(std::string_view& line) {
    const size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    return word;
}

// The whole text must be a decimal integer with an optional minus. "", "12x" or an out-of-range
// number give nothing.
std::optional<int32_t> Number(std::string_view text) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Each entry takes one line: line breaks and backslashes in texts are escaped.
std::string Escaped(std::u16string_view text) {
    std::string out;
    for (char c : platform::Utf16ToUtf8(text)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Reverses Escaped: \n and \r become line breaks, and any other escaped character is kept without
// its backslash, so two backslashes give one. A lone trailing backslash is kept as is.
std::u16string Unescaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += text[i];
        }
    }
    return platform::Utf8ToUtf16(out);
}

// Writes store, display name, public key, issuer and serial in that order, joined by bars.
std::string Record(const CertIdentity& cert) {
    return Escaped(cert.store_name) + "|" + Escaped(cert.display_name) + "|" +
           Escaped(cert.public_key) + "|" + Escaped(cert.issuer) + "|" + Escaped(cert.serial);
}

// One settings entry; false when the line is no settings entry.
bool ParseSettingsLine(std::string_view kind, std::string_view line, ScopeSettings& settings) {
    const auto text = [](std::string_view field) { return Unescaped(field); };
    if (kind == "value") {
        const std::string_view name = TakeWord(line);
        // A bad number or an empty name is dropped, yet the line still counts as a settings entry.
        // So it is never tried as a fixture kind.
        if (const auto number = Number(line); number && !name.empty())
            settings.values[std::string(name)] = *number;
    } else if (kind == "text") {
        const std::string_view name = TakeWord(line);
        settings.texts[std::string(name)] = text(line);
    } else if (kind == "trusted") {
        settings.trusted.push_back(ParseRecord(line));
    } else if (kind == "signing") {
        settings.signing = ParseRecord(line);
    } else if (kind == "mapping") {
        // The line reads "mapping url record". URLs for the same issuer collect in file order,
        // which becomes their rank order.
        const std::u16string url = text(TakeWord(line));
        const CertIdentity issuer = ParseRecord(line);
        if (IssuerMapping* mapping = settings.FindMapping(issuer))
            mapping->urls.push_back(url);
        else
            settings.mappings.push_back(IssuerMapping{issuer, {url}});
    } else if (kind == "crl") {
        // The line reads "crl period url". The URL is the rest of the line, and an entry with a
        // bad period is dropped.
        if (const auto period = Number(TakeWord(line)))
            settings.crl_updates[text(line)] = *period;
    } else {
        return false;
    }
    return true;
}

void ParseLine(std::string_view line, Fixture& fixture) {
    // CRLF line ends are accepted, and blank lines and lines starting with # are skipped.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
        return;
    const std::string_view kind = TakeWord(line);
    if (ParseSettingsLine(kind, line, fixture.settings))
        return;
    // Result and tab lines need both a name and a number, and malformed ones are ignored. Names
    // are taken without unescaping.
    if (kind == "result" || kind == "tab") {
        const std::string_view name = TakeWord(line);
        const auto number = Number(line);
        if (name.empty() || !number)
            return;
        if (kind == "result")
            fixture.results[std::string(name)] = *number;
        else
            fixture.tabs[platform::Utf8ToUtf16(name)] = *number;
    } else if (kind == "store") {
        fixture.stores.push_back(platform::Utf8ToUtf16(line));
    } else if (kind == "cert") {
        fixture.certs.push_back(ParseRecord(line));
    } else if (kind == "pkcert") {
        fixture.key_certs.push_back(ParseRecord(line));
    }
}

void FormatSettings(const ScopeSettings& settings, std::string& out) {
    for (const auto& [name, value] : settings.values)
        out += "value " + name + " " + std::to_string(value) + "\n";
    for (const auto& [name, text] : settings.texts)
        out += "text " + name + " " + Escaped(text) + "\n";
    for (const CertIdentity& cert : settings.trusted)
        out += "trusted " + Record(cert) + "\n";
    if (settings.signing)
        out += "signing " + Record(*settings.signing) + "\n";
    for (const IssuerMapping& mapping : settings.mappings) {
        // One line per URL in rank order, so parsing rebuilds the same order.
        for (const std::u16string& url : mapping.urls)
            out += "mapping " + Escaped(url) + " " + Record(mapping.issuer) + "\n";
    }
    for (const auto& [url, period] : settings.crl_updates)
        out += "crl " + std::to_string(period) + " " + Escaped(url) + "\n";
}

}  // namespace

IssuerMapping* ScopeSettings::FindMapping(const CertIdentity& issuer) {
    for (IssuerMapping& mapping : mappings) {
        if (CompareCertIdentity(mapping.issuer, issuer) == 0)
            return &mapping;
    }
    return nullptr;
}

int32_t ScopeSettings::Value(std::string_view getter) const {
    auto found = values.find(getter);
    return found == values.end() ? 0 : found->second;
}

std::u16string ScopeSettings::Text(std::string_view getter) const {
    auto found = texts.find(getter);
    return found == texts.end() ? std::u16string() : found->second;
}

// The working copy and all three scopes start equal to the fixture's settings, and nothing is
// held.
State State::From(Fixture fixture) {
    State state;
    state.working = fixture.settings;
    for (const char* scope : {kCurrentUserScope, kDefaultScope, kSystemUserScope})
        state.stored[scope] = fixture.settings;
    state.fixture = std::move(fixture);
    return state;
}

// Reads up to five bar-separated fields. Missing trailing fields stay empty, and anything after
// the fifth is dropped.
CertIdentity ParseRecord(std::string_view text) {
    std::array<std::u16string, 5> fields;
    for (std::u16string& field : fields) {
        const size_t bar = text.find('|');
        field = Unescaped(text.substr(0, bar));
        text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
    }
    return CertIdentity{fields[0], fields[1], fields[2], fields[3], fields[4]};
}

Fixture ParseFixture(std::string_view text) {
    Fixture fixture;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        ParseLine(text.substr(0, end), fixture);
        // A last line without a newline is still parsed.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return fixture;
}

std::string FormatState(const State& state) {
    std::string out;
    // The held line comes first, then [working], then one "[stored name]" section per scope.
    if (state.held)
        out += std::string(kHeld) + " " + *state.held + "\n";
    out += std::string(kWorkingSection) + "\n";
    FormatSettings(state.working, out);
    for (const auto& [scope, settings] : state.stored) {
        out += std::string(kStoredSection) + scope + "]\n";
        FormatSettings(settings, out);
    }
    return out;
}

State ParseState(std::string_view text) {
    State state;
    // Settings lines before any section header are dropped. A held line is read wherever it
    // appears.
    ScopeSettings* section = nullptr;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line == kWorkingSection) {
            section = &state.working;
        } else if (line.starts_with(kStoredSection) && line.ends_with(']')) {
            line.remove_prefix(kStoredSection.size());
            line.remove_suffix(1);
            // The text between "[stored " and "]" names the scope whose settings the following
            // lines fill.
            section = &state.stored[std::string(line)];
        } else {
            const std::string_view kind = TakeWord(line);
            if (kind == kHeld)
                state.held = std::string(line);
            else if (section != nullptr)
                ParseSettingsLine(kind, line, *section);
        }
    }
    return state;
}

void PrintTo(const State& state, std::ostream* out) {
    *out << "\n" << FormatState(state);
}

void PrintTo(const ScopeSettings& settings, std::ostream* out) {
    std::string text;
    FormatSettings(settings, text);
    *out << "\n" << text;
}

}  // namespace stellcon_double
