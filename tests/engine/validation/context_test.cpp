// The status mapping and the freshness of an answer.
#include <gtest/gtest.h>

#include "engine/validation/message_ids.h"
#include "engine/validation/ocsp_client.h"
#include "engine/validation/revocation_status.h"
#include "engine/validation/validation_driver.h"
#include "tests/engine/validation/validation_fixture.h"

namespace engine_test {
namespace {

using namespace engine::result_flags;

// One row of the mapping table: the input code, the unknown-as-error switch, flags and reason,
// then the status fields, code and return value expected after ApplyResultPolicy and
// FillRevocationStatus.
struct MappingCase {
    uint32_t code;
    bool treat_unknown_as_error;
    uint32_t flags;
    uint32_t reason;
    uint32_t expected_error;
    uint32_t expected_reason;  // the block's reason starts at 99
    int expected_freshness;    // fHasFreshnessTime
    uint32_t expected_code;
    uint32_t expected_return;
};

class StatusMappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(StatusMappingTest, MapsAsTheTableSays) {
    const MappingCase& c = GetParam();
    RecordingLog log;
    TestHost host(log);
    engine::ValidationContext context;
    context.treat_unknown_as_error = c.treat_unknown_as_error;
    const engine::ValidationRun run(context, host);
    // The third field, 42, is the value expected in dwFreshnessTime whenever a row reports
    // freshness.
    engine::ValidationResult result{c.code, c.reason, 42, c.flags};
    // Each row runs twice. With cbSize 16 the freshness fields lie beyond the block, so they must
    // keep their sentinel.
    for (uint32_t size : {24u, 16u}) {
        CERT_REVOCATION_STATUS status{};
        status.cbSize = size;
        // 99 and 7 are sentinels: a field the mapping does not write keeps them, which lets the
        // table tell written fields from untouched ones.
        status.dwReason = 99;
        status.fHasFreshnessTime = 7;
        status.dwFreshnessTime = 7;
        engine::ValidationResult mapped = result;
        engine::ApplyResultPolicy(run, mapped);
        EXPECT_EQ(engine::FillRevocationStatus(mapped, &status) ? 1u : 0u, c.expected_return);
        EXPECT_EQ(status.dwError, c.expected_error);
        EXPECT_EQ(status.dwReason, c.expected_reason);
        EXPECT_EQ(mapped.code, c.expected_code);
        if (size >= 24) {
            EXPECT_EQ(status.fHasFreshnessTime, c.expected_freshness);
            EXPECT_EQ(status.dwFreshnessTime, c.expected_freshness ? 42u : 7u);
        } else {
            EXPECT_EQ(status.fHasFreshnessTime, 7);  // outside a 16-byte block
        }
    }
    EXPECT_EQ(log.Has(engine::msg::kUnknownAsError),
              c.code == engine::kResultUnknown && c.treat_unknown_as_error);
    EXPECT_EQ(log.Has(engine::msg::kUnexpectedCode), c.code > engine::kResultError);
}

constexpr uint32_t kNoCheck = CRYPT_E_NO_REVOCATION_CHECK;
constexpr uint32_t kRevoked = CRYPT_E_REVOKED;

// For example, code 1 with kUnknownToResponder stays 1 with kNoCheck when the switch is off. With
// the switch on, it becomes code 3 with kRevoked and reason 0. Code 9 passes through unchanged and
// is reported as kRevoked.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusMappingTest,
    ::testing::Values(MappingCase{0, false, 0, 0, 0, 99, 1, 0, 1},
                      MappingCase{1, false, kUnknownToResponder, 0, kNoCheck, 99, 0, 1, 0},
                      MappingCase{1, true, kNoResponder, 0, kNoCheck, 99, 0, 3, 0},
                      MappingCase{1, true, kUnknownToResponder, 0, kRevoked, 0, 0, 3, 0},
                      MappingCase{2, false, 0, 4, kRevoked, 4, 1, 2, 0},
                      MappingCase{2, false, 0, 7, kRevoked, 0, 1, 2, 0},  // removeFromCRL
                      MappingCase{2, false, 0, 8, kRevoked, 0, 1, 2, 0},
                      MappingCase{3, false, 0, 0, kRevoked, 0, 0, 3, 0},
                      MappingCase{9, false, 0, 0, kRevoked, 0, 0, 9, 0}));

TEST(FreshnessTest, ThisUpdateAheadOfTheClockIsFreshNotNegative) {
    // 1000005 lies five seconds past the clock of 1000000, so freshness is clamped to 0. 999000
    // lies 1000 seconds behind it.
    ASN1_GENERALIZEDTIME* ahead = ASN1_GENERALIZEDTIME_set(nullptr, 1000005);
    ASN1_GENERALIZEDTIME* behind = ASN1_GENERALIZEDTIME_set(nullptr, 999000);
    EXPECT_EQ(engine::FreshnessSeconds(ahead, 1000000), 0u);
    EXPECT_EQ(engine::FreshnessSeconds(behind, 1000000), 1000u);
    ASN1_GENERALIZEDTIME_free(ahead);
    ASN1_GENERALIZEDTIME_free(behind);
}

}  // namespace
}  // namespace engine_test
