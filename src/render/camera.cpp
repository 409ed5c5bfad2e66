// Camera frame and orbit, in single precision with fixed constants so that every platform derives
// the same vectors from the same view.
#include "render/camera.h"

#include <algorithm>
#include <cmath>

namespace quillray {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kInvPi = 0.31830987f;

float3 operator+(const float3& a, const float3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
float3 operator-(const float3& a, const float3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float3 operator-(const float3& a) { return {-a.x, -a.y, -a.z}; }
float3 operator*(const float3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float3 operator*(float s, const float3& a) { return a * s; }

float3 cross(const float3& a, const float3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float length(const float3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

float3 normalize(const float3& a) { return a * (1.0f / length(a)); }

}  // namespace

// Needs an eye apart from the target and an up vector not parallel to the view, since normalize
// divides by the length of their cross product. With the target 2 away, 90 degrees and aspect 1.5,
// V gets length 2 and U length 3.
CameraFrame cameraFrame(const float3& eye, const float3& target, const float3& up, float fovDegrees, float aspect) {
    const float3 W = target - eye;
    const float wlen = length(W);
    float3 U = normalize(cross(W, up));
    float3 V = normalize(cross(U, W));
    const float vlen = wlen * std::tan(fovDegrees * 0.5f * kPi / 180.0f);
    V = V * vlen;
    const float ulen = vlen * aspect;
    U = U * ulen;
    return {U, V, W};
}

float3 negatedUnit(const float3& v) {
    const float len = length(v);
    return {-v.x / len, -v.y / len, -v.z / len};
}

void CameraOrbit::reinit() {
    const CameraFrame frame = cameraFrame(camera->eye, camera->target, camera->up, camera->fov, camera->aspect);
    u = normalize(frame.U);
    // v points from the target to the eye, so at zero angles the offset in rotate is distance * v,
    // which gives back the current view.
    v = normalize(-frame.W);
    w = normalize(frame.V);
    latitude = longitude = 0.0f;
    distance = length(camera->target - camera->eye);
}

void CameraOrbit::rotate(int dx, int dy) {
    if (!camera)
        return;
    const float latitudeDegrees =
        std::clamp(latitude * kInvPi * 180.0f + static_cast<float>(dy) * 0.5f, -89.0f, 89.0f);
    latitude = latitudeDegrees * kPi / 180.0f;
    // fmod keeps the sign: dx = 800 from zero gives -400 degrees, stored as -40.
    const float longitudeDegrees = std::fmod(longitude * kInvPi * 180.0f - static_cast<float>(dx) * 0.5f, 360.0f);
    longitude = longitudeDegrees * kPi / 180.0f;

    const float cosLatitude = std::cos(latitude);
    const float3 offset = distance * (cosLatitude * std::sin(longitude) * u + cosLatitude * std::cos(longitude) * v +
                                      std::sin(latitude) * w);
    if (mode == 1)
        camera->eye = camera->target + offset;
    else
        camera->target = camera->eye - offset;

    // With the lock, angles add up against the fixed frame. Without it, reinit rebuilds the frame
    // from the moved camera and zeroes the angles, so the 89 degree clamp limits a single call,
    // not the sum.
    if (camera->glock)
        return;
    reinit();
    // Must follow reinit, which derives the new w from the old up vector.
    camera->up = w;
}

}  // namespace quillray
