// Miss programs of radiance rays. What lights the scene from far away is the environment
// (common/environment.h: the background texture, else `ambient_color`); the program decides what
// a camera ray sees where nothing is hit:
//   __miss__background:  `bg_color`,
//   __miss__ambient:     `ambient_color`,
//   __miss__environment: the environment itself,
//   __miss__transparent: nothing, with alpha 0 in the image.
// Scattered rays that escape bring the environment whatever the program (the ray-generation
// program adds it, weighted against the environment's own samples). Occlusion rays that miss
// run no program (an empty miss group): nothing blocked them.
#include "common/environment.h"
#include "common/path_state.h"

#include <device_program.h>

namespace quillray::programs {
namespace {

// The background is the camera ray's first "hit": its colour is the albedo guide, its normal
// faces the camera, and the hit-position and id images keep their background entries.
void escape(float3 seenByCamera, float alpha = 1.0f) {
    PathState& path = currentPath();
    path.hitFound = false;
    if (!path.isCameraRay())
        return;
    path.add(seenByCamera);
    path.alpha = alpha;
    path.albedo = seenByCamera;
    path.normal = -normalize(optixGetWorldRayDirection());
}

}  // namespace
}  // namespace quillray::programs

extern "C" void __miss__background() { quillray::programs::escape(params.bg_color); }

extern "C" void __miss__ambient() { quillray::programs::escape(params.ambient_color); }

extern "C" void __miss__environment() {
    quillray::programs::escape(quillray::programs::environmentRadiance(optixGetWorldRayDirection()));
}

extern "C" void __miss__transparent() { quillray::programs::escape({0.0f, 0.0f, 0.0f}, 0.0f); }
