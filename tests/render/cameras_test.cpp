// Cameras on an instance: the view written into every device's launch parameters, switching the
// current camera and its ray-generation program, the orbit, camera textures.
#include "foundation/exception.h"
#include "api/instance_registry.h"
#include "render/path_tracer.h"

#include <quillray7/quillray7.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

namespace quillray {
namespace {

// Double-precision vectors for expectations computed independently of the library's float math.
struct Vec {
    double x, y, z;
};
// Widening float to double is exact, so the reference starts from the very inputs that the library
// received.
Vec vec(const float3& v) { return {v.x, v.y, v.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
// Right-handed: x × y = z. The order of the arguments below decides the signs of the frame.
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(Vec a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
// The vector must not have length zero, since its length is a divisor.
Vec unit(Vec a) { return a * (1.0 / length(a)); }

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Float results agree with the double reference to a few float roundings of the vector's size.
void expectNear(Vec expected, const float3& actual, const std::string& what) {
    // Relative for vectors longer than 1 and absolute below that: an expected length of 10 allows
    // 1e-4, a length of 0.5 allows 1e-5. The three components share this bound, so a component
    // expected to be 0 still gets room for rounding.
    const double tolerance = 1e-5 * std::max(1.0, length(expected));
    EXPECT_NEAR(expected.x, actual.x, tolerance) << what;
    EXPECT_NEAR(expected.y, actual.y, tolerance) << what;
    EXPECT_NEAR(expected.z, actual.z, tolerance) << what;
}

// The image plane at the target: U and V are its half-extents, W runs from the eye to the target.
struct ReferenceFrame {
    Vec U, V, W;
};
// For the eye (0, 0, 5), the target at the origin and up = +y, W is (0, 0, -5), right is +x and
// upright is +y; a field of view of 90° makes the half-height 5 · tan 45° = 5. `up` may have any
// other length or tilt, but must not be parallel to W, or `right` would have no direction.
ReferenceFrame referenceFrame(Vec eye, Vec target, Vec up, double fovDegrees, double aspect) {
    const Vec W = target - eye;
    const Vec right = unit(cross(W, up));
    const Vec upright = unit(cross(right, W));
    const double halfHeight = length(W) * std::tan(radians(fovDegrees) / 2);
    return {right * (halfHeight * aspect), upright * halfHeight, W};
}

// Stands in for a scene compile, which consumes the rebuild flags: lets a test see which flags
// a call raises.
void clearRebuildFlags(PathTracer& tracer) {
    RebuildFlags none;
    none.m_ias_dirty = none.m_pipeline_dirty = none.m_hitgroups_dirty = none.m_raygen_dirty = none.m_miss_dirty =
        none.m_textures_dirty = none.m_sbt_dirty = none.m_lights_dirty = false;
    // flags() returns a const reference, so the cast is what lets the test reset the tracer's own
    // flags in place.
    const_cast<RebuildFlags&>(tracer.flags()) = none;
}

// An instance on two devices, run in a private folder whose ./cuda holds the program files
// "cam.cu" and "cam2.cu" resolve to. Their bytes are arbitrary: nothing here builds a module.
class CamerasTest : public testing::Test {
protected:
    void SetUp() override {
        // Set before the tracer is made, so that it comes up with two devices; several tests index
        // states()[1].
        setenv("QUILLRAY_CPU_DEVICES", "2", 1);
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        m_dir = std::filesystem::temp_directory_path() / ("qr7-cameras-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir / "cuda");
        std::filesystem::current_path(m_dir);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a camera loads it. The two texts differ so that a test can tell which program was
        // loaded.
        std::ofstream(m_dir / "cuda" / "cam.ir") << "raygen text";
        std::ofstream(m_dir / "cuda" / "cam2.ir") << "second raygen text";
        tracer = makeTracer(32, 16);
    }

    void TearDown() override {
        // The tracer goes first, while its folder still exists. The working directory is then
        // moved out of the folder before the folder is deleted, so the process is not left in a
        // directory that is gone.
        tracer.reset();
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(m_dir);
    }

    // Makes an instance without scene variables; the image size is what the tests vary, because it
    // sets the aspect of the cameras.
    static std::unique_ptr<PathTracer> makeTracer(uint32_t width, uint32_t height) {
        testing::internal::CaptureStdout();  // the device list
        auto made = std::make_unique<PathTracer>(width, height, 0, SceneVariables{}, std::vector<uint32_t>{}, 0);
        testing::internal::GetCapturedStdout();
        return made;
    }

    // A camera on the +z axis looking at the origin: its orbit frame is u = +x, v = +z, w = +y.
    uint32_t currentCameraOnZAxis(bool glock) {
        // `glock` decides whether orbit rotations accumulate in a fixed frame or start from a new
        // frame after each call.
        const uint32_t id = tracer->setupCamera(
            CameraData{.name = "cam.cu::__raygen__pinhole", .eye = {0, 0, 5}, .target = {0, 0, 0}, .glock = glock});
        EXPECT_TRUE(tracer->setCurrentCamera(id, nullptr));
        return id;
    }

    std::unique_ptr<PathTracer> tracer;

private:
    std::filesystem::path m_dir;
};

TEST_F(CamerasTest, SetupAddsACameraWithoutMakingItCurrent) {
    // No textures with the ids 4 and 5 were set up: the ids are stored as given and looked up when
    // the camera becomes current.
    const uint32_t id = tracer->setupCamera(CameraData{.textures = {4, 5}});
    const CameraData* camera = tracer->findCamera(id);
    ASSERT_NE(nullptr, camera);
    EXPECT_FLOAT_EQ(2.0f, camera->aspect) << "width / height of the image";
    EXPECT_EQ((std::vector<uint32_t>{4, 5}), camera->textures);
    EXPECT_FALSE(tracer->isCurrentCamera(id));
    EXPECT_FALSE(tracer->updateCamera()) << "no current camera yet";
    for (const DeviceState& state : tracer->states())
        EXPECT_EQ(0.0f, state.params.eye.x);
    // 0 is not a camera id, so a lookup with it finds nothing.
    EXPECT_EQ(nullptr, tracer->findCamera(0));
}

TEST_F(CamerasTest, CameraIdsAreProcessWideAndStartAtOne) {
    EXPECT_EQ(1u, tracer->setupCamera({}));
    EXPECT_EQ(2u, tracer->setupCamera({}));
    // Both instances draw from one counter, yet each looks up just its own cameras: id 1 belongs
    // to the first and is not found in the second.
    const std::unique_ptr<PathTracer> second = makeTracer(8, 8);
    EXPECT_EQ(3u, second->setupCamera({})) << "a second instance continues the count";
    EXPECT_EQ(nullptr, second->findCamera(1));
}

TEST_F(CamerasTest, TheViewReachesEveryDevice) {
    const struct {
        float3 eye, target, up;
        float fov;
        uint32_t width, height;
    } cases[] = {
        {{1, 1, 1}, {0, 0, 0}, {0, 1, 0}, 35, 32, 16},
        {{0, 2, -7}, {1, -1, 3}, {0.3f, 2, 0.2f}, 60, 640, 480},  // up neither unit nor orthogonal
        {{10, 0, 0}, {0, 0, 0}, {0, 0, 1}, 90, 16, 32},
        {{-3, 4, 0.5f}, {-3.5f, 4.5f, 0.25f}, {0, 1, 0}, 12.5f, 100, 100},
    };
    // Worked by hand for the third case: W = (-10, 0, 0), the half-height is 10 · tan 45° = 10 and
    // the aspect 16 / 32 = 0.5. That gives U = (0, 5, 0) and V = (0, 0, 10).
    for (const auto& c : cases) {
        // The image size is fixed at construction, so each case needs its own tracer. The camera
        // must be set up on the new one, as the old cameras go with the old tracer.
        tracer = makeTracer(c.width, c.height);
        const uint32_t id = tracer->setupCamera(CameraData{.name = "cam.cu::__raygen__pinhole",
                                                           .eye = c.eye,
                                                           .target = c.target,
                                                           .up = c.up,
                                                           .fov = c.fov,
                                                           .aperture = 0.4f,
                                                           .value1 = 1.5f,
                                                           .focus = 7.0f,
                                                           .value2 = 2.5f,
                                                           .value3 = 3.5f});
        ASSERT_TRUE(tracer->setCurrentCamera(id, nullptr));
        const double aspect = double(c.width) / double(c.height);
        const ReferenceFrame frame = referenceFrame(vec(c.eye), vec(c.target), vec(c.up), c.fov, aspect);
        ASSERT_EQ(2u, tracer->states().size());
        // Both devices must hold the same view; checking the first alone would miss an update that
        // stops there.
        for (const DeviceState& state : tracer->states()) {
            const Params& p = state.params;
            const std::string where = "fov " + std::to_string(c.fov) + ", device " + std::to_string(state.device_idx);
            expectNear(vec(c.eye), p.eye, "eye, " + where);
            expectNear(frame.U, p.U, "U, " + where);
            expectNear(frame.V, p.V, "V, " + where);
            expectNear(frame.W, p.W, "W, " + where);
            // The negated unit vectors are derived from the frame and must be refreshed with it.
            // In the third case neg_unit_W is +x, pointing from the target back to the eye.
            expectNear(unit(frame.U) * -1, p.neg_unit_U, "neg_unit_U, " + where);
            expectNear(unit(frame.V) * -1, p.neg_unit_V, "neg_unit_V, " + where);
            expectNear(unit(frame.W) * -1, p.neg_unit_W, "neg_unit_W, " + where);
            // The camera takes its field of view in degrees, while the launch parameters hold
            // radians.
            EXPECT_NEAR(radians(c.fov), p.fov, 1e-6) << where;
            EXPECT_FLOAT_EQ(7.0f, p.focus);
            EXPECT_FLOAT_EQ(0.4f, p.aperture);
            EXPECT_FLOAT_EQ(1.5f, p.camera_value1);
            EXPECT_FLOAT_EQ(2.5f, p.camera_value2);
            EXPECT_FLOAT_EQ(3.5f, p.camera_value3);
        }
        // The camera was set up without an aspect; the value comes from the image size, for
        // example 640 / 480 = 1.333.
        EXPECT_FLOAT_EQ(float(aspect), tracer->findCamera(id)->aspect);
    }
}

TEST_F(CamerasTest, UnknownCameraIsNotMadeCurrentAndTheErrorTextIsCleared) {
    const uint32_t id = tracer->setupCamera({});
    char error[64] = "stale";
    // Camera ids count upwards, so id + 1 has not been given out. The call returns false with an
    // empty text, unlike a missing program file, which returns false with a message.
    EXPECT_FALSE(tracer->setCurrentCamera(id + 1, error));
    EXPECT_STREQ("", error);
    EXPECT_FALSE(tracer->setCurrentCamera(0, nullptr));
    EXPECT_FALSE(tracer->isCurrentCamera(id + 1));
}

TEST_F(CamerasTest, MakingTheCurrentCameraCurrentAgainChangesNothing) {
    const uint32_t id = currentCameraOnZAxis(false);
    clearRebuildFlags(*tracer);
    // findCamera() gives access to the stored camera itself, so this changes the camera but not
    // the launch parameters. If the next call ran an update, the devices would show 9 instead of
    // 1.
    tracer->findCamera(id)->focus = 9.0f;  // not yet pushed to the devices
    char error[64] = "stale";
    EXPECT_TRUE(tracer->setCurrentCamera(id, error));
    EXPECT_STREQ("", error);
    EXPECT_FLOAT_EQ(1.0f, tracer->states()[1].params.focus) << "no update ran";
    EXPECT_FALSE(tracer->flags().m_sbt_dirty);
}

TEST_F(CamerasTest, SwitchingCamerasSwitchesTheProgramOnlyWhenTheNamesDiffer) {
    // The first two cameras share a program and differ in the eye; the third names another
    // program. This separates changes of the view from changes of the program.
    const uint32_t first = tracer->setupCamera(CameraData{.name = "cam.cu::__raygen__pinhole", .eye = {0, 0, 5}});
    const uint32_t sameProgram = tracer->setupCamera(CameraData{.name = "cam.cu::__raygen__pinhole", .eye = {0, 3, 5}});
    const uint32_t otherProgram = tracer->setupCamera(CameraData{.name = "cam2.cu::__raygen__lens::v2", .eye = {4, 0, 0}});

    // Drops whatever flags construction raised, so that the checks below see those of the switch
    // alone.
    clearRebuildFlags(*tracer);
    ASSERT_TRUE(tracer->setCurrentCamera(first, nullptr));
    EXPECT_EQ("cam.cu", tracer->raygenProgram().file);
    EXPECT_EQ("raygen text", tracer->raygenProgram().ptx);
    EXPECT_EQ("__raygen__pinhole", tracer->raygenProgram().entry);
    EXPECT_TRUE(tracer->flags().m_raygen_dirty);
    EXPECT_TRUE(tracer->flags().m_pipeline_dirty);
    EXPECT_TRUE(tracer->flags().m_sbt_dirty);

    // Cleared again because the first switch raised the flags that this one must leave alone.
    clearRebuildFlags(*tracer);
    ASSERT_TRUE(tracer->setCurrentCamera(sameProgram, nullptr));
    EXPECT_TRUE(tracer->isCurrentCamera(sameProgram));
    EXPECT_FALSE(tracer->flags().m_raygen_dirty);
    EXPECT_FALSE(tracer->flags().m_pipeline_dirty);
    EXPECT_FALSE(tracer->flags().m_sbt_dirty);
    EXPECT_FLOAT_EQ(3.0f, tracer->states()[1].params.eye.y) << "the view still changes";

    // No clearing is needed here: the three flags expected to rise were just seen to be false.
    ASSERT_TRUE(tracer->setCurrentCamera(otherProgram, nullptr));
    EXPECT_EQ("cam2.cu", tracer->raygenProgram().file);
    EXPECT_EQ("second raygen text", tracer->raygenProgram().ptx);
    EXPECT_EQ("__raygen__lens::v2", tracer->raygenProgram().entry) << "later \"::\" belong to the entry";
    EXPECT_TRUE(tracer->flags().m_raygen_dirty);
    EXPECT_TRUE(tracer->flags().m_pipeline_dirty);
    EXPECT_TRUE(tracer->flags().m_sbt_dirty);
    EXPECT_FALSE(tracer->flags().m_miss_dirty);
    EXPECT_FALSE(tracer->flags().m_ias_dirty);
}

TEST_F(CamerasTest, NamesWithoutAValidSplitKeepTheProgram) {
    ASSERT_TRUE(tracer->setCurrentCamera(tracer->setupCamera(CameraData{.name = "cam.cu::__raygen__pinhole"}), nullptr));
    // These names have no separator, nothing before it or nothing after it. The camera still
    // becomes current and its view is written, but the program loaded for the first camera stays.
    // Comparing the names is a separate step, which is why m_sbt_dirty rises although no program
    // changes.
    for (const char* name : {"not_set", "::__raygen__pinhole", "cam2.cu::", ""}) {
        clearRebuildFlags(*tracer);
        const uint32_t id = tracer->setupCamera(CameraData{.name = name, .focus = 4.0f});
        EXPECT_TRUE(tracer->setCurrentCamera(id, nullptr)) << name;
        EXPECT_TRUE(tracer->isCurrentCamera(id)) << name;
        EXPECT_EQ("cam.cu", tracer->raygenProgram().file) << name;
        EXPECT_EQ("__raygen__pinhole", tracer->raygenProgram().entry) << name;
        EXPECT_FALSE(tracer->flags().m_raygen_dirty) << name;
        EXPECT_FALSE(tracer->flags().m_pipeline_dirty) << name;
        EXPECT_TRUE(tracer->flags().m_sbt_dirty) << name << ": the names differ";
        EXPECT_FLOAT_EQ(4.0f, tracer->states()[0].params.focus) << name;
        // The cameras in this loop share the focus 4, so it is reset here; otherwise the next pass
        // could succeed on the value left by this one.
        tracer->states()[0].params.focus = 0.0f;
    }
}

TEST_F(CamerasTest, AMissingProgramFileIsReportedAndChangesNothing) {
    const uint32_t first = currentCameraOnZAxis(false);
    // The eye (7, 7, 7) would show up in the launch parameters if the view were written before the
    // program file is found.
    const uint32_t broken = tracer->setupCamera(CameraData{.name = "absent.cu::__raygen__x", .eye = {7, 7, 7}});
    clearRebuildFlags(*tracer);
    // Filled with 'x' and without a terminator, so the text can be read as a string just because
    // the call ends it with a zero.
    std::vector<char> error(16384, 'x');
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tracer->setCurrentCamera(broken, error.data()));
    const std::string printed = testing::internal::GetCapturedStdout();

    const std::string text = error.data();
    EXPECT_NE(std::string::npos, text.find("Need .ir, .ptx or .cu source file (absent.cu).")) << text;
    // The message goes to standard output as well, with a line break added.
    EXPECT_EQ(text + "\n", printed);
    EXPECT_TRUE(tracer->isCurrentCamera(first));
    EXPECT_EQ("cam.cu", tracer->raygenProgram().file);
    EXPECT_EQ("raygen text", tracer->raygenProgram().ptx);
    EXPECT_FALSE(tracer->flags().m_raygen_dirty);
    EXPECT_FALSE(tracer->flags().m_pipeline_dirty);
    EXPECT_FALSE(tracer->flags().m_sbt_dirty);
    // Still the z of the first camera, not 7: loading the program comes before the camera switch
    // and the view update.
    EXPECT_FLOAT_EQ(5.0f, tracer->states()[0].params.eye.z);
}

TEST_F(CamerasTest, TheOrbitTakesTheFrameOfTheNewCurrentCamera) {
    // An oblique view with an `up` that is neither unit nor orthogonal, so that a mixed-up axis or
    // a missing normalisation would show.
    const uint32_t id = tracer->setupCamera(CameraData{.eye = {2, 3, 4}, .target = {1, -1, 0.5f}, .up = {0, 1, 1}});
    ASSERT_TRUE(tracer->setCurrentCamera(id, nullptr));
    const CameraOrbit& orbit = tracer->orbit();
    // The orbit points at the stored camera and holds no copy, so a rotation changes the tracer's
    // camera directly.
    EXPECT_EQ(tracer->findCamera(id), orbit.camera);
    // The field of view and aspect scale U and V but do not turn them. Since u and w are compared
    // as unit vectors, these two arguments have no effect here.
    const ReferenceFrame frame = referenceFrame({2, 3, 4}, {1, -1, 0.5}, {0, 1, 1}, 35, 2);
    expectNear(unit(frame.U), orbit.u, "u");
    // v points from the target to the eye, against W. The distance checked below is the length of
    // W = (-1, -4, -3.5), about 5.41.
    expectNear(unit(frame.W) * -1, orbit.v, "v");
    expectNear(unit(frame.V), orbit.w, "w");
    EXPECT_NEAR(length(frame.W), orbit.distance, 1e-5);
    EXPECT_EQ(0.0f, orbit.latitude);
    EXPECT_EQ(0.0f, orbit.longitude);
    EXPECT_EQ(1, orbit.mode);
}

// The point at `distance` from the centre of the orbit frame u = +x, v = +z, w = +y.
Vec onSphere(double distance, double latitudeDegrees, double longitudeDegrees) {
    // Latitude lifts towards +y and longitude turns from +z towards +x. At distance 5, the angles
    // (0, 0) give (0, 0, 5), where the fixture's camera stands, and (0, 90) give (5, 0, 0).
    const double lat = radians(latitudeDegrees), lon = radians(longitudeDegrees);
    return {distance * std::cos(lat) * std::sin(lon), distance * std::sin(lat), distance * std::cos(lat) * std::cos(lon)};
}

TEST_F(CamerasTest, OneRotationMovesTheEyeOrTheTargetOnTheOrbitSphere) {
    // The sine and cosine of 45°, for the cases with dy = 90. One unit of dx or dy is half a
    // degree and dx counts negatively: dx = -180 gives longitude 90, while dy = 400 would give
    // latitude 200 and is held at 89. Mode 1 moves the eye around the target; mode 0 keeps the
    // eye, so a longitude of 90 puts the target at (0, 0, 5) - (5, 0, 0) = (-5, 0, 5).
    const double s = std::sqrt(0.5);
    const struct {
        int mode, dx, dy;
        Vec eye, target, up;
    } cases[] = {
        {1, -180, 0, onSphere(5, 0, 90), {0, 0, 0}, {0, 1, 0}},              // dx turns the longitude the other way
        {1, 200, 0, onSphere(5, 0, -100), {0, 0, 0}, {0, 1, 0}},
        {1, 0, 90, onSphere(5, 45, 0), {0, 0, 0}, {0, s, -s}},               // up follows the tilt
        {1, 0, 400, onSphere(5, 89, 0), {0, 0, 0}, unit({0, std::cos(radians(89)), -std::sin(radians(89))})},
        {1, 0, -400, onSphere(5, -89, 0), {0, 0, 0}, unit({0, std::cos(radians(89)), std::sin(radians(89))})},
        {1, 1440, 0, onSphere(5, 0, 0), {0, 0, 0}, {0, 1, 0}},               // two full turns wrap to 0
        {0, -180, 0, {0, 0, 5}, Vec{0, 0, 5} - onSphere(5, 0, 90), {0, 1, 0}},  // the target swings
        {0, 0, 90, {0, 0, 5}, Vec{0, 0, 5} - onSphere(5, 45, 0), {0, s, -s}},
    };
    for (const auto& c : cases) {
        const std::string what = "mode " + std::to_string(c.mode) + ", dx " + std::to_string(c.dx) + ", dy " +
                                 std::to_string(c.dy);
        // A rotation changes the stored camera, so each case starts from a new one. Making it
        // current also gives the orbit the frame of the unrotated view.
        const uint32_t id = currentCameraOnZAxis(false);
        CameraOrbit& orbit = tracer->orbit();
        orbit.mode = c.mode;
        orbit.rotate(c.dx, c.dy);
        const CameraData& camera = *tracer->findCamera(id);
        expectNear(c.eye, camera.eye, "eye, " + what);
        expectNear(c.target, camera.target, "target, " + what);
        expectNear(c.up, camera.up, "up, " + what);
        // Without gimbal lock the orbit takes its frame anew from the moved camera after a
        // rotation. The latitude is therefore back at 0, while the distance to the target stays 5.
        EXPECT_EQ(0.0f, orbit.latitude) << "re-initialised, " << what;
        EXPECT_NEAR(5.0, orbit.distance, 1e-5) << what;
    }
}

TEST_F(CamerasTest, WithGimbalLockRotationsAccumulateClampAndWrap) {
    const uint32_t id = currentCameraOnZAxis(true);
    CameraOrbit& orbit = tracer->orbit();
    // Copies, not references, because they are compared with the orbit's frame after the four
    // steps.
    const float3 u = orbit.u, v = orbit.v, w = orbit.w;
    const struct {
        int dx, dy;
        double latitude, longitude;  // degrees after the step
    } steps[] = {
        {-500, 100, 50, 250},
        {-500, 100, 89, 140},   // 500° wraps to 140°; the latitude stops at 89°
        {800, -20, 79, -260},   // the wrap keeps the sign: -260°, not 100°
        {2000, -400, -89, -180},
    };
    // The angles carry over from step to step, at half a degree per unit. Longitude runs 250, then
    // 250 + 250 = 500 wrapped to 140, then 140 - 400 = -260, then -260 - 1000 = -1260 wrapped to
    // -180. Latitude runs 50, then 100 held at 89, then 89 - 10 = 79, then 79 - 200 = -121 held at
    // -89. Reordering the steps changes the expected values.
    for (const auto& step : steps) {
        orbit.rotate(step.dx, step.dy);
        const std::string what = std::to_string(step.dx) + ", " + std::to_string(step.dy);
        EXPECT_NEAR(radians(step.latitude), orbit.latitude, 1e-5) << what;
        EXPECT_NEAR(radians(step.longitude), orbit.longitude, 1e-5) << what;
        // The eye follows from the accumulated angles in the original frame, not from the previous
        // position of the eye.
        expectNear(onSphere(5, step.latitude, step.longitude), tracer->findCamera(id)->eye, "eye, " + what);
    }
    // Unlike in the test without gimbal lock, `up` does not tilt with the latitude.
    expectNear({0, 1, 0}, tracer->findCamera(id)->up, "up is kept");
    expectNear(vec(u), orbit.u, "u is kept");
    expectNear(vec(v), orbit.v, "v is kept");
    expectNear(vec(w), orbit.w, "w is kept");
}

TEST_F(CamerasTest, AnOrbitWithoutCameraDoesNothing) {
    CameraOrbit orbit;
    // With a camera, dx = 10 would turn the longitude by -5°. Without one, the call must return
    // before it touches the angles.
    orbit.rotate(10, 10);
    EXPECT_EQ(nullptr, orbit.camera);
    EXPECT_EQ(0.0f, orbit.longitude);
}

TEST_F(CamerasTest, CameraTexturesAreTheDevicesOwnTextureObjects) {
    const unsigned char texel[4] = {1, 2, 3, 4};
    // The two textures have the same content but different ids, so the checks below compare
    // texture objects and not pixels.
    const uint32_t first = tracer->setupTexture(1, 1, 8, 4, 0, texel);
    const uint32_t second = tracer->setupTexture(1, 1, 8, 4, 0, texel);
    ASSERT_NE(0u, first);
    const uint32_t one = tracer->setupCamera(CameraData{.textures = {second}});
    const uint32_t two = tracer->setupCamera(CameraData{.textures = {first, second}});
    const uint32_t skipped = tracer->setupCamera(CameraData{.textures = {0, first}});

    ASSERT_TRUE(tracer->setCurrentCamera(one, nullptr));
    for (const DeviceState& state : tracer->states()) {
        // The camera names textures by id; each device looks the id up in its own table and writes
        // its own object into the launch parameters.
        EXPECT_EQ(state.textures.at(second).sampler(), state.params.camera_tex0);
        EXPECT_EQ(0u, state.params.camera_tex1) << "a single id leaves texture 1 unset";
        EXPECT_EQ(second, state.camera_tex_ids[0]);
        EXPECT_EQ(0u, state.camera_tex_ids[1]);
    }
    // Shows that the devices' objects differ. Without this, the loop above could not tell a
    // correct lookup from the first device's object copied to both.
    ASSERT_NE(tracer->states()[0].params.camera_tex0, tracer->states()[1].params.camera_tex0);

    ASSERT_TRUE(tracer->setCurrentCamera(two, nullptr));
    for (const DeviceState& state : tracer->states()) {
        EXPECT_EQ(state.textures.at(first).sampler(), state.params.camera_tex0);
        EXPECT_EQ(state.textures.at(second).sampler(), state.params.camera_tex1);
    }

    // Comes after the camera with two textures on purpose: slot 0 still holds an object then, so
    // reading 0 shows that an id of 0 clears the slot. The id behind it keeps its position in slot
    // 1.
    ASSERT_TRUE(tracer->setCurrentCamera(skipped, nullptr));
    for (const DeviceState& state : tracer->states()) {
        EXPECT_EQ(0u, state.params.camera_tex0);
        EXPECT_EQ(state.textures.at(first).sampler(), state.params.camera_tex1);
    }
}

TEST_F(CamerasTest, AMissingCameraTextureThrowsWithItsSlot) {
    const unsigned char texel[4] = {};
    const uint32_t texture = tracer->setupTexture(1, 1, 8, 4, 0, texel);
    // texture + 100 is an id that was not given out. In the last case the 0 is skipped without an
    // error, so the message names slot 1, the position in the list and not the number of textures
    // found.
    const struct {
        std::vector<uint32_t> ids;
        const char* message;
    } cases[] = {
        {{texture + 100}, "Camera texture 0 not found."},
        {{texture, texture + 100}, "Camera texture 1 not found."},
        {{0, texture + 100}, "Camera texture 1 not found."},
    };
    for (const auto& c : cases) {
        const uint32_t id = tracer->setupCamera(CameraData{.eye = {0, 0, 9}, .textures = c.ids});
        try {
            tracer->setCurrentCamera(id, nullptr);
            // Reached just when the call above returns instead of throwing.
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const sutil::Exception& error) {
            EXPECT_STREQ(c.message, error.what());
        }
        // The exception does not undo the view: the eye of the new camera is already in the launch
        // parameters when the texture lookup fails.
        EXPECT_FLOAT_EQ(9.0f, tracer->states()[0].params.eye.z) << "the view was written before the failure";
        // Reset so that the 9 seen in the next case has to come from that case's own call.
        tracer->states()[0].params.eye.z = 0.0f;
    }
}

TEST_F(CamerasTest, AMissingTextureOnALaterDeviceFailsAfterTheEarlierDevices) {
    const unsigned char texel[4] = {};
    const uint32_t texture = tracer->setupTexture(1, 1, 8, 4, 0, texel);
    // Setup put the texture on both devices; removing it from the second makes the lookup fail
    // there after the first device has succeeded.
    tracer->states()[1].textures.erase(texture);
    const uint32_t id = tracer->setupCamera(CameraData{.textures = {texture}});
    EXPECT_THROW(tracer->setCurrentCamera(id, nullptr), sutil::Exception);
    // The first device keeps its new texture after the exception. The second has already recorded
    // the id, but its texture object stays 0, so the devices are left in different states.
    EXPECT_EQ(tracer->states()[0].textures.at(texture).sampler(), tracer->states()[0].params.camera_tex0);
    EXPECT_EQ(texture, tracer->states()[1].camera_tex_ids[0]);
    EXPECT_EQ(0u, tracer->states()[1].params.camera_tex0);
}

// Through the exported functions, inspecting the instance they reach.
TEST_F(CamerasTest, FocusSetWithoutUpdateReachesTheDevicesWithTheNextUpdate) {
    testing::internal::CaptureStdout();
    const uint32_t instance = ApiCreatePathTracer(32, 16, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                                  nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                                  nullptr, 0, nullptr, 0, 0, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(0u, instance);
    const float eye[3] = {0, 0, 5}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    // The program name resolves through the fixture's working folder, just as for cameras set up
    // directly on a tracer.
    const uint32_t camera =
        ApiSetupCamera(instance, "cam.cu::__raygen__pinhole", eye, target, up, 35, 0.2f, 0, 1, 0, 0, 1, 0, nullptr, 0);
    ASSERT_EQ(1u, ApiSetCurrentCamera(instance, camera, nullptr));
    // The registry maps the exported id to the instance. The reference reads the second device's
    // live parameters, so the checks below see each change without another lookup; it must not be
    // used once the instance is destroyed.
    const Params& params = InstanceRegistry::get().find(instance)->states()[1].params;

    // With 0 as the last argument the value is stored in the camera alone, so the devices keep the
    // focus of 1 given at setup until ApiUpdateCamera() runs. The calls further down pass 1 and
    // reach the devices at once.
    EXPECT_EQ(1u, ApiSetCameraFocus(instance, camera, 3.0f, 0));
    EXPECT_FLOAT_EQ(1.0f, params.focus);
    EXPECT_EQ(1u, ApiUpdateCamera(instance));
    EXPECT_FLOAT_EQ(3.0f, params.focus);

    EXPECT_EQ(1u, ApiSetCameraAperture(instance, camera, 0.7f, 1));
    EXPECT_FLOAT_EQ(0.7f, params.aperture);
    // Given in degrees. Besides the field of view in radians, the frame has to be recomputed,
    // which the check of V shows.
    EXPECT_EQ(1u, ApiSetCameraFov(instance, camera, 90.0f, 1));
    EXPECT_NEAR(radians(90), params.fov, 1e-6);
    EXPECT_NEAR(5.0, params.V.y, 1e-5) << "half-height at the target: 5 · tan 45°";
    EXPECT_EQ(1u, ApiDestroyPathTracer(instance, nullptr));
}

}  // namespace
}  // namespace quillray
