/*
 * Tests SharedMemory blocks made with Service scope under a TempRoot: atomic adds from several
 * processes at once, joining an existing block, and remaking a block after its last holder is
 * gone. Create reports kErrorSuccess when it makes a block and kErrorAlreadyExists when it joins
 * one; when it joins, the size asked for is ignored.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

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
    // Eight stwobj children are each asked to add 1 at offset 0 while this process adds 50 itself,
    // so the total is 58.
    std::vector<stwtest::ChildProcess> adders(8);
    for (auto& adder : adders) {
        ASSERT_TRUE(adder.Start(
            {stwtest::StwobjPath(), "add", "TALLOWMERE_STELLWICK_DLL_SHARED_DATA", "0", "1"}));
    }
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(memory->AddU32(0, 1).has_value());
    for (auto& adder : adders)
        EXPECT_EQ(adder.Wait(std::chrono::seconds(10)), 0) << adder.output();
    // Adding -1 wraps to adding 0xFFFFFFFF, which takes 58 down to 57; the 57 shows AddU32 returns
    // the value after the add, and that no add was lost.
    EXPECT_EQ(memory->AddU32(0, -1), 57u);
}

TEST(SharedMemory, AnExistingBlockKeepsItsSizeAndContent) {
    stwtest::TempRoot root;
    platform::ErrorCode error = 0;
    auto memory = SharedMemory::Create(kName, 16, ObjectScope::Service, &error);
    ASSERT_TRUE(memory);
    const std::array<uint8_t, 3> bytes{1, 2, 3};
    // Three bytes at offset 13 end exactly at 16, the block's size; at offset 14 they would reach
    // 17, so that write is refused.
    ASSERT_TRUE(memory->Write(13, bytes));
    EXPECT_FALSE(memory->Write(14, bytes)) << "past the end";
    // Joining with size 4 keeps the existing 16 bytes and their content.
    auto again = SharedMemory::Create(kName, 4, ObjectScope::Service, &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(error, platform::kErrorAlreadyExists);
    EXPECT_EQ(again->size(), 16u);
    std::array<uint8_t, 4> read{};
    ASSERT_TRUE(again->Read(12, read));
    // Byte 12 was never written and reads as 0, followed by the 1, 2, 3 written at 13.
    EXPECT_EQ(read, (std::array<uint8_t, 4>{0, 1, 2, 3}));
    // Size 0 is refused with kErrorInvalidParameter even though a block of this name exists.
    EXPECT_EQ(SharedMemory::Create(kName, 0, ObjectScope::Service, &error), nullptr);
    EXPECT_EQ(error, platform::kErrorInvalidParameter);
}

// The file of a block that nobody holds any more is taken over by the next one, larger or
// smaller: none of the old bytes show through.
TEST(SharedMemory, ABlockMadeAfterTheLastHolderWentStartsZeroed) {
    stwtest::TempRoot root;
    // Sizes 8 and 40 are below and above the old 24, so both shrinking and growing the reused file
    // are covered.
    for (const size_t next_size : {size_t{8}, size_t{40}}) {
        platform::ErrorCode error = 0;
        {
            auto old = SharedMemory::Create(kName, 24, ObjectScope::Service, &error);
            ASSERT_TRUE(old);
            std::array<uint8_t, 24> filled{};
            filled.fill(0xAB);
            ASSERT_TRUE(old->Write(0, filled));
        }
        auto fresh = SharedMemory::Create(kName, next_size, ObjectScope::Service, &error);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(error, platform::kErrorSuccess) << "born again, not opened";
        EXPECT_EQ(fresh->size(), next_size);
        // The buffer starts as 0xFF, so any byte Read leaves untouched shows up as a mismatch
        // instead of passing for zero.
        std::vector<uint8_t> read(next_size, 0xFF);
        ASSERT_TRUE(fresh->Read(0, read));
        EXPECT_EQ(read, std::vector<uint8_t>(next_size, 0)) << next_size;
    }
}

}  // namespace
