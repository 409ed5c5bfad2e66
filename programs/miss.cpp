// Miss programs of radiance rays. The scene is lit from all sides by a constant environment of
// `ambient_color`; what the camera sees where nothing is hit depends on the program:
//   __miss__background: `bg_color` (the environment still lights the scene),
//   __miss__ambient:    the environment itself.
// Occlusion rays that miss run no program (an empty miss group): nothing blocked them.
#include "common/path_state.h"

#include <device_program.h>

namespace quillray::programs {
namespace {

// The background is the camera ray's first "hit": its colour is the albedo guide, its normal
// faces the camera, and the hit-position and id images keep their background entries.
void escape(float3 seenByCamera) {
    PathState& path = currentPath();
    if (path.isCameraRay()) {
        path.add(seenByCamera);
        path.albedo = seenByCamera;
        path.normal = -normalize(optixGetWorldRayDirection());
        return;
    }
    // A surface that sampled the environment towards its lights already counted it.
    if (!path.ambientSampled)
        path.add(params.ambient_color);
}

}  // namespace
}  // namespace quillray::programs

extern "C" void __miss__background() { quillray::programs::escape(params.bg_color); }

extern "C" void __miss__ambient() { quillray::programs::escape(params.ambient_color); }
