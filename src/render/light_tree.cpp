#include "render/light_tree.h"

#include "common/light_tree.h"
#include "common/vector_math.h"
#include "render/emitters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

namespace quillray {
namespace {

using namespace programs;
using programs::light_tree_detail::kMaxChildren;

float3 minOf(float3 a, float3 b) { return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)}; }
float3 maxOf(float3 a, float3 b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)}; }

// The directions a set of emitters shines in: every direction within theta_o of the axis, plus
// up to theta_e beyond the normal of each (pi / 2 for surfaces).
struct Cone {
    float3 axis{0.0f, 0.0f, 1.0f};
    float cosThetaO = 1.0f;
    bool empty = true;
};

float angleBetween(float3 a, float3 b) { return std::acos(std::clamp(dot(a, b), -1.0f, 1.0f)); }

// `v` turned by `angle` about the unit axis (Rodrigues' formula).
float3 rotate(float3 v, float3 axis, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return v * c + cross(axis, v) * s + axis * (dot(axis, v) * (1.0f - c));
}

// The smallest cone holding both (Conty Estevez and Kulla).
Cone unite(const Cone& a, const Cone& b) {
    if (a.empty)
        return b;
    if (b.empty)
        return a;
    const float pi = std::numbers::pi_v<float>;
    const float thetaA = std::acos(std::clamp(a.cosThetaO, -1.0f, 1.0f));
    const float thetaB = std::acos(std::clamp(b.cosThetaO, -1.0f, 1.0f));
    const float thetaD = angleBetween(a.axis, b.axis);
    if (std::fmin(thetaD + thetaB, pi) <= thetaA)
        return a;
    if (std::fmin(thetaD + thetaA, pi) <= thetaB)
        return b;
    const float thetaO = (thetaA + thetaD + thetaB) / 2.0f;
    const float3 turn = cross(a.axis, b.axis);
    if (thetaO >= pi || !(squaredLength(turn) > 1e-12f))
        return {a.axis, -1.0f, false};
    return {normalize(rotate(a.axis, normalize(turn), thetaO - thetaA)), std::cos(thetaO), false};
}

// What a node keeps of the emitters below it.
struct Bounds {
    float3 lower{INFINITY, INFINITY, INFINITY};
    float3 upper{-INFINITY, -INFINITY, -INFINITY};
    float intensity = 0.0f;
    Cone cone;
    bool twoSided = false;
    bool hasLights = false;

    float3 centre() const { return (lower + upper) * 0.5f; }
};

Bounds unite(const Bounds& a, const Bounds& b) {
    Bounds u;
    u.lower = minOf(a.lower, b.lower);
    u.upper = maxOf(a.upper, b.upper);
    u.intensity = a.intensity + b.intensity;
    u.cone = unite(a.cone, b.cone);
    u.twoSided = a.twoSided || b.twoSided;
    u.hasLights = a.hasLights || b.hasLights;
    return u;
}

Bounds boundsOf(const EmitterData& emitter) {
    Bounds b;
    b.intensity = emitterIntensity(emitter);
    b.hasLights = emitter.kind == EMITTER_SPHERE_LIGHT || emitter.kind == EMITTER_PARALLELOGRAM_LIGHT;
    const float3 p = emitter.position;
    const bool cylinder = emitter.kind == EMITTER_CYLINDER;
    if (cylinder || emitter.kind == EMITTER_SPHERE || emitter.kind == EMITTER_SPHERE_LIGHT) {
        // A sphere's box, or a cylinder's: the box of its axis grown by the radius.
        const float3 r{emitter.radius, emitter.radius, emitter.radius};
        const float3 end = cylinder ? p + emitter.u : p;
        b.lower = minOf(p, end) - r;
        b.upper = maxOf(p, end) + r;
        b.cone = {{0.0f, 0.0f, 1.0f}, -1.0f, false};  // normals in every direction
        return b;
    }
    const float3 far = emitter.kind == EMITTER_TRIANGLE ? p + emitter.v : p + emitter.u + emitter.v;
    b.lower = minOf(minOf(p, p + emitter.u), minOf(p + emitter.v, far));
    b.upper = maxOf(maxOf(p, p + emitter.u), maxOf(p + emitter.v, far));
    b.cone = {normalize(cross(emitter.u, emitter.v)), 1.0f, false};
    b.twoSided = (emitter.flags & EMITTER_TWO_SIDED) != 0;
    return b;
}

