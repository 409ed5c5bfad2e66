// The orthographic camera: parallel rays along W, one from each point of the rectangle of
// half-extents U and V centred on the eye. U and V are the half-extents of the pinhole view at the
// target (they carry the field of view and the target distance), so the plane through the target
// looks the same size through both cameras; everything else keeps its size at any distance.
// Rays start in the plane of the eye: what lies behind it is not seen.
#include "image_point.h"

namespace quillray::programs {
namespace {

CameraRay orthographic(const Pixel& pixel, Sampler& sampler) {
    return {params.eye + imagePlaneOffset(jitteredImagePoint(pixel, sampler)), unitForward()};
}

}  // namespace
}  // namespace quillray::programs

extern "C" void __raygen__orthographic() { quillray::programs::renderSlot(quillray::programs::orthographic); }
