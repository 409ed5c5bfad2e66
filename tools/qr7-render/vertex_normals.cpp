/*
 * Derives a mesh's normals and the per-corner indices into them from vertex positions and faces
 * alone. A TriangleShape is computed first, in double precision; flat, smooth or crease then reads
 * it and appends one normal per triangle, vertex or corner. Their indices count from zero, which
 * fits only because computeNormals turns away a mesh that already has normals. Face indices are
 * used unchecked, so they must lie within the vertex list.
 */
#include "vertex_normals.h"

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace qr7render {

namespace {

using Vector = std::array<double, 3>;

Vector operator-(const Vector& a, const Vector& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vector cross(const Vector& a, const Vector& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const Vector& a) { return std::sqrt(dot(a, a)); }

// A zero sum (a degenerate triangle alone) has no direction; it gets +z, which no ray sees.
void appendUnit(std::vector<float>& normals, const Vector& sum) {
    const double norm = length(sum);
    const Vector unit = norm > 0.0 ? Vector{sum[0] / norm, sum[1] / norm, sum[2] / norm} : Vector{0.0, 0.0, 1.0};
    for (double value : unit)
        normals.push_back(static_cast<float>(value));
}

// Each triangle's unit normal and the angles at its three corners.
struct TriangleShape {
    std::vector<Vector> normals;
    std::vector<double> angles;  // 3 per triangle

    explicit TriangleShape(const TriangleMesh& mesh) {
        const size_t triangles = mesh.faces.size() / 3;
        normals.resize(triangles);
        angles.resize(mesh.faces.size());
        for (size_t t = 0; t < triangles; ++t) {
            std::array<Vector, 3> p;
            for (size_t k = 0; k < 3; ++k) {
                const size_t v = mesh.faces[3 * t + k];
                p[k] = {mesh.vertices[3 * v], mesh.vertices[3 * v + 1], mesh.vertices[3 * v + 2]};
            }
            const Vector n = cross(p[1] - p[0], p[2] - p[0]);
            const double norm = length(n);
            // A triangle without area keeps a zero normal, so it adds nothing to the sums it takes
            // part in.
            normals[t] = norm > 0.0 ? Vector{n[0] / norm, n[1] / norm, n[2] / norm} : Vector{0.0, 0.0, 0.0};
            for (size_t k = 0; k < 3; ++k) {
                const Vector a = p[(k + 1) % 3] - p[k], b = p[(k + 2) % 3] - p[k];
                // atan2 needs no unit edges and gives 0 to pi: edges (1,0,0) and (1,1,0) have
                // cross length 1 and dot 1, so pi/4. An edge of zero length gives angle 0.
                angles[3 * t + k] = std::atan2(length(cross(a, b)), dot(a, b));
            }
        }
    }

    // `corner` is a position in mesh.faces: corner 7 takes normal 2 and angle 7.
    Vector weighted(size_t corner) const {
        const Vector& n = normals[corner / 3];
        const double w = angles[corner];
        return {w * n[0], w * n[1], w * n[2]};
    }
};

void flatNormals(TriangleMesh& mesh, const TriangleShape& shape) {
    for (size_t t = 0; t < shape.normals.size(); ++t) {
        appendUnit(mesh.normals, shape.normals[t]);
        const auto index = static_cast<uint32_t>(t);
        mesh.normalFaces.insert(mesh.normalFaces.end(), {index, index, index});
    }
}

// Weighting by angle keeps the result independent of how a flat face is split: two 45 degree
// corners pull as much as one of 90.
void smoothNormals(TriangleMesh& mesh, const TriangleShape& shape) {
    std::vector<Vector> sums(mesh.vertices.size() / 3, Vector{0.0, 0.0, 0.0});
    for (size_t corner = 0; corner < mesh.faces.size(); ++corner) {
        const Vector w = shape.weighted(corner);
        Vector& sum = sums[mesh.faces[corner]];
        for (size_t i = 0; i < 3; ++i)
            sum[i] += w[i];
    }
    // A vertex no face uses still gets an entry, so normals stay parallel to vertices and the
    // faces can serve as normal indices.
    for (const Vector& sum : sums)
        appendUnit(mesh.normals, sum);
    mesh.normalFaces = mesh.faces;
}

// Every corner gets its own normal: the weighted normals of the corners at its vertex whose
// triangles turn from its own by at most the crease angle.
std::string creaseNormals(TriangleMesh& mesh, const TriangleShape& shape, double degrees) {
    const size_t vertexCount = mesh.vertices.size() / 3;
    // Counts go one slot late so that the running sum turns them into offsets: 2, 3 and 1 corners
    // give 0, 2, 5, 6, and vertex v owns start[v] up to start[v + 1].
    std::vector<uint32_t> start(vertexCount + 1, 0);
    for (uint32_t v : mesh.faces)
        ++start[v + 1];
    uint64_t pairs = 0;
    for (size_t v = 0; v < vertexCount; ++v) {
        // Must come before the sum below, while start[v + 1] is still a plain count; here 4 + 9 +
        // 1 = 14 pairs.
        pairs += uint64_t{start[v + 1]} * start[v + 1];
        start[v + 1] += start[v];
    }
    // Returns before the mesh is touched.
    if (pairs > kMaxCreasePairs)
        return "a crease angle compares the triangles around each vertex, " + std::to_string(pairs) +
               " pairs here, more than " + std::to_string(kMaxCreasePairs) + " (use \"smooth\" or \"flat\")";
    std::vector<uint32_t> cornersAt(mesh.faces.size());
    // A write cursor per vertex, copied because start is still needed to bound the ranges.
    std::vector<uint32_t> filled(start.begin(), start.end() - 1);
    for (size_t corner = 0; corner < mesh.faces.size(); ++corner)
        cornersAt[filled[mesh.faces[corner]]++] = static_cast<uint32_t>(corner);
    const double threshold = std::cos(degrees * std::numbers::pi / 180.0);
    for (size_t corner = 0; corner < mesh.faces.size(); ++corner) {
        const uint32_t v = mesh.faces[corner];
        const Vector& own = shape.normals[corner / 3];
        Vector sum{0.0, 0.0, 0.0};
        for (uint32_t i = start[v]; i < start[v + 1]; ++i) {
            const uint32_t other = cornersAt[i];
            // Cosine falls as the angle grows, so a smaller dot means a sharper turn: at 30
            // degrees the threshold is about 0.866, and a neighbour turned by 45 (0.707) is left
            // out.
            if (dot(own, shape.normals[other / 3]) < threshold)
                continue;
            const Vector w = shape.weighted(other);
            for (size_t k = 0; k < 3; ++k)
                sum[k] += w[k];
        }
        appendUnit(mesh.normals, sum);
        mesh.normalFaces.push_back(static_cast<uint32_t>(corner));
    }
    return "";
}

}  // namespace

std::string computeNormals(TriangleMesh& mesh, const NormalRule& rule) {
    if (!mesh.normals.empty())
        return "";
    const TriangleShape shape(mesh);
    switch (rule.kind) {
    case NormalRule::Kind::Flat:
        flatNormals(mesh, shape);
        return "";
    case NormalRule::Kind::Smooth:
        smoothNormals(mesh, shape);
        return "";
    case NormalRule::Kind::Crease:
        return creaseNormals(mesh, shape, rule.creaseDegrees);
    }
    return "";
}

}  // namespace qr7render
