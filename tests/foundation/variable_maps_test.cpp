/*
 * Checks how toVariableMap turns parallel arrays of names and packed values into a map: entry i
 * takes the i-th group of components, so a float3 map reads three floats per name. The cases cover
 * repeated names, a zero count with null arrays, misaligned values and names differing in case.
 */
#include "foundation/variable_maps.h"

#include <gtest/gtest.h>

namespace quillray {
namespace {

TEST(VariableMapsTest, FirstOccurrenceOfANameWins) {
    const char* names[] = {"bg_color", "ambient_color", "bg_color"};
    const float values[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const auto map = toVariableMap<qr7cpu::float3>(names, values, 3);
    // The third name repeats the first, so its values 7, 8, 9 are dropped.
    ASSERT_EQ(2u, map.size());
    EXPECT_EQ(1.0f, map.at("bg_color").x);
    EXPECT_EQ(3.0f, map.at("bg_color").z);
    EXPECT_EQ(4.0f, map.at("ambient_color").x);
}

TEST(VariableMapsTest, CountZeroReadsNoArray) {
    EXPECT_TRUE(toVariableMap<int32_t>(nullptr, nullptr, 0).empty());
    EXPECT_TRUE(toVariableMap<qr7cpu::int2>(nullptr, nullptr, 0).empty());
}

TEST(VariableMapsTest, ValuesNeedNoAlignmentOfTheirType) {
    // Pairs of 32-bit integers starting at a 4-byte (not 8-byte) boundary.
    alignas(8) int32_t storage[5] = {0, 2, 6, -1, 7};
    const char* names[] = {"path_seg_range", "other"};
    // Starting one integer in puts the pairs at (2, 6) and (-1, 7), which a read through an
    // aligned int2 pointer could not do portably.
    const auto map = toVariableMap<qr7cpu::int2>(names, storage + 1, 2);
    EXPECT_EQ(2, map.at("path_seg_range").x);
    EXPECT_EQ(6, map.at("path_seg_range").y);
    EXPECT_EQ(-1, map.at("other").x);
}

TEST(VariableMapsTest, NamesAreMatchedExactly) {
    const char* names[] = {"Scene_Epsilon", "scene_epsilon"};
    const float values[] = {1.0f, 2.0f};
    const auto map = toVariableMap<float>(names, values, 2);
    EXPECT_EQ(2u, map.size());
    EXPECT_EQ(2.0f, map.at("scene_epsilon"));
}

}  // namespace
}  // namespace quillray
