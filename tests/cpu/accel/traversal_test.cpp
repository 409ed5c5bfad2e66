// Tracing through built structures as the launch does: hit distances, barycentrics, facing,
// curve parameters and instance data against analytic values, the ray flags, and masks.
#include "accel_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace qr7test {
namespace {

// Absolute tolerance for distances, barycentrics and object-space coordinates that come out of
// float arithmetic. Values that should be passed through unchanged, such as the attribute bits,
// are compared exactly instead.
constexpr float kTolerance = 1e-4f;
constexpr float kCurveTolerance = 2e-3f;  // Embree's curve intersection iterates to about this

// The unit triangle in the z = 0 plane, counter-clockwise seen from +z.
TriangleInput unitTriangle() { return TriangleInput({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}); }

// The square [-1, 1]^2 in the z = 0 plane as two triangles, counter-clockwise seen from +z.
TriangleInput square() {
    // The two triangles share the diagonal from (-1, -1) to (1, 1), and the first one covers the
    // half where y <= x. The instance tests aim at object point (0.5, 0.25), which lies inside
    // that first half, so they can expect primitive 0 and fixed barycentrics. Reordering the
    // vertices or indices changes those expected values.
    return TriangleInput({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
}

// One ray against the unit triangle. For a case that should miss, t and hitKind are not compared,
// so those rows just hold 0.
struct TriangleCase {
    const char* name;
    float3 origin;
    float3 direction;
    unsigned rayFlags;
    bool hit;
    float t;
    unsigned hitKind;
};

TEST(Traversal, TriangleDistancesBarycentricsAndFacing) {
    Context context;
    TriangleInput triangle = unitTriangle();
    const Built built = build(context, triangle.input);
    ASSERT_EQ(built.result, OPTIX_SUCCESS) << context.log();

    // Every row but the last passes through (0.25, 0.5), which is why the loop can check the same
    // barycentrics for all hits. The distance is measured in lengths of the direction as given:
    // from z = 5 with direction -2 the plane is reached at t = 5 / 2 = 2.5. The last ray is
    // outside because 0.75 + 0.5 = 1.25 is more than 1.
    const TriangleCase cases[] = {
        {"front", {0.25f, 0.5f, 5}, {0, 0, -1}, 0, true, 5, OPTIX_HIT_KIND_TRIANGLE_FRONT_FACE},
        {"back", {0.25f, 0.5f, -3}, {0, 0, 1}, 0, true, 3, OPTIX_HIT_KIND_TRIANGLE_BACK_FACE},
        {"unnormalised direction", {0.25f, 0.5f, 5}, {0, 0, -2}, 0, true, 2.5f, OPTIX_HIT_KIND_TRIANGLE_FRONT_FACE},
        {"cull back, front seen", {0.25f, 0.5f, 5}, {0, 0, -1}, OPTIX_RAY_FLAG_CULL_BACK_FACING_TRIANGLES, true, 5,
         OPTIX_HIT_KIND_TRIANGLE_FRONT_FACE},
        {"cull back, back seen", {0.25f, 0.5f, -3}, {0, 0, 1}, OPTIX_RAY_FLAG_CULL_BACK_FACING_TRIANGLES, false, 0, 0},
        {"cull front, front seen", {0.25f, 0.5f, 5}, {0, 0, -1}, OPTIX_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES, false, 0,
         0},
        {"cull front, back seen", {0.25f, 0.5f, -3}, {0, 0, 1}, OPTIX_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES, true, 3,
         OPTIX_HIT_KIND_TRIANGLE_BACK_FACE},
        {"first hit", {0.25f, 0.5f, 5}, {0, 0, -1}, OPTIX_RAY_FLAG_TERMINATE_ON_FIRST_HIT, true, 5,
         OPTIX_HIT_KIND_TRIANGLE_FRONT_FACE},
        {"first hit, culled", {0.25f, 0.5f, 5}, {0, 0, -1},
         OPTIX_RAY_FLAG_TERMINATE_ON_FIRST_HIT | OPTIX_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES, false, 0, 0},
        {"outside", {0.75f, 0.5f, 5}, {0, 0, -1}, 0, false, 0, 0},
    };
    for (const TriangleCase& c : cases) {
        const Trace result = trace(built.handle, c.origin, c.direction, c.rayFlags);
        // This is a fatal check because the details below mean something only when the trace
        // agrees with the table about hitting.
        ASSERT_EQ(result.hit, c.hit) << c.name;
        if (!c.hit)
            continue;
        const TraceHit& hit = result.details;
        EXPECT_NEAR(hit.t, c.t, kTolerance) << c.name;
        EXPECT_EQ(hit.hitKind, c.hitKind) << c.name;
        EXPECT_EQ(hit.primitiveType, OPTIX_PRIMITIVE_TYPE_TRIANGLE) << c.name;
        // With the first vertex at the origin and the other two one unit along x and y, the
        // barycentrics are simply the x and y of the hit point.
        EXPECT_NEAR(hit.barycentrics.x, 0.25f, kTolerance) << c.name;
        EXPECT_NEAR(hit.barycentrics.y, 0.5f, kTolerance) << c.name;
        // The attributes are unsigned words that carry the bits of a float. They have to be the
        // very same value as the barycentrics, so the comparison is exact after the bit cast.
        EXPECT_EQ(std::bit_cast<float>(hit.attributes[0]), hit.barycentrics.x) << c.name;
        EXPECT_EQ(std::bit_cast<float>(hit.attributes[1]), hit.barycentrics.y) << c.name;
        // This structure is traced directly, with no instance level above it, and index and id are
        // then expected to be 0.
        EXPECT_EQ(hit.instanceIndex, 0u);
        EXPECT_EQ(hit.instanceId, 0u);
        EXPECT_EQ(hit.primitiveIndex, 0u);
    }
}

// Rays Embree cannot take (its checked builds abort on them) miss, as they would on a GPU.
TEST(Traversal, RaysWithNonFiniteComponentsMeetNothing) {
    Context context;
    TriangleInput triangle = square();
    const Built built = build(context, triangle.input);
    ASSERT_EQ(built.result, OPTIX_SUCCESS) << context.log();
    const float nan = std::nanf(""), inf = INFINITY;
    // Apart from the non-finite parts, these rays start above the square and head for its centre.
    const struct {
        const char* name;
        float3 origin;
        float3 direction;
    } cases[] = {
        {"NaN direction", {0, 0, 5}, {nan, nan, nan}},
        {"NaN origin", {nan, 0, 5}, {0, 0, -1}},
        {"infinite origin", {0, 0, inf}, {0, 0, -1}},
        {"infinite direction", {0, 0, 5}, {0, 0, -inf}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(trace(built.handle, c.origin, c.direction, 0).hit) << c.name;
    // A finite ray along the same path does hit, which shows that the misses above come from the
    // components and not from a structure that cannot be hit.
    EXPECT_TRUE(trace(built.handle, {0, 0, 5}, {0, 0, -1}, 0).hit);
}

TEST(Traversal, TrianglesWithoutIndicesAndWithAPrimitiveIndexOffset) {
    Context context;
    // With an empty index list, consecutive vertices form the triangles: the first three lie at z
    // = 0 and the next three at z = -1, one directly below the other.
    TriangleInput triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 0, -1}, {0, 1, -1}}, {});
    // The offset has to be set before the build. It is added to the reported index, so triangles 0
    // and 1 come back as 10 and 11.
    triangles.input.triangleArray.primitiveIndexOffset = 10;
    const Built built = build(context, triangles.input);
    ASSERT_EQ(built.result, OPTIX_SUCCESS) << context.log();
    const Trace fromAbove = trace(built.handle, {0.25f, 0.25f, 1}, {0, 0, -1});
    ASSERT_TRUE(fromAbove.hit);
    EXPECT_EQ(fromAbove.details.primitiveIndex, 10u);
    // Coming from below, the ray meets the second triangle first: from z = -2 to z = -1 is t = 1.
    // The two directions together show that each triangle carries its own index.
    const Trace fromBelow = trace(built.handle, {0.25f, 0.25f, -2}, {0, 0, 1});
    ASSERT_TRUE(fromBelow.hit);
    EXPECT_EQ(fromBelow.details.primitiveIndex, 11u);
    EXPECT_NEAR(fromBelow.details.t, 1.0f, kTolerance);
}

// Spheres on custom primitives, with the intersection a test supplies through the hook, as the
// launch will supply its intersection programs.
struct Sphere {
    float3 centre;
    float radius;
};

// Solves |o + t d|^2 = r^2, with o taken relative to the centre, as a t^2 + 2 b t + c = 0. Keeping
// a in the formula allows directions that are not unit length, which a scaled instance produces.
// The data pointer must lead to an array with one sphere for each primitive index in the
// structure. On false, the hit is left as it was.
bool intersectSphere(void* data, const CustomPrimitiveCandidate& candidate, CustomPrimitiveHit& hit) {
    const Sphere& sphere = static_cast<const Sphere*>(data)[candidate.primitiveIndex];
    const float3 o{candidate.objectOrigin.x - sphere.centre.x, candidate.objectOrigin.y - sphere.centre.y,
                   candidate.objectOrigin.z - sphere.centre.z};
    const float3 d = candidate.objectDirection;
    const float a = d.x * d.x + d.y * d.y + d.z * d.z;
    const float b = o.x * d.x + o.y * d.y + o.z * d.z;
    const float c = o.x * o.x + o.y * o.y + o.z * o.z - sphere.radius * sphere.radius;
    // With the factor 2 taken out of b, this is a quarter of the usual discriminant, and its sign
    // still tells whether the line meets the sphere.
    const float discriminant = b * b - a * c;
    if (discriminant < 0)
        return false;
    // This is the nearer root, where the ray enters. The far root is not tried, so a ray that
    // starts inside a sphere gets a negative t here.
    const float t = (-b - std::sqrt(discriminant)) / a;
    // The limits are compared with t directly. That works because the object-space direction keeps
    // its transformed length, so t means the same along the world ray.
    if (t < candidate.tmin || t > candidate.tmax)
        return false;
    // The tests look for the 7 again as the hit kind. The first attribute holds the primitive
    // index, so they can tell from the attributes alone which sphere was reported.
    hit = {t, 7, {candidate.primitiveIndex, candidate.instanceIndex, 0, 0, 0, 0}};
    return true;
}

// The box has to enclose the whole sphere, since traversal uses it to decide whether the
// intersector is called for a ray at all.
OptixAabb boxOf(const Sphere& s) {
    return {s.centre.x - s.radius, s.centre.y - s.radius, s.centre.z - s.radius,
            s.centre.x + s.radius, s.centre.y + s.radius, s.centre.z + s.radius};
}

TEST(Traversal, SpheresThroughTheCustomPrimitiveHook) {
    Context context;
    // The first two spheres lie on the z axis, spanning z = -1 to 1 and z = -7 to -3, so one ray
    // can meet both. The third stands apart at x = 10. A ray 0.45 off its centre in both x and y
    // is within the box's half width of 0.5, but 0.405 is more than the squared radius 0.25.
    Sphere spheres[] = {{{0, 0, 0}, 1}, {{0, 0, -5}, 2}, {{10, 0, 0}, 0.5f}};
    CustomInput custom({boxOf(spheres[0]), boxOf(spheres[1]), boxOf(spheres[2])});
    const Built built = build(context, custom.input);
    ASSERT_EQ(built.result, OPTIX_SUCCESS) << context.log();
    // The intersector keeps a pointer to the array, so the spheres must outlive the traces that
    // use it.
    const CustomIntersector intersector{intersectSphere, spheres};

    const Trace nearest = trace(built.handle, {0, 0, 10}, {0, 0, -1}, 0, 0xFF, &intersector);
    ASSERT_TRUE(nearest.hit);
    // For the first sphere b = -10 and c = 100 - 1 = 99, so the discriminant is 1 and t = 10 - 1 =
    // 9. The second sphere would give 13 and has to lose, whichever is tested first.
    EXPECT_NEAR(nearest.details.t, 9.0f, kTolerance);
    EXPECT_EQ(nearest.details.hitKind, 7u);
    EXPECT_EQ(nearest.details.primitiveIndex, 0u);
    EXPECT_EQ(nearest.details.attributes[0], 0u);
    EXPECT_EQ(nearest.details.primitiveType, OPTIX_PRIMITIVE_TYPE_CUSTOM);

    const Trace behind = trace(built.handle, {0, 0, -1.5f}, {0, 0, -1}, 0, 0xFF, &intersector);
    ASSERT_TRUE(behind.hit);
    // The origin at z = -1.5 is already past the first sphere, whose nearer root is -2.5 and falls
    // outside the range. The second sphere starts at z = -3, which gives t = 1.5.
    EXPECT_NEAR(behind.details.t, 1.5f, kTolerance);
    EXPECT_EQ(behind.details.attributes[0], 1u);

    // The ray passes the third sphere's box corner but misses the sphere itself.
    EXPECT_FALSE(trace(built.handle, {10.45f, 0.45f, 5}, {0, 0, -1}, 0, 0xFF, &intersector).hit);
    // Just one sphere lies on this ray, so stopping at the first hit still has a definite answer:
    // 5 - 0.5 = 4.5.
    const Trace first = trace(built.handle, {10, 0, 5}, {0, 0, -1}, OPTIX_RAY_FLAG_TERMINATE_ON_FIRST_HIT, 0xFF,
                              &intersector);
    ASSERT_TRUE(first.hit);
    EXPECT_EQ(first.details.primitiveIndex, 2u);
    EXPECT_NEAR(first.details.t, 4.5f, kTolerance);
}

TEST(Traversal, CustomPrimitivesAreNeverHitWithoutAnIntersector) {
    Context context;
    CustomInput custom({{-1, -1, -1, 1, 1, 1}});
    const Built built = build(context, custom.input);
    ASSERT_EQ(built.result, OPTIX_SUCCESS);
    // The handle is resolved here by hand so that traceRay can be called with a null intersector
    // explicitly.
    const ResolvedAccel resolved = resolveTraversable(built.handle);
    ASSERT_TRUE(resolved.structure);
    TraceHit hit;
    // The ray enters the box at t = 4, well inside the range from 0 to 100, so the missing
    // intersector is what has to make it miss.
    EXPECT_FALSE(traceRay(*resolved.structure, {{0, 0, 5}, {0, 0, -1}, 0, 100, 0xFF, 0}, nullptr, hit));
}

struct CurveCase {
    const char* name;
    OptixPrimitiveType type;
    std::vector<float3> points;
    float3 hitPoint;  // a point of the curve's centre line, with the curve in the y = 0 plane
    float parameter;  // the curve parameter there
};

TEST(Traversal, CurvesOfEachTypeHitAtTheirRadiusWithTheirParameter) {
    constexpr float kRadius = 0.1f;
    // For evenly spaced control points on a line the parameter runs evenly too. The quadratic one
    // goes from midpoint x = 0 to midpoint x = 2, so x = 0.5 is at 0.25. The cubic one goes from x
    // = 0 to x = 1, so x and the parameter agree. In the bent cubic the height is 2 * 23/48 * 3 =
    // 2.875.
    const CurveCase cases[] = {
        {"linear", OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR, {{0, 0, 0}, {4, 0, 0}}, {1, 0, 0}, 0.25f},
        {"linear, diagonal", OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR, {{0, 0, 0}, {2, 0, 2}}, {1.5f, 0, 1.5f}, 0.75f},
        {"quadratic, straight", OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE, {{-1, 0, 0}, {1, 0, 0}, {3, 0, 0}},
         {0.5f, 0, 0}, 0.25f},
        // Basis (1-u)^2/2, (-2u^2+2u+1)/2, u^2/2 at u = 0.5: 1/8, 3/4, 1/8.
        {"quadratic, bent", OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE, {{0, 0, 0}, {1, 0, 2}, {2, 0, 0}},
         {1, 0, 1.5f}, 0.5f},
        {"cubic, straight", OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE, {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
         {0.75f, 0, 0}, 0.75f},
        // Basis at u = 0.5: 1/48, 23/48, 23/48, 1/48.
        {"cubic, bent", OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE, {{0, 0, 0}, {1, 0, 3}, {2, 0, 3}, {3, 0, 0}},
         {1.5f, 0, 2.875f}, 0.5f},
    };
    Context context;
    for (const CurveCase& c : cases) {
        // Each case is one segment that starts at control point 0, with the same radius at every
        // point. A linear segment uses two points, a quadratic one three and a cubic one four.
        CurveInput curve(c.type, c.points, std::vector<float>(c.points.size(), kRadius), {0});
        const Built built = build(context, curve.input);
        ASSERT_EQ(built.result, OPTIX_SUCCESS) << c.name << "\n" << context.log();
        const Trace result = trace(built.handle, {c.hitPoint.x, 10, c.hitPoint.z}, {0, -1, 0});
        ASSERT_TRUE(result.hit) << c.name;
        // The centre line lies at y = 0 and the ray drops from y = 10 directly above it, so it
        // meets the top of the tube after 10 - 0.1 = 9.9.
        EXPECT_NEAR(result.details.t, 10 - kRadius, kCurveTolerance) << c.name;
        EXPECT_NEAR(result.details.curveParameter, c.parameter, kCurveTolerance) << c.name;
        EXPECT_EQ(std::bit_cast<float>(result.details.attributes[0]), result.details.curveParameter) << c.name;
        EXPECT_EQ(result.details.primitiveType, c.type) << c.name;
        // Moving the ray by 0.3 in z must clear the tube. The diagonal case is the tightest: its
        // distance from the line is 0.3 / sqrt(2), about 0.21, still more than the radius. For the
        // bent curves the shift goes outward from the peak.
        EXPECT_FALSE(trace(built.handle, {c.hitPoint.x, 10, c.hitPoint.z + 3 * kRadius}, {0, -1, 0}).hit) << c.name;
    }
}

TEST(Traversal, RoundLinearSegmentsJoinWithSpheresAndRadiusVaries) {
    Context context;
    // The indices 0 and 1 make two segments that share the middle control point. The first keeps
    // radius 0.2, and the second widens from 0.2 to 0.4.
    CurveInput curve(OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR, {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}}, {0.2f, 0.2f, 0.4f}, {0, 1});
    const Built built = build(context, curve.input);
    ASSERT_EQ(built.result, OPTIX_SUCCESS) << context.log();
    // Past the end of the first segment, within the sphere at the shared control point.
    const Trace joint = trace(built.handle, {2.1f, 10, -0.05f}, {0, -1, 0});
    ASSERT_TRUE(joint.hit);
    // The ray is 0.1 past the shared point in x and 0.05 off in z, on the side away from the
    // second segment. The sphere's height there is sqrt(0.0275), about 0.166, so t is about 9.834.
    EXPECT_NEAR(joint.details.t, 10 - std::sqrt(0.2f * 0.2f - 0.1f * 0.1f - 0.05f * 0.05f), kCurveTolerance);
    // Half way up the second segment the radius is 0.3; the cone's slope tilts its top a little.
    const Trace middle = trace(built.handle, {2, 10, 1}, {0, -1, 0});
    ASSERT_TRUE(middle.hit);
    EXPECT_EQ(middle.details.primitiveIndex, 1u);
    // The radius grows by 0.2 over a length of 2, a slope of 0.1. The height is therefore 0.3 *
    // sqrt(1.01), about 0.3015.
    EXPECT_NEAR(middle.details.t, 10 - 0.3f * std::sqrt(1 + 0.1f * 0.1f), 5 * kCurveTolerance);
}

// Instances of the square: translated, scaled, turned over, and turned over with a facing flip.
class InstanceScene : public ::testing::Test {
protected:
    // The transforms are three rows of four, with the translation in elements 3, 7 and 11.
    // Together they put the instances at places that do not overlap in x and y, so a ray along z
    // picks one by its origin: this one covers x from 9 to 11, the scaled one x from -12 to -8,
    // and the turned ones lie around y = 10, 20 and 30.
    static constexpr float kTranslated[12] = {1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0};
    static constexpr float kScaled[12] = {2, 0, 0, -10, 0, 2, 0, 0, 0, 0, 2, 0};
    static constexpr float kTurnedOver[12] = {1, 0, 0, 0, 0, -1, 0, 10, 0, 0, -1, 0};   // 180 degrees about x
    static constexpr float kTurnedFlipped[12] = {1, 0, 0, 0, 0, -1, 0, 20, 0, 0, -1, 0};
    static constexpr float kTurnedUnculled[12] = {1, 0, 0, 0, 0, -1, 0, 30, 0, 0, -1, 0};

    // The square is built first because the instances need its handle. If a fatal check fails
    // here, GoogleTest skips the test body, so the tests can rely on both handles.
    void SetUp() override {
        m_built = build(m_context, m_square.input);
        ASSERT_EQ(m_built.result, OPTIX_SUCCESS) << m_context.log();
        // The arguments after the handle are the id, the shader table offset, the transform and
        // the mask. Ids and offsets differ from the positions in the list, so a mix-up of index,
        // id and offset shows. The three turned instances share mask 0x4 and are told apart by
        // position.
        InstanceInput instances({instance(m_built.handle, 42, 2, kTranslated, 0x1),
                                 instance(m_built.handle, 7, 4, kScaled, 0x2),
                                 instance(m_built.handle, 9, 6, kTurnedOver, 0x4),
                                 instance(m_built.handle, 11, 8, kTurnedFlipped, 0x4,
                                          OPTIX_INSTANCE_FLAG_FLIP_TRIANGLE_FACING),
                                 instance(m_built.handle, 13, 10, kTurnedUnculled, 0x4,
                                          OPTIX_INSTANCE_FLAG_DISABLE_TRIANGLE_FACE_CULLING)});
        m_top = build(m_context, instances.input, OPTIX_BUILD_FLAG_NONE);
        ASSERT_EQ(m_top.result, OPTIX_SUCCESS) << m_context.log();
    }

    // Declared first and so destroyed last, after the input and the structures built with it.
    Context m_context;
    TriangleInput m_square = square();
    Built m_built;
    Built m_top;
};

TEST_F(InstanceScene, HitsCarryTheInstanceAndTheObjectSpaceRay) {
    const Trace translated = trace(m_top.handle, {10.5f, 0.25f, 5}, {0, 0, -1});
    ASSERT_TRUE(translated.hit);
    const TraceHit& a = translated.details;
    EXPECT_NEAR(a.t, 5, kTolerance);
    EXPECT_EQ(a.instanceIndex, 0u);
    EXPECT_EQ(a.instanceId, 42u);
    EXPECT_EQ(a.instanceSbtOffset, 2u);
    EXPECT_EQ(a.primitiveIndex, 0u);
    // The ray reaches object point (0.5, 0.25). From the corner (-1, -1) that is (1.5, 1.25) = u
    // (2, 0) + v (2, 2), which gives v = 0.625 and u = 0.125.
    EXPECT_NEAR(a.barycentrics.x, 0.125f, kTolerance);
    EXPECT_NEAR(a.barycentrics.y, 0.625f, kTolerance);
    EXPECT_NEAR(a.objectOrigin.x, 0.5f, kTolerance);
    EXPECT_NEAR(a.objectOrigin.z, 5, kTolerance);
    EXPECT_EQ(a.objectToWorld[3], 10.0f);
    EXPECT_EQ(a.worldToObject[3], -10.0f);

    // The scaled instance: the same object point, the same t, a direction of half the length.
    const Trace scaled = trace(m_top.handle, {-9, 0.5f, 5}, {0, 0, -1});
    ASSERT_TRUE(scaled.hit);
    const TraceHit& b = scaled.details;
    EXPECT_NEAR(b.t, 5, kTolerance);
    EXPECT_EQ(b.instanceIndex, 1u);
    EXPECT_EQ(b.instanceId, 7u);
    EXPECT_EQ(b.instanceSbtOffset, 4u);
    EXPECT_NEAR(b.barycentrics.x, 0.125f, kTolerance);
    EXPECT_NEAR(b.barycentrics.y, 0.625f, kTolerance);
    // The inverse transform takes the origin (-9, 0.5, 5) to (0.5, 0.25, 2.5) and the direction to
    // -0.5 in z. Hence t = 2.5 / 0.5 = 5, equal to the world distance.
    EXPECT_NEAR(b.objectOrigin.z, 2.5f, kTolerance);
    EXPECT_NEAR(b.objectDirection.z, -0.5f, kTolerance);
}

TEST_F(InstanceScene, VisibilityMasksSelectInstances) {
    EXPECT_TRUE(trace(m_top.handle, {10.5f, 0.25f, 5}, {0, 0, -1}, 0, 0x1).hit);
    // One shared bit is enough: 0xF3 & 0x1 is not zero. A ray mask of 0 shares no bit with any
    // instance and so meets nothing.
    EXPECT_TRUE(trace(m_top.handle, {10.5f, 0.25f, 5}, {0, 0, -1}, 0, 0xF3).hit);
    EXPECT_FALSE(trace(m_top.handle, {10.5f, 0.25f, 5}, {0, 0, -1}, 0, 0x2).hit);
    EXPECT_FALSE(trace(m_top.handle, {10.5f, 0.25f, 5}, {0, 0, -1}, 0, 0x0).hit);
    EXPECT_TRUE(trace(m_top.handle, {-9, 0.5f, 5}, {0, 0, -1}, 0, 0x2).hit);
    EXPECT_FALSE(trace(m_top.handle, {-9, 0.5f, 5}, {0, 0, -1}, 0, 0x1).hit);
}

TEST_F(InstanceScene, FacingFollowsTheTransformAndTheInstanceFlags) {
    struct Case {
        const char* name;
        float y;  // selects the instance
        unsigned rayFlags;
        bool hit;
        unsigned hitKind;
    };
    // All rays look down from +z, while the turned square has its front towards -z, so its back is
    // seen. The flip flag swaps the facing for both the reported kind and the culling. The flag
    // that disables culling leaves the kind alone: the face is still reported as a back face
    // although the ray asks to cull those.
    const Case cases[] = {
        {"turned over", 10, 0, true, OPTIX_HIT_KIND_TRIANGLE_BACK_FACE},
        {"turned over, cull back", 10, OPTIX_RAY_FLAG_CULL_BACK_FACING_TRIANGLES, false, 0},
        {"turned over, cull front", 10, OPTIX_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES, true,
         OPTIX_HIT_KIND_TRIANGLE_BACK_FACE},
        {"flipped", 20, 0, true, OPTIX_HIT_KIND_TRIANGLE_FRONT_FACE},
        {"flipped, cull front", 20, OPTIX_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES, false, 0},
        {"culling disabled", 30, OPTIX_RAY_FLAG_CULL_BACK_FACING_TRIANGLES, true, OPTIX_HIT_KIND_TRIANGLE_BACK_FACE},
    };
    for (const Case& c : cases) {
        // Mask 0x4 limits the ray to the turned instances, and y chooses among them. The offset of
        // 0.25 becomes -0.25 in object space, which is still inside the square.
        const Trace result = trace(m_top.handle, {0.5f, c.y + 0.25f, 5}, {0, 0, -1}, c.rayFlags, 0x4);
        ASSERT_EQ(result.hit, c.hit) << c.name;
        if (c.hit) {
            EXPECT_EQ(result.details.hitKind, c.hitKind) << c.name;
        }
    }
}

TEST_F(InstanceScene, FirstHitStopsAtAnAcceptedHit) {
    // Two instances stacked along the ray: either may be the first one accepted.
    InstanceInput stacked({instance(m_built.handle, 1, 0, kIdentity),
                           instance(m_built.handle, 2, 2, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1})});
    const Built top = build(m_context, stacked.input, OPTIX_BUILD_FLAG_NONE);
    ASSERT_EQ(top.result, OPTIX_SUCCESS);
    const Trace closest = trace(top.handle, {0.5f, 0.25f, 5}, {0, 0, -1});
    ASSERT_TRUE(closest.hit);
    EXPECT_EQ(closest.details.instanceId, 1u);
    const Trace first = trace(top.handle, {0.5f, 0.25f, 5}, {0, 0, -1}, OPTIX_RAY_FLAG_TERMINATE_ON_FIRST_HIT);
    ASSERT_TRUE(first.hit);
    // The lower instance is one unit further away. Either is acceptable, but the distance must
    // belong to the instance reported: 5 for id 1 and 6 for id 2.
    EXPECT_NEAR(first.details.t, first.details.instanceId == 1 ? 5.0f : 6.0f, kTolerance);
    EXPECT_FALSE(trace(top.handle, {5, 5, 5}, {0, 0, -1}, OPTIX_RAY_FLAG_TERMINATE_ON_FIRST_HIT).hit);
}

TEST_F(InstanceScene, CustomPrimitivesSeeTheRayInObjectSpace) {
    Sphere sphere{{0, 0, 0}, 1};
    CustomInput custom({boxOf(sphere)});
    const Built gas = build(m_context, custom.input);
    ASSERT_EQ(gas.result, OPTIX_SUCCESS);
    InstanceInput instances({instance(gas.handle, 5, 0, kScaled)});
    const Built top = build(m_context, instances.input, OPTIX_BUILD_FLAG_NONE);
    ASSERT_EQ(top.result, OPTIX_SUCCESS);
    const CustomIntersector intersector{intersectSphere, &sphere};
    const Trace result = trace(top.handle, {-10, 0, 10}, {0, 0, -1}, 0, 0xFF, &intersector);
    ASSERT_TRUE(result.hit);
    // In object space the origin is at z = 5 and the direction is -0.5, so a = 0.25, b = -2.5 and
    // c = 24. The discriminant is 0.25 and t = (2.5 - 0.5) / 0.25 = 8.
    EXPECT_NEAR(result.details.t, 8.0f, kTolerance);  // the sphere of radius 2 in world space
    EXPECT_EQ(result.details.instanceId, 5u);
    EXPECT_NEAR(result.details.objectOrigin.z, 5.0f, kTolerance);
}

TEST_F(InstanceScene, AnInstanceOfNoStructureIsNeverHit) {
    // A handle of 0 is accepted by the build. The first ray goes where an identity instance of the
    // square would be, so a hit there would mean the empty instance had picked up some geometry.
    InstanceInput instances({instance(0, 1, 0, kIdentity), instance(m_built.handle, 2, 2, kTranslated)});
    const Built top = build(m_context, instances.input, OPTIX_BUILD_FLAG_NONE);
    ASSERT_EQ(top.result, OPTIX_SUCCESS) << m_context.log();
    EXPECT_FALSE(trace(top.handle, {0.5f, 0.25f, 5}, {0, 0, -1}).hit);
    const Trace result = trace(top.handle, {10.5f, 0.25f, 5}, {0, 0, -1});
    ASSERT_TRUE(result.hit);
    // The empty instance still takes its place in the list, so the next one keeps index 1.
    EXPECT_EQ(result.details.instanceIndex, 1u);
}

}  // namespace
}  // namespace qr7test
