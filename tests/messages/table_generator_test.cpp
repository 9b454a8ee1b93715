// The build's generator of the message table and the id names: names come out as constants of
// their ids, and a table whose names could not serve as one constant each fails the build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "messages/message_ids.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

class TableGeneratorTest : public ::testing::Test {
  protected:
    // Runs the generator on `table`; true when it succeeded.
    bool Generate(const std::string& table) {
        stwtest::WriteFileBytes(root_ / "messages.txt", table);
        const std::string command =
            std::string(STWK_TABLE_GENERATOR) + " " + (root_ / "messages.txt").string() + " " +
            (root_ / "table.inc").string() + " " + (root_ / "ids.h").string() + " 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }

    stwtest::TempRoot root_;
};

TEST_F(TableGeneratorTest, ANamedIdBecomesAConstantAndAnUnnamedOneDoesNot) {
    ASSERT_TRUE(
        Generate("0xE1010100 kLoadFailed \"Unable to load file [%1!s!].\"\n"
                 "0xE1010101 \"Unnamed.\"\n"
                 "0x61010103 kNoText\n"));
    const std::string ids = stwtest::ReadFileBytes(root_ / "ids.h");
    EXPECT_NE(ids.find("kLoadFailed = 0xE1010100u;"), std::string::npos) << ids;
    EXPECT_NE(ids.find("kNoText = 0x61010103u;"), std::string::npos) << ids;
    EXPECT_EQ(ids.find("0xE1010101"), std::string::npos) << ids;
    const std::string table = stwtest::ReadFileBytes(root_ / "table.inc");
    EXPECT_NE(table.find("{0xE1010100u, u\"Unable to load file [%1!s!].\\r\\n\"}"),
              std::string::npos)
        << table;
}

TEST_F(TableGeneratorTest, ATableWhoseNamesCannotServeFailsTheBuild) {
    EXPECT_FALSE(Generate("0xE1010100 kSame \"One.\"\n0xE1010101 kSame \"Two.\"\n"))
        << "one name for two ids";
    EXPECT_FALSE(Generate("0xE1010100 kbad \"One.\"\n")) << "not a constant's name";
    EXPECT_FALSE(Generate("0xE1010100 kOne-Two \"One.\"\n")) << "not an identifier";
}

// The names code uses are those of the table the build read.
TEST(GeneratedIdsTest, NamesCarryTheTablesIds) {
    EXPECT_EQ(stelltext::msg::kCaptionError, 0xE1040401u);
    EXPECT_EQ(stelltext::msg::kFallbackFolderNote, 0xE1090901u);
    EXPECT_EQ(stelltext::msg::kBrandedNameId, 0x610C0D07u);
}

}  // namespace
