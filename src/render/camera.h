// Cameras: a view, the ray-generation program that renders through it, and the orbit that turns
// mouse-style deltas into camera motion.
#pragma once

#include "foundation/gpu.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillray {

using qr7cpu::float3;

struct CameraData {
    std::string name = "not_set";  // ray-generation program, "file::entry"
    float3 eye{1.0f, 1.0f, 1.0f};
    float3 target{0.0f, 0.0f, 0.0f};
    float3 up{0.0f, 1.0f, 0.0f};
    float fov = 35.0f;  // vertical, degrees
    float aspect = 1.0f;
    float aperture = 0.2f;
    float value1 = 0.0f;
    float focus = 1.0f;
    float value2 = 0.0f;
    float value3 = 0.0f;
    float blend = 1.0f;  // 1: running mean; otherwise the exponential blend factor of the gather
    bool glock = false;  // gimbal lock: the orbit keeps its frame and the up vector
    std::vector<uint32_t> textures{};  // entries 0 and 1 are camera textures 0 and 1
};

// The image-plane frame of a view: U and V are the half-extents at the target, W runs from the
// eye to the target with its length.
struct CameraFrame {
    float3 U, V, W;
};
CameraFrame cameraFrame(const float3& eye, const float3& target, const float3& up, float fovDegrees, float aspect);
// -v / |v|: the unit vectors the ray-generation program builds its rays from.
float3 negatedUnit(const float3& v);

class CameraOrbit {
public:
    int mode = 1;  // 1: the eye moves around the target; 0: the target moves around the eye
    CameraData* camera = nullptr;
    float distance = 0.0f;
    float latitude = 0.0f;   // radians
    float longitude = 0.0f;  // radians
    float3 u{}, v{}, w{};

    // Takes the frame of the orbit's camera (which must be set).
    void reinit();
    // Half a degree per unit of delta; moves the camera's eye (mode 1) or target (mode 0).
    // Does nothing before a camera is set.
    void rotate(int dx, int dy);
};

}  // namespace quillray
