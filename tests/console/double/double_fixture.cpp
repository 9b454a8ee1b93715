#include <array>
#include <charconv>

#include "console/libstellcon/double/stellcon_double.h"
#include "platform/text.h"

namespace stellcon_double {
namespace {

// Splits off the first word of `line`: the text up to the first space, and the rest after it.
std::string_view TakeWord(std::string_view& line) {
    const size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    return word;
}

std::optional<int32_t> Number(std::string_view text) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

void ParseLine(std::string_view line, Fixture& fixture) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
        return;
    const std::string_view kind = TakeWord(line);
    if (kind == "result" || kind == "value" || kind == "tab") {
        const std::string_view name = TakeWord(line);
        const auto number = Number(line);
        if (name.empty() || !number)
            return;
        if (kind == "result")
            fixture.results[std::string(name)] = *number;
        else if (kind == "value")
            fixture.values[std::string(name)] = *number;
        else
            fixture.tabs[platform::Utf8ToUtf16(name)] = *number;
    } else if (kind == "text") {
        const std::string_view name = TakeWord(line);
        fixture.texts[std::string(name)] = platform::Utf8ToUtf16(line);
    } else if (kind == "store") {
        fixture.stores.push_back(platform::Utf8ToUtf16(line));
    } else if (kind == "cert") {
        fixture.certs.push_back(ParseRecord(line));
    } else if (kind == "pkcert") {
        fixture.key_certs.push_back(ParseRecord(line));
    } else if (kind == "trusted") {
        fixture.trusted.push_back(ParseRecord(line));
    } else if (kind == "signing") {
        fixture.signing = ParseRecord(line);
    } else if (kind == "mapping") {
        const std::u16string url = platform::Utf8ToUtf16(TakeWord(line));
        const CertIdentity issuer = ParseRecord(line);
        if (IssuerMapping* mapping = fixture.FindMapping(issuer))
            mapping->urls.push_back(url);
        else
            fixture.mappings.push_back(IssuerMapping{issuer, {url}});
    } else if (kind == "crl") {
        const auto period = Number(TakeWord(line));
        if (period)
            fixture.crl_updates[platform::Utf8ToUtf16(line)] = *period;
    }
}

}  // namespace

IssuerMapping* Fixture::FindMapping(const CertIdentity& issuer) {
    for (IssuerMapping& mapping : mappings) {
        if (CompareCertIdentity(mapping.issuer, issuer) == 0)
            return &mapping;
    }
    return nullptr;
}

CertIdentity ParseRecord(std::string_view text) {
    std::array<std::u16string, 5> fields;
    for (std::u16string& field : fields) {
        const size_t bar = text.find('|');
        field = platform::Utf8ToUtf16(text.substr(0, bar));
        text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
    }
    return CertIdentity{fields[0], fields[1], fields[2], fields[3], fields[4]};
}

Fixture ParseFixture(std::string_view text) {
    Fixture fixture;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        ParseLine(text.substr(0, end), fixture);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return fixture;
}

}  // namespace stellcon_double
