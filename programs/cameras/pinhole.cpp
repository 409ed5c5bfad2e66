// The pinhole camera: every ray leaves the eye through a random point of its pixel on the image
// plane. What the path tracer writes per slot and pixel is described in integrator/path_tracer.h.
#include "image_point.h"

namespace quillray::programs {
namespace {

CameraRay pinhole(const Pixel& pixel, Sampler& sampler) {
    return {params.eye, normalize(towardsImagePlane(jitteredImagePoint(pixel, sampler)))};
}

}  // namespace
}  // namespace quillray::programs

extern "C" void __raygen__pinhole() { quillray::programs::renderSlot(quillray::programs::pinhole); }
