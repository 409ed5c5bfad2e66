// The thin-lens camera: the pinhole view seen through a lens of radius `aperture` centred on the
// eye in the plane of U and V, focused on the plane perpendicular to W at distance `focus` from
// the eye. Each ray leaves a random point of the lens towards the point of the focus plane that
// the pinhole ray of its pixel sample meets, so that plane is sharp and everything in front of or
// behind it blurs with the shape of the opening (Aperture): camera_value1 >= 3 gives a polygon of
// that many blades (truncated), camera_value2 turns it by that many degrees.
//
// camera_tex0, when set, is a focus map laid over the image (row 0 at the top): its first channel
// at the pixel's centre scales the focus distance of that pixel. A scale that leaves no positive,
// finite distance keeps `focus`.
//
// An aperture that is not positive, or a focus that is not positive, gives the pinhole camera
// exactly: no lens sample is drawn, so the path's random numbers stay those of the pinhole.
#include "aperture.h"
#include "image_point.h"

#include <qr7cpu/texture.h>

#include <cmath>
#include <numbers>

namespace quillray::programs {
namespace {

bool usableDistance(float distance) { return std::isfinite(distance) && distance > 0.0f; }

float focusDistance(const Pixel& pixel) {
    if (params.camera_tex0 == 0)
        return params.focus;
    const ImagePoint centre = pixelCentre(pixel);
    const float scale = qr7cpu::tex2D<float4>(params.camera_tex0, centre.u, 1.0f - centre.v).x;
    const float focus = params.focus * scale;
    return usableDistance(focus) ? focus : params.focus;
}

CameraRay thinLens(const Pixel& pixel, Sampler& sampler) {
    const float3 towardsPlane = towardsImagePlane(jitteredImagePoint(pixel, sampler));
    if (!(params.aperture > 0.0f) || !usableDistance(params.focus))
        return {params.eye, normalize(towardsPlane)};

    float u1, u2;
    sampler.next2D(u1, u2);
    constexpr float kRadiansPerDegree = std::numbers::pi_v<float> / 180.0f;
    const float2 lens = Aperture(params.camera_value1, params.camera_value2 * kRadiansPerDegree).sample(u1, u2);
    const float3 offset = unitRight() * (lens.x * params.aperture) + unitUp() * (lens.y * params.aperture);
    const float3 towardsFocus = towardsPlane * (focusDistance(pixel) / length(params.W));
    return {params.eye + offset, normalize(towardsFocus - offset)};
}

}  // namespace
}  // namespace quillray::programs

extern "C" void __raygen__thinlens() { quillray::programs::renderSlot(quillray::programs::thinLens); }
