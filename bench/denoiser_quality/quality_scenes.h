// The scenes the denoiser is measured on, each a different trial for it:
//   particles: spheres on a ground plane under a large area light, soft shadows no guide shows;
//   textured:  a smooth torus with a colour texture on a ground plane, detail only the albedo
//              guide explains;
//   curves:    a dense tangle of linear, quadratic and cubic B-spline curves a few pixels wide
//              over a ground plane, edges everywhere.
#pragma once

#include "host_scene.h"

#include <span>

namespace qr7bench {

struct QualityScene {
    const char* name;
    void (*build)(HostScene& scene);
};

// Changes whenever a scene changes, so that references rendered before are not used again.
inline constexpr const char* kScenesVersion = "scenes-2";

std::span<const QualityScene> qualityScenes();

}  // namespace qr7bench
