// Cameras through the exported interface: ids, unknown instances and cameras, the vector
// setters and getters, switching the current camera, rotation and reported failures.
#include "api_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using qr7test::capturedStdout;

// Lets expected values be written as brace lists and passed by value, while the interface itself
// takes and fills float[3] arrays; eyeOf() and upOf() convert between the two.
struct Vector {
    float x, y, z;
};

// An instance on two devices, run in a private folder whose ./cuda holds "cam.cu"'s program file.
class CamerasApiTest : public testing::Test {
protected:
    // The device count must be in the environment before createTracer() runs. The process id in
    // the folder name keeps test processes that run at the same time apart, and the working
    // directory changes because programs are looked up under ./cuda. Creation prints the device
    // listing, which is captured to keep it out of the test output.
    void SetUp() override {
        setenv("QUILLRAY_CPU_DEVICES", "2", 1);
        m_dir = std::filesystem::temp_directory_path() / ("qr7-cameras-api-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir / "cuda");
        std::filesystem::current_path(m_dir);
        std::ofstream(m_dir / "cuda" / "cam.ir") << "raygen text";
        capturedStdout([&] { instance = qr7test::createTracer(); });
        ASSERT_NE(0u, instance);
    }

    // Runs even when SetUp() failed, so the instance may be 0, an id no instance has. The process
    // leaves the folder before it is removed, because otherwise its working directory would no
    // longer exist.
    void TearDown() override {
        ApiDestroyPathTracer(instance, nullptr);
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(m_dir);
    }

    // Target at the origin and up along +y put a camera at (0, 0, 5) at longitude 0 and latitude
    // 0, five units away; the expected positions of the rotation tests rest on this. The camera is
    // only registered, not made current, and neither its program file nor its textures are looked
    // up yet.
    uint32_t setupCamera(Vector eye, const std::vector<uint32_t>& textures = {}, uint8_t glock = 0) {
        const float eyes[3] = {eye.x, eye.y, eye.z}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        return ApiSetupCamera(instance, "cam.cu::__raygen__pinhole", eyes, target, up, 35, 0.2f, 0, 1, 0, 0, 1, glock,
                              textures.data(), textures.size());
    }

    // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. A
    // failed getter is recorded and leaves the zeros of `v` as the result.
    Vector eyeOf(uint32_t camera) {
        float v[3] = {};
        EXPECT_EQ(1u, ApiGetCameraEye(instance, camera, v));
        return {v[0], v[1], v[2]};
    }

    Vector upOf(uint32_t camera) {
        float v[3] = {};
        EXPECT_EQ(1u, ApiGetCameraUp(instance, camera, v));
        return {v[0], v[1], v[2]};
    }

    uint32_t instance = 0;

private:
    std::filesystem::path m_dir;
};

// The tolerance is absolute and applies to each component. It absorbs float rounding in the sines
// and cosines, yet is far below the 0.04 units that one half-degree step moves an eye at distance
// 5.
void expectNear(Vector expected, Vector actual, const std::string& what) {
    EXPECT_NEAR(expected.x, actual.x, 1e-4) << what;
    EXPECT_NEAR(expected.y, actual.y, 1e-4) << what;
    EXPECT_NEAR(expected.z, actual.z, 1e-4) << what;
}

TEST_F(CamerasApiTest, UnknownInstancesAndCamerasGiveZero) {
    const uint32_t camera = setupCamera({0, 0, 5});
    // A setter asked to update returns 0 when no camera is current. Making one current first
    // ensures that the zeros below come from the unknown ids.
    ASSERT_EQ(1u, ApiSetCurrentCamera(instance, camera, nullptr));
    float v[3] = {1, 2, 3};
    char error[32] = "stale";
    // Wrapping the calls in one signature lets the loop drive each through the same three bad id
    // pairs. The setters read `v` and the getters would write to it, so a single comparison after
    // the loop shows whether a getter copied anything out.
    const std::function<uint32_t(uint32_t id, uint32_t cameraId)> calls[] = {
        [&](uint32_t id, uint32_t c) { return ApiSetCurrentCamera(id, c, error); },
        [&](uint32_t id, uint32_t c) { return ApiGetCameraGLock(id, c); },
        [&](uint32_t id, uint32_t c) { return ApiSetCameraGLock(id, c, 1); },
        [&](uint32_t id, uint32_t c) { return ApiRotateCameraEye(id, c, 10, 10, 1); },
        [&](uint32_t id, uint32_t c) { return ApiRotateCameraTarget(id, c, 10, 10, 1); },
        [&](uint32_t id, uint32_t c) { return ApiGetCameraEye(id, c, v); },
        [&](uint32_t id, uint32_t c) { return ApiSetCameraEye(id, c, v, 1); },
        [&](uint32_t id, uint32_t c) { return ApiGetCameraTarget(id, c, v); },
        [&](uint32_t id, uint32_t c) { return ApiSetCameraTarget(id, c, v, 1); },
        [&](uint32_t id, uint32_t c) { return ApiGetCameraUp(id, c, v); },
        [&](uint32_t id, uint32_t c) { return ApiSetCameraUp(id, c, v, 1); },
        [&](uint32_t id, uint32_t c) { return ApiSetCameraFocus(id, c, 2, 1); },
        [&](uint32_t id, uint32_t c) { return ApiSetCameraFov(id, c, 50, 1); },
        [&](uint32_t id, uint32_t c) { return ApiSetCameraAperture(id, c, 0.5f, 1); },
    };
    const std::string console = capturedStdout([&] {
        for (size_t i = 0; i < std::size(calls); ++i) {
            EXPECT_EQ(0u, calls[i](instance + 1, camera)) << "call " << i << ", unknown instance";
            EXPECT_EQ(0u, calls[i](instance, camera + 1)) << "call " << i << ", unknown camera";
            EXPECT_EQ(0u, calls[i](instance, 0)) << "call " << i << ", camera 0";
        }
        EXPECT_EQ(0u, ApiUpdateCamera(instance + 1));
        const float eye[3] = {1, 1, 1};
        EXPECT_EQ(0u, ApiSetupCamera(instance + 1, "cam.cu::x", eye, eye, eye, 35, 0, 0, 1, 0, 0, 1, 0, nullptr, 0));
    });
    EXPECT_EQ("", console) << "unknown ids are no error";
    // The buffer started as "stale", so ApiSetCurrentCamera clears the error text even when it
    // finds no camera to work on.
    EXPECT_STREQ("", error);
    expectNear({1, 2, 3}, {v[0], v[1], v[2]}, "nothing copied out");
    expectNear({0, 0, 5}, eyeOf(camera), "the camera is untouched");
    EXPECT_EQ(0u, ApiGetCameraGLock(instance, camera));
}

// The camera counter is shared by all instances, but lookups are not: the second instance gets id
// 3 and still does not know id 1. The literal ids need a process in which no earlier test has set
// up a camera.
TEST_F(CamerasApiTest, CameraIdsStartAtOneAndContinueInTheNextInstance) {
    EXPECT_EQ(1u, setupCamera({0, 0, 5}));
    EXPECT_EQ(2u, setupCamera({0, 0, 5}));
    uint32_t second = 0;
    capturedStdout([&] { second = qr7test::createTracer(); });
    const float eye[3] = {1, 1, 1};
    EXPECT_EQ(3u, ApiSetupCamera(second, "", eye, eye, eye, 35, 0, 0, 1, 0, 0, 1, 0, nullptr, 0));
    float out[3] = {};
    EXPECT_EQ(0u, ApiGetCameraEye(second, 1, out)) << "cameras belong to their instance";
    EXPECT_EQ(1u, ApiDestroyPathTracer(second, nullptr));
}

TEST_F(CamerasApiTest, VectorsAreStoredAndReadBack) {
    const uint32_t camera = setupCamera({0, 0, 5});
    const float eye[3] = {1, 2, 3}, target[3] = {-1, 0.5f, 2}, up[3] = {0, 0, 2};
    EXPECT_EQ(1u, ApiSetCameraEye(instance, camera, eye, 0));
    EXPECT_EQ(1u, ApiSetCameraTarget(instance, camera, target, 0));
    EXPECT_EQ(1u, ApiSetCameraUp(instance, camera, up, 0));
    float out[3] = {};
    ASSERT_EQ(1u, ApiGetCameraTarget(instance, camera, out));
    expectNear({-1, 0.5f, 2}, {out[0], out[1], out[2]}, "target");
    expectNear({1, 2, 3}, eyeOf(camera), "eye");
    expectNear({0, 0, 2}, upOf(camera), "up is stored as given");
    // The camera is known and the same setter succeeded above with 0 as its last argument. With 1
    // the call also has to update the current camera, and since there is none it returns 0.
    EXPECT_EQ(0u, ApiSetCameraEye(instance, camera, eye, 1)) << "update without a current camera";
    EXPECT_EQ(0u, ApiSetCameraFocus(instance, camera, 2, 1));
}

TEST_F(CamerasApiTest, MissingArgumentsOfASetupKeepTheDefaults) {
    // The texture count of 5 comes with a null list, so the setup has to get through without
    // reading the list.
    const uint32_t camera = ApiSetupCamera(instance, nullptr, nullptr, nullptr, nullptr, 35, 0, 0, 1, 0, 0, 1, 0,
                                           nullptr, 5);
    expectNear({1, 1, 1}, eyeOf(camera), "eye");
    expectNear({0, 1, 0}, upOf(camera), "up");
    EXPECT_EQ(0u, ApiGetCameraEye(instance, camera, nullptr));
    EXPECT_EQ(0u, ApiSetCameraUp(instance, camera, nullptr, 0));
}

TEST_F(CamerasApiTest, MakingACameraCurrentTwiceSucceedsTwice) {
    const uint32_t camera = setupCamera({0, 0, 5});
    char error[32] = "stale";
    EXPECT_EQ(1u, ApiSetCurrentCamera(instance, camera, error));
    EXPECT_STREQ("", error);
    // Without this reset the buffer would still be empty from the first call and could not show
    // that the second one clears it too.
    std::snprintf(error, sizeof error, "stale");
    EXPECT_EQ(1u, ApiSetCurrentCamera(instance, camera, error));
    EXPECT_STREQ("", error);
    EXPECT_EQ(1u, ApiUpdateCamera(instance));
}

TEST_F(CamerasApiTest, AMissingProgramFileIsPrintedAndCopied) {
    const float eye[3] = {0, 0, 5}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    // Setup accepts the name without opening the file, so the failure appears only when the camera
    // is made current.
    const uint32_t camera =
        ApiSetupCamera(instance, "absent.cu::__raygen__x", eye, target, up, 35, 0, 0, 1, 0, 0, 1, 0, nullptr, 0);
    std::vector<char> error(16384, 'x');
    uint32_t result = 1;
    const std::string console = capturedStdout([&] { result = ApiSetCurrentCamera(instance, camera, error.data()); });
    EXPECT_EQ(0u, result);
    const std::string text = error.data();
    EXPECT_NE(std::string::npos, text.find("(absent.cu).")) << text;
    EXPECT_EQ(text + "\n", console);
    EXPECT_EQ(0u, ApiUpdateCamera(instance)) << "the camera did not become current";
}

TEST_F(CamerasApiTest, AMissingCameraTextureIsReportedAsAnError) {
    const uint32_t camera = setupCamera({0, 0, 5}, {4242});
    std::vector<char> error(16384, 'x');
    uint32_t result = 1;
    std::string console = capturedStdout([&] { result = ApiSetCurrentCamera(instance, camera, error.data()); });
    EXPECT_EQ(0u, result);
    EXPECT_STREQ("Camera texture 0 not found.", error.data());
    EXPECT_EQ("Camera texture 0 not found.\n", console);

    // The camera became current before its textures were looked up: every update fails alike.
    console = capturedStdout([&] {
        EXPECT_EQ(0u, ApiUpdateCamera(instance));
        EXPECT_EQ(0u, ApiSetCameraFocus(instance, camera, 3, 1));
        EXPECT_EQ(1u, ApiSetCameraFocus(instance, camera, 3, 0)) << "no update, no failure";
    });
    EXPECT_EQ("err: Camera texture 0 not found.\nerr: Camera texture 0 not found.\n", console);
}

TEST_F(CamerasApiTest, GimbalLockIsStoredPerCamera) {
    const uint32_t locked = setupCamera({0, 0, 5}, {}, 1);
    const uint32_t free = setupCamera({0, 0, 5});
    EXPECT_EQ(1u, ApiGetCameraGLock(instance, locked));
    EXPECT_EQ(0u, ApiGetCameraGLock(instance, free));
    // Any non-zero value switches the lock on and is read back as 1, not as the 7 passed in.
    EXPECT_EQ(1u, ApiSetCameraGLock(instance, free, 7));
    EXPECT_EQ(1u, ApiGetCameraGLock(instance, free));
    EXPECT_EQ(1u, ApiSetCameraGLock(instance, locked, 0));
    EXPECT_EQ(0u, ApiGetCameraGLock(instance, locked));
}

// The rotations return 1 although nothing moves, so the return value tells only that the instance
// and camera are known.
TEST_F(CamerasApiTest, RotationBeforeAnyCurrentCameraMovesNothing) {
    const uint32_t camera = setupCamera({0, 0, 5});
    EXPECT_EQ(1u, ApiRotateCameraEye(instance, camera, -180, 40, 1));
    EXPECT_EQ(1u, ApiRotateCameraTarget(instance, camera, -180, 40, 0));
    expectNear({0, 0, 5}, eyeOf(camera), "eye");
}

TEST_F(CamerasApiTest, RotationMovesTheCurrentCameraWhicheverCameraIsNamed) {
    const uint32_t current = setupCamera({0, 0, 5});
    const uint32_t other = setupCamera({0, 0, 7});
    ASSERT_EQ(1u, ApiSetCurrentCamera(instance, current, nullptr));
    // One unit turns by half a degree, and a negative dx moves the eye toward +x: -180 units are
    // 90°, from (0, 0, 5) to (5, 0, 0). The id of `other` is only checked for existence.
    EXPECT_EQ(1u, ApiRotateCameraEye(instance, other, -180, 0, 1));
    expectNear({5, 0, 0}, eyeOf(current), "the current camera turned 90° about its target");
    expectNear({0, 0, 7}, eyeOf(other), "the named camera stays");

    // Seen from the eye at (5, 0, 0), the target lies at offset (-5, 0, 0). Turning that by 90°
    // gives (0, 0, -5), so the target lands at (5, 0, -5).
    EXPECT_EQ(1u, ApiRotateCameraTarget(instance, current, 180, 0, 0));
    float target[3] = {};
    ASSERT_EQ(1u, ApiGetCameraTarget(instance, current, target));
    expectNear({5, 0, -5}, {target[0], target[1], target[2]}, "the target swings around the eye");
}

TEST_F(CamerasApiTest, DeltasAreTruncatedTowardZero) {
    const float half = 0.5f * 3.14159265f / 180.0f;  // half a degree
    // -1.7 counts as -1 and turns half a degree; 2.5 counts as 2 and turns a full degree the other
    // way. Rounding would make 0.9 a step and flooring would make -0.99 one, and either would move
    // the eye by about 0.044 units, well beyond the tolerance.
    const struct {
        float dx, dy;
        Vector eye;
    } cases[] = {
        {0.9f, 0.9f, {0, 0, 5}},
        {-0.99f, -0.5f, {0, 0, 5}},
        {-1.7f, 0, {5 * std::sin(half), 0, 5 * std::cos(half)}},
        {2.5f, 0, {-5 * std::sin(2 * half), 0, 5 * std::cos(2 * half)}},
        {0, -2.99f, {0, -5 * std::sin(2 * half), 5 * std::cos(2 * half)}},
    };
    for (const auto& c : cases) {
        const uint32_t camera = setupCamera({0, 0, 5});
        // An up vector of length 2 makes the length check below meaningful: the default up is
        // already of unit length and would pass even if the rotation left it alone.
        const float longUp[3] = {0, 2, 0};
        ASSERT_EQ(1u, ApiSetCameraUp(instance, camera, longUp, 0));
        ASSERT_EQ(1u, ApiSetCurrentCamera(instance, camera, nullptr));
        EXPECT_EQ(1u, ApiRotateCameraEye(instance, camera, c.dx, c.dy, 1));
        const std::string what = std::to_string(c.dx) + ", " + std::to_string(c.dy);
        expectNear(c.eye, eyeOf(camera), "eye, " + what);
        const Vector up = upOf(camera);
        EXPECT_NEAR(1.0, std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z), 1e-5)
            << "up is re-derived from the frame (unit length) even without motion, " << what;
    }
}

