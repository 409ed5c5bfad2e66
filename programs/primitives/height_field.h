// A geometry's displacement texture read as heights over the surface coordinates (u, v): the
// first channel clamped to [0, 1], times the primitive's reach (quillray7/displacement.h gives
// the convention), so no height leaves the primitive's box.
#pragma once

#include "../common/vector_math.h"

#include <qr7cpu/texture.h>
#include <quillray7/displacement.h>
#include <quillray7/records.h>

#include <cmath>

namespace quillray::programs {

class HeightField {
public:
    // `size` is the length that kDisplacementScale is a fraction of: a sphere's radius, a
    // parallelogram's shorter edge.
    HeightField(const GeometryData& geometry, float size)
        : m_texture(geometry.displacement_tex),
          m_texel{geometry.displacement_size[2], geometry.displacement_size[3]},
          m_reach(kDisplacementScale * size) {}

    // The largest height, reached where the texture reads 1 or more.
    float reach() const { return m_reach; }
    // One texel's extent in u and in v.
    float2 texel() const { return m_texel; }

    float operator()(float2 uv) const {
        const float h = qr7cpu::tex2D<float>(m_texture, uv.x, uv.y);
        return m_reach * std::fmin(1.0f, std::fmax(0.0f, h));  // NaN reads as 0
    }

    // (dh/du, dh/dv) by central differences one texel to each side: exact for a linear ramp
    // under either filter mode, away from the texture's edges.
    float2 gradient(float2 uv) const {
        const float du = m_texel.x, dv = m_texel.y;
        const float alongU = (*this)({uv.x + du, uv.y}) - (*this)({uv.x - du, uv.y});
        const float alongV = (*this)({uv.x, uv.y + dv}) - (*this)({uv.x, uv.y - dv});
        return {alongU / (2.0f * du), alongV / (2.0f * dv)};
    }

private:
    TextureObject m_texture;
    float2 m_texel;
    float m_reach;
};

}  // namespace quillray::programs
