#include <gtest/gtest.h>

#include <array>

#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "tests/platform/objects/stwobj_child.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ObjectScope;
using platform::SharedMemory;

constexpr char16_t kName[] = u"TALLOWMERE_STELLWICK_DLL_SHARED_DATA";

TEST(SharedMemory, CountsOfManyProcessesAddUp) {
    stwtest::TempRoot root;
    platform::ErrorCode error = 0;
    auto memory = SharedMemory::Create(kName, 4, ObjectScope::Service, &error);
    ASSERT_TRUE(memory) << error;
    EXPECT_EQ(error, platform::kErrorSuccess);
    std::vector<stwtest::ChildProcess> adders(8);
    for (auto& adder : adders) {
        ASSERT_TRUE(adder.Start(
            {stwtest::StwobjPath(), "add", "TALLOWMERE_STELLWICK_DLL_SHARED_DATA", "0", "1"}));
    }
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(memory->AddU32(0, 1).has_value());
    for (auto& adder : adders)
        EXPECT_EQ(adder.Wait(std::chrono::seconds(10)), 0) << adder.output();
    EXPECT_EQ(memory->AddU32(0, -1), 57u);
}

TEST(SharedMemory, AnExistingBlockKeepsItsSizeAndContent) {
    stwtest::TempRoot root;
    platform::ErrorCode error = 0;
    auto memory = SharedMemory::Create(kName, 16, ObjectScope::Service, &error);
    ASSERT_TRUE(memory);
    const std::array<uint8_t, 3> bytes{1, 2, 3};
    ASSERT_TRUE(memory->Write(13, bytes));
    EXPECT_FALSE(memory->Write(14, bytes)) << "past the end";
    auto again = SharedMemory::Create(kName, 4, ObjectScope::Service, &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(error, platform::kErrorAlreadyExists);
    EXPECT_EQ(again->size(), 16u);
    std::array<uint8_t, 4> read{};
    ASSERT_TRUE(again->Read(12, read));
    EXPECT_EQ(read, (std::array<uint8_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(SharedMemory::Create(kName, 0, ObjectScope::Service, &error), nullptr);
    EXPECT_EQ(error, platform::kErrorInvalidParameter);
}

}  // namespace