TEST_F(CamerasApiTest, ViewSettersOfTheCurrentCameraRestartTheOrbit) {
    // With gimbal lock the orbit keeps its angles between rotations: only a restart resets them.
    const uint32_t camera = setupCamera({0, 0, 5}, {}, 1);
    ASSERT_EQ(1u, ApiSetCurrentCamera(instance, camera, nullptr));
    ASSERT_EQ(1u, ApiRotateCameraEye(instance, camera, -180, 0, 0));  // longitude 90°
    const float eye[3] = {0, 0, 8};
    ASSERT_EQ(1u, ApiSetCameraEye(instance, camera, eye, 1));
    // Had the orbit kept its 90°, this second quarter turn would end at longitude 180°, behind the
    // target, instead of at (8, 0, 0).
    ASSERT_EQ(1u, ApiRotateCameraEye(instance, camera, -180, 0, 1));
    expectNear({8, 0, 0}, eyeOf(camera), "the rotation starts from the new eye at longitude 0");

    const uint32_t overThePole = setupCamera({0, 0, 5}, {}, 1);
    ASSERT_EQ(1u, ApiSetCurrentCamera(instance, overThePole, nullptr));
    // 400 units ask for 200°, far past the limit, so the eye stops at 89° and the next 40 units
    // change nothing.
    ASSERT_EQ(1u, ApiRotateCameraEye(instance, overThePole, 0, 400, 0));  // stops at latitude 89°
    const Vector atTheStop = eyeOf(overThePole);
    ASSERT_EQ(1u, ApiRotateCameraEye(instance, overThePole, 0, 40, 0));
    expectNear(atTheStop, eyeOf(overThePole), "the latitude stays at its limit");
    // Setting the fov restarts the orbit even with 0 as the last argument, that is, without an
    // update.
    ASSERT_EQ(1u, ApiSetCameraFov(instance, overThePole, 50, 0));
    ASSERT_EQ(1u, ApiRotateCameraEye(instance, overThePole, 0, 40, 0));
    // 89° plus 40 units of half a degree make 109°. The eye passes over the pole to about (0,
    // 4.73, -1.63), because the restarted latitude has counted only 20° and is still under its
    // limit.
    const float past = 109 * 3.14159265f / 180;
    expectNear({0, 5 * std::sin(past), 5 * std::cos(past)}, eyeOf(overThePole),
               "after a new fov the latitude counts from the current eye again");
}

}  // namespace
