// The scenes the denoiser is measured on, each a different trial for it:
//   particles: spheres on a ground plane under a large area light, soft shadows no guide shows;
//   textured:  a smooth torus with a colour texture on a ground plane, detail only the albedo
//              guide explains;
//   curves:    a dense tangle of linear, quadratic and cubic B-spline curves a few pixels wide
//              over a ground plane, edges everywhere;
//   colormapped: 40 000 balls 2 to 8 pixels wide, coloured through a colour map whose albedos
//              have one channel near zero, on a grey ground.
#pragma once

#include "host_scene.h"

#include <span>

namespace qr7bench {

struct QualityScene {
    const char* name;
    void (*build)(HostScene& scene);
    // Held to the speck target alone: detail a few pixels wide that the filter is not yet asked to
    // keep as the other scenes' (its gains and losses are printed all the same).
    bool specksOnly = false;
};

// Changes whenever a scene changes, so that references rendered before are not used again.
inline constexpr const char* kScenesVersion = "scenes-3";

std::span<const QualityScene> qualityScenes();

}  // namespace qr7bench
