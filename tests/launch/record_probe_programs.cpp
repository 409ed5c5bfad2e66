// A ray per sample slot straight down onto the scene; the closest-hit program reports fields of
// the hit record it sees, so a test can compare them with what the host set.
#include <device_program.h>

#include <bit>

namespace {

using quillray::float3;
using quillray::GeometryData;
using quillray::MaterialParams;

}  // namespace

extern "C" void __raygen__probe() {
    const unsigned slot = optixGetLaunchIndex().x;
    const quillray::uint2 pixel = params.sample_indices[slot];
    unsigned id = 0xFFFFFFFFu, kind = 0, constColor = 0, baseColor = 0;
    const float3 origin{(float(pixel.x) + 0.5f) / float(params.width), (float(pixel.y) + 0.5f) / float(params.height),
                        5.0f};
    optixTrace(params.handle, origin, float3{0.0f, 0.0f, -1.0f}, 0.0f, 1e30f, 0.0f, 1u, OPTIX_RAY_FLAG_NONE,
               quillray::RAY_TYPE_RADIANCE, quillray::RAY_TYPE_COUNT, quillray::RAY_TYPE_RADIANCE, id, kind,
               constColor, baseColor);
    params.sample_accum[slot] = {float(id), float(kind), std::bit_cast<float>(constColor),
                                 std::bit_cast<float>(baseColor)};
}

extern "C" void __closesthit__record() {
    const auto* data = reinterpret_cast<const unsigned char*>(optixGetSbtDataPointer());
    const auto& geometry = *reinterpret_cast<const GeometryData*>(data);
    const auto& material = *reinterpret_cast<const MaterialParams*>(data + sizeof(GeometryData));
    optixSetPayload_0(geometry.id);
    optixSetPayload_1(geometry.kind);
    optixSetPayload_2(std::bit_cast<unsigned>(geometry.const_color.x));
    optixSetPayload_3(std::bit_cast<unsigned>(material.base_color.y));
}

extern "C" void __miss__probe() {}
