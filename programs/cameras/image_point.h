// Where in the view a camera sample lies, shared by every camera program.
//
// The view comes from the launch parameters: `eye`, and U, V, W, the half-extents of the image
// plane at the target and the vector from the eye to its centre (neg_unit_U/V/W are their
// negated unit vectors). Sample row 0 looks along -V, the bottom of the view; the gather puts
// sample row 0 into the last image row, so images come out top row first.
#pragma once

#include "../integrator/path_tracer.h"

#include <device_program.h>

namespace quillray::programs {

// A point of the image in [0, 1]^2: u from the left edge towards +U, v from the bottom edge
// towards +V.
struct ImagePoint {
    float u, v;
};

// A random point of the pixel. It takes the sample's first 2-D point, so the pixel jitter comes
// before anything else a camera draws.
inline ImagePoint jitteredImagePoint(const Pixel& pixel, Sampler& sampler) {
    float jx, jy;
    sampler.next2D(jx, jy);
    return {(static_cast<float>(pixel.x) + jx) / static_cast<float>(params.width),
            (static_cast<float>(pixel.y) + jy) / static_cast<float>(params.height)};
}

// The pixel's centre, for what a camera reads once per pixel.
inline ImagePoint pixelCentre(const Pixel& pixel) {
    return {(static_cast<float>(pixel.x) + 0.5f) / static_cast<float>(params.width),
            (static_cast<float>(pixel.y) + 0.5f) / static_cast<float>(params.height)};
}

// The offset of the point in the plane of U and V: U * (2u - 1) + V * (2v - 1).
inline float3 imagePlaneOffset(ImagePoint point) {
    return params.U * (2.0f * point.u - 1.0f) + params.V * (2.0f * point.v - 1.0f);
}

// From the eye to the point on the image plane through the target (not unit).
inline float3 towardsImagePlane(ImagePoint point) { return imagePlaneOffset(point) + params.W; }

// The unit vectors of the view: right, up and forward.
inline float3 unitRight() { return -params.neg_unit_U; }
inline float3 unitUp() { return -params.neg_unit_V; }
inline float3 unitForward() { return -params.neg_unit_W; }

}  // namespace quillray::programs
