// How far a geometry's displacement texture moves the surface of spheres (kinds 1 and 4) and
// parallelograms (kind 7). The library's box preprocessing and the intersection programs both
// read this, so the boxes always hold the displaced surfaces.
//
// The height h at a surface point is the texture's first channel at the point's (u, v), clamped
// to [0, 1]. The surface moves outwards by h x kDisplacementScale x the primitive's size:
//   sphere:        radius r (1 + kDisplacementScale h), along the direction from the centre;
//   parallelogram: kDisplacementScale h min(|U|, |V|) along the unit normal U x V / |U x V|.
// A height of 0 leaves the surface where it is without a texture.
#pragma once

namespace quillray {

inline constexpr float kDisplacementScale = 0.1f;

}  // namespace quillray