uint32_t snorm16(float x) {
    return static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f)));
}

// The octahedral coordinates of a unit vector, as light_tree.h's decodeAxis reads them.
uint32_t encodeAxis(float3 n) {
    const float sum = std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z);
    float x = n.x / sum, y = n.y / sum;
    if (n.z < 0.0f) {
        const float fx = x;
        x = (1.0f - std::fabs(y)) * (fx >= 0.0f ? 1.0f : -1.0f);
        y = (1.0f - std::fabs(fx)) * (y >= 0.0f ? 1.0f : -1.0f);
    }
    return snorm16(x) | (snorm16(y) << 16);
}

// cos(theta) quantised downwards: the stored cone is never narrower.
uint16_t cosineBelow(float cosine) {
    const float scaled = std::floor((std::clamp(cosine, -1.0f, 1.0f) + 1.0f) * 0.5f * 65535.0f);
    const auto quantised = static_cast<uint16_t>(scaled);
    return programs::light_tree_detail::decodeCosine(quantised) <= cosine || quantised == 0
               ? quantised
               : static_cast<uint16_t>(quantised - 1);
}

LightTreeNode nodeOf(const Bounds& b) {
    LightTreeNode node{};
    node.centre = (b.lower + b.upper) * 0.5f;
    node.radius = length((b.upper - b.lower) * 0.5f);
    node.intensity = b.intensity;
    node.flags = static_cast<uint16_t>((b.twoSided ? unsigned{LIGHT_NODE_TWO_SIDED} : 0u) |
                                       (b.hasLights ? unsigned{LIGHT_NODE_HAS_LIGHTS} : 0u));
    // The cone widened by the stored axis's rounding; a cone of half the sphere or more bounds
    // nothing that the cosine of the point's normal does not already.
    node.axis = encodeAxis(b.cone.axis);
    const float rounding = angleBetween(b.cone.axis, programs::light_tree_detail::decodeAxis(node.axis));
    const float thetaO = std::acos(std::clamp(b.cone.cosThetaO, -1.0f, 1.0f)) + rounding + 1e-4f;
    if (b.cone.cosThetaO <= -1.0f || thetaO >= std::numbers::pi_v<float>)
        node.flags |= LIGHT_NODE_ANY_DIRECTION;
    else
        node.cos_theta_o = cosineBelow(std::cos(thetaO));
    return node;
}

// A centre's coordinate as the split orders it: a light that is not finite stays in the tree, and
// NaN would break the ordering the median's selection needs.
float component(float3 v, int axis) {
    const float x = axis == 0 ? v.x : axis == 1 ? v.y : v.z;
    return std::isfinite(x) ? x : 0.0f;
}

class TreeBuilder {
public:
    TreeBuilder(std::vector<EmitterData>& emitters) : m_emitters(emitters) {}

    std::vector<LightTreeNode> build(LightSelection selection) {
        for (uint32_t i = 0; i < m_emitters.size(); ++i) {
            EmitterData& emitter = m_emitters[i];
            if (!(emitter.flags & EMITTER_UNSAMPLED))
                m_leaves.push_back({i, boundsOf(emitter)});
        }
        if (!m_leaves.empty()) {
            // The root, and three unused slots after it that start every group of children at a
            // multiple of 128 bytes (the device's arrays are aligned to 256 bytes).
            m_nodes.resize(kMaxChildren);
            m_leafCounts.resize(kMaxChildren);
            add(0, 0, m_leaves.size(), 0, 0);
        }
        if (selection == LightSelection::Uniform)
            makeUniform();
        return std::move(m_nodes);
    }

private:
    struct Leaf {
        uint32_t emitter;
        Bounds bounds;
    };

