// The placeholder programs the library uses when a scene has no geometry of its own, called
// through their modules as the launch will call them.
#include "loaded_module.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>

namespace qr7test {
namespace {

using qr7cpu::float3;
using qr7cpu::RayState;

// Calls the two placeholder entry points directly on a hand-filled RayState and reads the results
// back from that same state, with no launch involved. The closest-hit test checks which fields
// change and which stay. The intersection test sends a table of rays at a box spanning 0 to 0.1 on
// each axis and checks the reported distance, hit kind and normal. The entry face wins unless it
// lies outside the ray's range, in which case the exit face is reported.
TEST(PlaceholderClosestHit, MarksTheRayAsHitAndNothingElse) {
    const std::shared_ptr<Module> module = loadImageFile(QR7_DUMMY_CHIT_IMAGE);
    RayState state = rayState();
    // Slot 0 starts at 0 so that the 1 written by the program is a visible change, and the other
    // slots hold distinct values so that an overwrite or a swap would show.
    const unsigned payload[4] = {0, 11, 22, 33};
    std::copy(std::begin(payload), std::end(payload), state.payload);
    const RayState before = state;
    callEntry(*module, "__closesthit__dummy", state);
    EXPECT_EQ(state.payload[0], 1u);
    EXPECT_TRUE(std::equal(payload + 1, std::end(payload), state.payload + 1));
    EXPECT_EQ(state.control, before.control);
    EXPECT_EQ(state.rayTmax, before.rayTmax);
}

// The distance t is in multiples of the direction vector, not in units of length, and the normal
// points out of the box.
struct Hit {
    float t;
    float3 normal;
};

struct BoxCase {
    const char* what;
    float3 origin;
    float3 direction;
    float tmin;
    float tmax;
    std::optional<Hit> hit;
};

TEST(PlaceholderIntersection, IntersectsTheBoxFromTheOriginTo0Point1) {
    const std::shared_ptr<Module> module = loadImageFile(QR7_DUMMY_ISEC_IMAGE);
    // With direction (0, 2, 0), y goes from -1 to 0 at t = 0.5. With tmin 1.02 the entry at t =
    // 1.0 is too early, so the exit at 1.1 is the hit, with the normal of the far face.
    const BoxCase cases[] = {
        {"from below z", {0.05f, 0.05f, -1.0f}, {0, 0, 1}, 0.0f, 100.0f, Hit{1.0f, {0, 0, -1}}},
        {"from beyond x", {1.0f, 0.05f, 0.05f}, {-1, 0, 0}, 0.0f, 100.0f, Hit{0.9f, {1, 0, 0}}},
        {"a direction of length 2", {0.05f, -1.0f, 0.05f}, {0, 2, 0}, 0.0f, 100.0f, Hit{0.5f, {0, -1, 0}}},
        {"oblique", {-0.1f, 0.0f, 0.05f}, {1, 0.5f, 0}, 0.0f, 100.0f, Hit{0.1f, {-1, 0, 0}}},
        {"from inside", {0.05f, 0.05f, 0.05f}, {0, 0, 1}, 0.0f, 100.0f, Hit{0.05f, {0, 0, 1}}},
        {"tmin past the entry", {0.05f, 0.05f, -1.0f}, {0, 0, 1}, 1.02f, 100.0f, Hit{1.1f, {0, 0, 1}}},
        {"beside the box", {0.5f, 0.5f, -1.0f}, {0, 0, 1}, 0.0f, 100.0f, std::nullopt},
        {"pointing away", {0.05f, 0.05f, -1.0f}, {0, 0, -1}, 0.0f, 100.0f, std::nullopt},
        {"tmax before the box", {0.05f, 0.05f, -1.0f}, {0, 0, 1}, 0.0f, 0.5f, std::nullopt},
        {"tmin past the box", {0.05f, 0.05f, -1.0f}, {0, 0, 1}, 2.0f, 100.0f, std::nullopt},
        {"grazing a face plane", {0.0f, 0.05f, -1.0f}, {0, 0, 1}, 0.0f, 100.0f, std::nullopt},
        {"no direction", {0.05f, 0.05f, 0.05f}, {0, 0, 0}, 0.0f, 100.0f, std::nullopt},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.what);
        RayState state = rayState();
        state.objectRayOrigin = c.origin;
        state.objectRayDirection = c.direction;
        state.rayTmin = c.tmin;
        state.rayTmax = c.tmax;
        callEntry(*module, "__intersection__dummy", state);
        ASSERT_EQ(bool(state.control & qr7cpu::kRayHitReported), c.hit.has_value());
        if (!c.hit) {
            // A miss must leave tmax exactly as it was, because a hit reports its distance through
            // that field.
            EXPECT_EQ(state.rayTmax, c.tmax);
            continue;
        }
        EXPECT_NEAR(state.rayTmax, c.hit->t, 1e-6f);
        EXPECT_EQ(state.hitKind, 0u);
        // Attributes are stored as raw 32-bit words, so the float is recovered from its bits and
        // not by conversion. Exact comparison works because the expected components are 0, 1 or
        // -1.
        EXPECT_EQ(std::bit_cast<float>(state.attributes[0]), c.hit->normal.x);
        EXPECT_EQ(std::bit_cast<float>(state.attributes[1]), c.hit->normal.y);
        EXPECT_EQ(std::bit_cast<float>(state.attributes[2]), c.hit->normal.z);
    }
}

}  // namespace
}  // namespace qr7test
