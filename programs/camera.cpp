// The pinhole camera: one path per sample slot and subframe, through a random point of the
// slot's pixel.
//
// The view comes from the launch parameters: `eye`, and U, V, W, the half-extents of the image
// plane and the vector from the eye to its centre. Sample row 0 looks along -V, the bottom of the
// view; the gather puts sample row 0 into the last image row, so images come out top row first.
// What the path tracer writes per slot and pixel is described in integrator/path_tracer.h.
#include "integrator/path_tracer.h"

#include <device_program.h>

namespace quillray::programs {
namespace {

CameraRay pinhole(const Pixel& pixel, Sampler& sampler) {
    float jx, jy;
    sampler.next2D(jx, jy);
    const float sx = (static_cast<float>(pixel.x) + jx) / static_cast<float>(params.width);
    const float sy = (static_cast<float>(pixel.y) + jy) / static_cast<float>(params.height);
    return {params.eye, normalize(params.U * (2.0f * sx - 1.0f) + params.V * (2.0f * sy - 1.0f) + params.W)};
}

}  // namespace
}  // namespace quillray::programs

extern "C" void __raygen__pinhole() { quillray::programs::renderSlot(quillray::programs::pinhole); }