    // Fills node `index` with the subtree of leaves [begin, end) at `level` with the branches
    // `trail`; returns its bounds. An interior node's children are its binary split's
    // grandchildren: the leaves halved at their median, and each half again where it holds more
    // than one.
    Bounds add(size_t index, size_t begin, size_t end, uint32_t level, uint32_t trail) {
        m_leafCounts[index] = static_cast<float>(end - begin);
        if (end - begin == 1) {
            const Leaf& leaf = m_leaves[begin];
            m_emitters[leaf.emitter].trail = trail;
            m_nodes[index] = nodeOf(leaf.bounds);
            m_nodes[index].flags |= LIGHT_NODE_LEAF;
            m_nodes[index].child = leaf.emitter;
            return leaf.bounds;
        }
        size_t bounds[kMaxChildren + 1];
        size_t count = 0;
        const size_t middle = splitAtMedian(begin, end);
        for (const auto& [from, to] : {std::pair{begin, middle}, std::pair{middle, end}}) {
            bounds[count++] = from;
            if (to - from > 1)
                bounds[count++] = splitAtMedian(from, to);
        }
        bounds[count] = end;

        const size_t children = m_nodes.size();
        m_nodes.resize(children + kMaxChildren);
        m_leafCounts.resize(children + kMaxChildren);
        Bounds all;
        for (size_t k = 0; k < count; ++k) {
            const uint32_t branch = static_cast<uint32_t>(k) << (kLightTrailBits * level);
            all = unite(all, add(children + k, bounds[k], bounds[k + 1], level + 1, trail | branch));
        }
        m_nodes[index] = nodeOf(all);
        m_nodes[index].child = static_cast<uint32_t>(children);
        m_nodes[index].flags |= static_cast<uint16_t>((count - 1) << kLightNodeChildCountShift);
        return all;
    }

    // Orders [begin, end) about its median along the longest axis of the centres; returns where
    // the second half starts.
    size_t splitAtMedian(size_t begin, size_t end) {
        float3 lower{INFINITY, INFINITY, INFINITY}, upper{-INFINITY, -INFINITY, -INFINITY};
        for (size_t i = begin; i < end; ++i) {
            lower = minOf(lower, m_leaves[i].bounds.centre());
            upper = maxOf(upper, m_leaves[i].bounds.centre());
        }
        const float3 extent = upper - lower;
        const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : extent.y >= extent.z ? 1 : 2;
        const size_t middle = begin + (end - begin) / 2;
        std::nth_element(m_leaves.begin() + static_cast<std::ptrdiff_t>(begin),
                         m_leaves.begin() + static_cast<std::ptrdiff_t>(middle),
                         m_leaves.begin() + static_cast<std::ptrdiff_t>(end), [axis](const Leaf& a, const Leaf& b) {
                             return component(a.bounds.centre(), axis) < component(b.bounds.centre(), axis);
                         });
        return middle;
    }

    // Nothing but the count of emitters below tells two nodes apart: the root's sphere and a cone
    // of every direction.
    void makeUniform() {
        const LightTreeNode root = m_nodes.front();
        for (size_t i = 0; i < m_nodes.size(); ++i) {
            if (m_leafCounts[i] == 0.0f)
                continue;  // an unused slot
            LightTreeNode& node = m_nodes[i];
            node.centre = root.centre;
            node.radius = root.radius;
            node.flags |= LIGHT_NODE_ANY_DIRECTION;
            node.intensity = m_leafCounts[i];
        }
    }

    std::vector<EmitterData>& m_emitters;
    std::vector<Leaf> m_leaves;
    std::vector<LightTreeNode> m_nodes;
    std::vector<float> m_leafCounts;  // per node
};

}  // namespace

std::vector<LightTreeNode> buildLightTree(std::vector<EmitterData>& emitters, LightSelection selection) {
    return TreeBuilder(emitters).build(selection);
}

}  // namespace quillray
