// The tagged-handle table behind every OptiX object handle.
#include "common/handle_table.h"

#include <gtest/gtest.h>

#include <memory>

namespace qr7cpu::optix {
namespace {

// Removing an object frees its slot for the next insert, but the new handle must differ so that
// the old one stays dead. The low 32 bits of a handle are the slot index, and the generation sits
// above them.
TEST(OptixHandleTable, AReusedSlotGetsANewGeneration) {
    HandleTable<int> table(HandleKind::DeviceContext);
    const uint64_t first = table.insert(std::make_shared<int>(1));
    ASSERT_NE(table.remove(first), nullptr);
    const uint64_t second = table.insert(std::make_shared<int>(2));
    EXPECT_EQ(uint32_t(second), uint32_t(first)) << "the freed slot is reused";
    EXPECT_NE(second, first);
    EXPECT_EQ(table.find(first), nullptr);
    EXPECT_EQ(*table.find(second), 2);
    // A stale handle must not remove the object that now occupies its slot.
    EXPECT_EQ(table.remove(first), nullptr);
}

TEST(OptixHandleTable, ASlotIsRetiredBeforeItsGenerationWrapsAround) {
    HandleTable<int> table(HandleKind::DeviceContext);
    const auto object = std::make_shared<int>(0);
    const uint64_t firstHandle = table.insert(object);
    uint64_t handle = firstHandle;
    uint32_t handedOut = 0;
    // Cycle slot 0 through its generations; each handle must be later than the one before.
    while (uint32_t(handle) == 0) {
        ++handedOut;
        // Bounds the loop, which otherwise ends only when an insert lands in another slot.
        ASSERT_LT(handedOut, 1u << 24) << "slot 0 was handed out too often";
        table.remove(handle);
        const uint64_t next = table.insert(object);
        // The order matters only within slot 0; the move to a new slot passes through the first
        // condition.
        ASSERT_TRUE(uint32_t(next) != 0 || next > handle) << "a handle of slot 0 came back";
        handle = next;
    }
    // 24 generation bits with one value left out give 16777215 handles before the slot is given
    // up.
    EXPECT_EQ(handedOut, (1u << 24) - 1) << "every generation is used once";
    EXPECT_EQ(table.find(firstHandle), nullptr);
}

TEST(OptixHandleTable, RetiredHandlesKeepTheirObject) {
    HandleTable<int> table(HandleKind::DeviceContext);
    const auto object = std::make_shared<int>(7);
    const uint64_t handle = table.insert(object);
    EXPECT_TRUE(table.retire(handle));
    EXPECT_FALSE(table.retire(handle));
    EXPECT_EQ(table.find(handle), nullptr);
    // One reference is the local `object`, the other is the table's, which retire leaves in place
    // although find no longer returns it.
    EXPECT_EQ(object.use_count(), 2) << "the table still holds it";
    EXPECT_NE(uint32_t(table.insert(std::make_shared<int>(8))), uint32_t(handle)) << "the slot is not reused";
}

}  // namespace
}  // namespace qr7cpu::optix
