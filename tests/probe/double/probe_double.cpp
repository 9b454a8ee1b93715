// The test double of libstellprobe.so, for tests of the tool's window: the same exports, each
// call appended as one line "Name(args)" to the file STELLPROBE_DOUBLE_LOG names, answers read
// from the fixture file STELLPROBE_DOUBLE_FIXTURE names (read at every call).
//
// Call log: texts as "..." (NULL for none), numbers in decimal, the answer buffer as "buffer",
// callbacks as "callback"; e.g. ValidateCertsA(NULL, -1, 0, buffer, "SYSTEM").
//
// Fixture, one entry a line (the last field takes the rest of the line):
//   result <Function> <number>   what the function returns (default 1, IsOnlyServer 0)
//   answer <text>                what ValidateCertsA writes ("\n" in it is a line feed)
//   store <name>                 a system store, in EnumSystemStores order
//   cert <store>|<displayName>|<subjectPublicKey>|<issuerName>|<serialNumber>
//                                a certificate of that store (EnumCertsInStoreA)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "probe/libstellprobe/stellprobe.h"

namespace {

struct Fixture {
    std::map<std::string, int32_t> results;
    std::string answer;
    std::vector<std::u16string> stores;
    std::vector<std::vector<std::u16string>> certs;
};

std::string ReadAll(const char* variable) {
    const char* path = std::getenv(variable);
    if (path == nullptr)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Fixture ReadFixture() {
    Fixture fixture;
    std::istringstream lines(ReadAll("STELLPROBE_DOUBLE_FIXTURE"));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string kind = line.substr(0, space);
        const std::string rest = line.substr(space + 1);
        if (kind == "result") {
            const size_t split = rest.find(' ');
            if (split != std::string::npos)
                fixture.results[rest.substr(0, split)] = std::atoi(rest.c_str() + split + 1);
        } else if (kind == "answer") {
            for (size_t i = 0; i < rest.size(); ++i) {
                if (rest.compare(i, 2, "\\n") == 0) {
                    fixture.answer += '\n';
                    ++i;
                } else {
                    fixture.answer += rest[i];
                }
            }
        } else if (kind == "store") {
            fixture.stores.push_back(platform::Utf8ToUtf16(rest));
        } else if (kind == "cert") {
            std::vector<std::u16string> fields;
            std::istringstream parts(rest);
            std::string field;
            while (std::getline(parts, field, '|'))
                fields.push_back(platform::Utf8ToUtf16(field));
            fields.resize(5);
            fixture.certs.push_back(fields);
        }
    }
    return fixture;
}

int32_t Result(const Fixture& fixture, const char* function, int32_t otherwise = 1) {
    const auto found = fixture.results.find(function);
    return found == fixture.results.end() ? otherwise : found->second;
}

std::string Quoted(const char* text) {
    if (text == nullptr)
        return "NULL";
    return std::string("\"") + text + "\"";
}

void Log(const std::string& call) {
    const char* path = std::getenv("STELLPROBE_DOUBLE_LOG");
    if (path == nullptr)
        return;
    std::ofstream(path, std::ios::app) << call << '\n';
}

StellprobeText Text(const std::u16string& text) {
    return StellprobeText{text.empty() ? nullptr : text.c_str(),
                          text.empty() ? 0 : static_cast<int32_t>(text.size() + 1)};
}

}  // namespace

int32_t RunRequestor(const char* commandLine) {
    Log("RunRequestor(" + Quoted(commandLine) + ")");
    return Result(ReadFixture(), "RunRequestor");
}

int32_t IsOnlyServer(void) {
    Log("IsOnlyServer()");
    return Result(ReadFixture(), "IsOnlyServer", 0);
}

int32_t EnumSystemStores(StellprobeStoreCallback callback) {
    Log(std::string("EnumSystemStores(") + (callback ? "callback" : "NULL") + ")");
    const Fixture fixture = ReadFixture();
    for (const std::u16string& store : fixture.stores) {
        if (callback == nullptr || callback(store.c_str(), Text(store).length) == 0)
            return 0;
    }
    return Result(fixture, "EnumSystemStores");
}

int32_t EnumCertsInStoreA(const char* certStore, StellprobeCertCallback callback) {
    Log("EnumCertsInStoreA(" + Quoted(certStore) + ", " + (callback ? "callback" : "NULL") + ")");
    const Fixture fixture = ReadFixture();
    const std::u16string store = certStore ? platform::Utf8ToUtf16(certStore) : u"";
    for (const auto& cert : fixture.certs) {
        if (cert[0] != store)
            continue;
        const StellprobeCertRecord record{Text(cert[0]), Text(cert[1]), Text(cert[2]),
                                          Text(cert[3]), Text(cert[4])};
        if (callback == nullptr || callback(&record) == 0)
            return 0;
    }
    return Result(fixture, "EnumCertsInStoreA");
}

int32_t AddCertToValidate(const char* spec) {
    Log("AddCertToValidate(" + Quoted(spec) + ")");
    return Result(ReadFixture(), "AddCertToValidate");
}

int32_t ValidateCertsA(const char* issuer, int32_t issuanceOrder, int32_t reserved, char* answer,
                       const char* user) {
    Log("ValidateCertsA(" + Quoted(issuer) + ", " + std::to_string(issuanceOrder) + ", " +
        std::to_string(reserved) + ", " + (answer ? "buffer" : "NULL") + ", " + Quoted(user) + ")");
    const Fixture fixture = ReadFixture();
    if (answer != nullptr) {
        const size_t length = std::min(fixture.answer.size(), size_t{STELLPROBE_ANSWER_SIZE - 1});
        std::memcpy(answer, fixture.answer.data(), length);
        answer[length] = '\0';
    }
    return Result(fixture, "ValidateCertsA");
}
