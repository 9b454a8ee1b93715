#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/settings/settings.h"
#include "console/libstellcon/stellcon.h"
#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace stellcon_test {

// The answers of one run of the driver, by function name (the last call of a name wins).
using Answers = std::map<std::string, std::string>;

// Runs the driver over a library in a process of its own, as `as` (root when none), with
// `environment` (NAME=value) added. sudo's or pkexec's naming of a user who started the tests does
// not reach it.
inline Answers DriveLibrary(const std::string& library, const std::vector<std::string>& calls,
                            const std::optional<stwtest::TestUser>& as = std::nullopt,
                            const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv{"env", "-u", "SUDO_UID", "-u", "PKEXEC_UID"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), {STELLCON_DRIVER, library});
    argv.insert(argv.end(), calls.begin(), calls.end());
    std::optional<stwtest::RunAs> run_as;
    if (as)
        run_as = as->as();
    const stwtest::CommandResult result = stwtest::RunCommand(argv, run_as);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    Answers answers;
    size_t start = 0;
    while (start < result.out.size()) {
        size_t end = result.out.find('\n', start);
        const std::string line = result.out.substr(start, end - start);
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            answers[line.substr(0, equals)] = line.substr(equals + 1);
        start = end == std::string::npos ? result.out.size() : end + 1;
    }
    return answers;
}

inline Answers Drive(const std::vector<std::string>& calls,
                     const std::optional<stwtest::TestUser>& as = std::nullopt,
                     const std::vector<std::string>& environment = {}) {
    return DriveLibrary(STELLCON_LIBRARY, calls, as, environment);
}

// A string getter's value by its two calls, as the console reads it; nullopt for no value.
inline std::optional<std::u16string> ReadText(int32_t (*getter)(char16_t*)) {
    const int32_t length = getter(nullptr);
    if (length <= 0)
        return std::nullopt;
    std::u16string buffer(static_cast<size_t>(length), u'\0');
    getter(buffer.data());
    return std::u16string(platform::UpToNul(buffer));
}

// The records an enumeration hands over, copied during the callback as the console copies them.
struct Record {
    std::u16string store, display, public_key, issuer, serial;
    bool operator==(const Record&) const = default;
};

inline std::u16string FieldText(const StellconText& field) {
    return field.length <= 0 ? std::u16string()
                             : std::u16string(field.text, static_cast<size_t>(field.length) - 1);
}

inline Record FromRecord(const StellconCertRecord& record) {
    return Record{FieldText(record.certStore), FieldText(record.displayName),
                  FieldText(record.subjectPublicKey), FieldText(record.issuerName),
                  FieldText(record.serialNumber)};
}

inline Record FromIdentity(const CertIdentity& identity) {
    return Record{identity.store_name, identity.display_name, identity.public_key, identity.issuer,
                  identity.serial};
}

// Collects the records of an enumeration that takes only a callback.
inline std::vector<Record>& Collected() {
    static std::vector<Record> records;
    return records;
}

inline int32_t Collect(const StellconCertRecord* record) {
    Collected().push_back(FromRecord(*record));
    return -1;
}

inline std::vector<Record> CollectRecords(int32_t (*enumerate)(StellconCertCallback),
                                          int32_t* result = nullptr) {
    Collected().clear();
    const int32_t answer = enumerate(Collect);
    if (result != nullptr)
        *result = answer;
    return Collected();
}

inline std::string Utf8(const std::u16string& text) {
    return platform::Utf16ToUtf8(text);
}

}  // namespace stellcon_test
