// A diffuse plane under the scene's lights, alone in a black world, with the analytic radiance
// the camera sees on it: a Lambertian surface of albedo rho under irradiance E shows rho E / pi.
//   - A sphere of radiance L, centre at distance d and angular radius alpha (sin alpha = r / d),
//     wholly above the horizon: E = pi L sin^2(alpha) cos(theta), theta the angle of its centre
//     from the normal.
//   - A rectangle of radiance L parallel to the plane at height h: E = pi L F, F the form factor
//     from the point to the rectangle, a signed sum of the form factors of four rectangles
//     with a corner above the point.
#pragma once

#include "physics_scene.h"

#include <quillray7/records.h>

#include <vector>

namespace qr7test {

// The plane z = 0, seen by the camera from z = 5, of albedo kPlaneAlbedo.
inline constexpr float kPlaneAlbedo = 0.5f;

// A scene of the plane and `lights`: black background and environment.
void buildLitPlane(PhysicsScene& scene, const std::vector<quillray::LightData>& lights);

// Per pixel (rows from the top), what the camera sees of the plane under `lights` averaged over
// the pixel's area: what the pixel converges to. Only spheres above the plane and downward-facing
// rectangles parallel to it.
std::vector<double> expectedImage(const SceneOptions& options, const std::vector<quillray::LightData>& lights);

// Every pixel's red channel within 2% of `expected`, and their mean ratio within 0.2%.
void expectImageNear(const PhysicsScene& scene, const std::vector<double>& expected);

}  // namespace qr7test
