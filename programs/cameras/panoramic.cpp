// The panoramic camera: an equirectangular image of the whole sphere of directions around the
// eye. Columns run through 360 degrees of longitude, rows through 180 degrees of latitude: the
// image centre looks along W, the left and right edges behind, the top row along V and the
// bottom row against it. Only the directions of U, V and W count, not their lengths, so the field
// of view has no effect. Seen from a camera looking along -z with +y up, the panorama of a
// textured environment is the background texture itself.
#include "image_point.h"

#include <cmath>
#include <numbers>

namespace quillray::programs {
namespace {

CameraRay panoramic(const Pixel& pixel, Sampler& sampler) {
    constexpr float kPi = std::numbers::pi_v<float>;
    const ImagePoint point = jitteredImagePoint(pixel, sampler);
    const float longitude = (point.u - 0.5f) * 2.0f * kPi;  // towards U
    const float latitude = (point.v - 0.5f) * kPi;          // towards V
    const float3 level = unitForward() * std::cos(longitude) + unitRight() * std::sin(longitude);
    return {params.eye, normalize(level * std::cos(latitude) + unitUp() * std::sin(latitude))};
}

}  // namespace
}  // namespace quillray::programs

extern "C" void __raygen__panoramic() { quillray::programs::renderSlot(quillray::programs::panoramic); }
