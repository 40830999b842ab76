#include "delta/PatchFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Tables come back as they were written; damaged ones are refused.
TEST(PatchFormatTest, TableRoundTripAndDamage) {
    std::vector<PatchRegion> regions(4);
    regions[0] = {10, 100, 6, 3};
    regions[1] = {120, 0, 6, -1};
    regions[2] = {130, 50, 9, 0};  // an origin before the previous one
    regions[3] = {180, 20, 1, 7};
    const std::string table = PatchTable::encodeTarget(regions);
    std::vector<PatchRegion> decoded;
    ASSERT_TRUE(PatchTable::decodeTarget(table, 200, 8, decoded));
    ASSERT_EQ(regions.size(), decoded.size());
    for (size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i].formOffset, decoded[i].formOffset) << i;
        EXPECT_EQ(regions[i].length, decoded[i].length) << i;
        EXPECT_EQ(regions[i].level, decoded[i].level) << i;
        EXPECT_EQ(regions[i].origin, decoded[i].origin) << i;
    }
    struct Case {
        const char* what;
        std::string table;
        uint64_t formSize;
        size_t sourceCount;
    };
    std::string badLevel = table;
    badLevel[badLevel.size() - 8] = 0;  // the first level
    const Case cases[] = {
        {"form too small", table, 199, 8},
        {"origin out of range", table, 200, 7},
        {"cut short", table.substr(0, table.size() - 1), 200, 8},
        {"left over", table + '\0', 200, 8},
        {"level 0", badLevel, 200, 8},
    };
    for (const Case& c : cases) EXPECT_FALSE(PatchTable::decodeTarget(c.table, c.formSize, c.sourceCount, decoded)) << c.what;
}

// A table's count is held to the cap on regions, and to what its bytes can
// hold, whatever it claims.
TEST(PatchFormatTest, ATableCountIsHeldToTheCap) {
    auto count = [](uint64_t value) {
        std::string out;
        while (value >= 0x80) {
            out.push_back(static_cast<char>((value & 0x7f) | 0x80));
            value >>= 7;
        }
        out.push_back(static_cast<char>(value));
        return out;
    };
    // Regions of no length at no gap, level 6, deflated: each four bytes.
    auto table = [&](uint64_t claimed, uint64_t listed) {
        return count(claimed) + std::string(listed * 2, '\0') + std::string(listed, '\6') + std::string(listed, '\0');
    };
    std::vector<PatchRegion> regions;
    EXPECT_TRUE(PatchTable::decodeTarget(table(1000, 1000), 0, 0, regions));
    EXPECT_EQ(1000u, regions.size());
    const uint64_t over = PatchTable::kMaxRegions + 1;
    EXPECT_FALSE(PatchTable::decodeTarget(table(over, over), 0, 0, regions));
    EXPECT_FALSE(PatchTable::decodeTarget(table(1ull << 27, 1000), 0, 0, regions));
    EXPECT_FALSE(PatchTable::decodeTarget(table(1001, 1000), 0, 0, regions));
}
