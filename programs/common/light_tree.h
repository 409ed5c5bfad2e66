// The light tree (LightTreeNode, include/quillray7/records.h): a bounding-volume hierarchy over
// every emitter, each node bounding its emitters' positions, intensity and normals. Next-event
// estimation walks it from the root with one random number, choosing a child in proportion to
// an importance that bounds what the child's emitters can bring to the shaded point (Conty
// Estevez and Kulla, "Importance Sampling of Many Lights with Adaptive Tree Splitting"), so one
// emitter is chosen in O(log n) and in proportion to its likely contribution. The probability of
// any emitter follows from its trail of branches; radiance rays find the scene's lights by
// descending only into nodes that hold one.
#pragma once

#include "emitters.h"
#include "vector_math.h"

#include <quillray7/records.h>

#include <cmath>
#include <cstdint>

namespace quillray::programs {

namespace light_tree_detail {

// Plain comparisons: the walk is a hot path, and std::fmin and std::fmax are calls into libm here.
inline float smaller(float a, float b) { return a < b ? a : b; }
inline float larger(float a, float b) { return a > b ? a : b; }

inline float safeSqrt(float x) { return std::sqrt(larger(0.0f, x)); }

// cos(max(0, a - b)) and sin(max(0, a - b)) from the sines and cosines of a and b.
inline float cosSubClamped(float sinA, float cosA, float sinB, float cosB) {
    return cosA > cosB ? 1.0f : cosA * cosB + sinA * sinB;
}
inline float sinSubClamped(float sinA, float cosA, float sinB, float cosB) {
    return cosA > cosB ? 0.0f : sinA * cosB - cosA * sinB;
}

// The cone's axis and angle as the node stores them (records.h).
inline float decodeSnorm16(unsigned bits) {
    return static_cast<float>(static_cast<int16_t>(bits & 0xFFFFu)) / 32767.0f;
}

inline float3 decodeAxis(uint32_t packed) {
    float x = decodeSnorm16(packed), y = decodeSnorm16(packed >> 16);
    const float z = 1.0f - std::fabs(x) - std::fabs(y);
    if (z < 0.0f) {
        const float fx = x;
        x = (1.0f - std::fabs(y)) * (fx >= 0.0f ? 1.0f : -1.0f);
        y = (1.0f - std::fabs(fx)) * (y >= 0.0f ? 1.0f : -1.0f);
    }
    return normalize(float3{x, y, z});
}

inline float decodeCosine(uint16_t quantised) { return static_cast<float>(quantised) * (2.0f / 65535.0f) - 1.0f; }

// How much the node's emitters can bring to `point` with the unit surface normal `normal`: their
// intensity over the squared distance, times the largest cosines that the node's cone of normals
// and the point's own normal allow for any point inside the node's sphere. Zero only where no
// emitter of the node can light the point. The cosines are kept squared and over the squared
// distance where they can: two square roots for a node of spheres, one division.
inline float importance(const LightTreeNode& node, float3 point, float3 normal) {
    const float3 fromCentre = point - node.centre;
    const float centreSquared = squaredLength(fromCentre);
    const float radiusSquared = node.radius * node.radius;
    // Inside the sphere every direction is possible and the distance is not known better than
    // its size.
    if (centreSquared <= radiusSquared)
        return larger(0.0f, node.intensity / radiusSquared);
    // Past the range of squared distances nothing arrives; the terms below would multiply an
    // infinite square root by its zero inverse. A light that is not finite still spoils it.
    if (centreSquared == INFINITY)
        return larger(0.0f, node.intensity * 0.0f);

    const float inverseSquared = 1.0f / centreSquared;
    // The sphere subtends the angle B from the point: sin B = r / d, cos B = sqrt(d^2 - r^2) / d.
    const float tangentSquared = centreSquared - radiusSquared;

    float cosEmitted = 1.0f;
    if (!(node.flags & LIGHT_NODE_ANY_DIRECTION)) {
        const float distance = std::sqrt(centreSquared);
        const float inverseDistance = 1.0f / distance;
        const float sinB = node.radius * inverseDistance;
        const float cosB = std::sqrt(tangentSquared) * inverseDistance;
        const float cosO = decodeCosine(node.cos_theta_o);
        float cosW = dot(decodeAxis(node.axis), fromCentre) * inverseDistance;
        if (node.flags & LIGHT_NODE_TWO_SIDED)
            cosW = std::fabs(cosW);
        const float sinW = safeSqrt(1.0f - cosW * cosW);
        const float sinO = safeSqrt(1.0f - cosO * cosO);
        const float cosX = cosSubClamped(sinW, cosW, sinO, cosO);
        const float sinX = sinSubClamped(sinW, cosW, sinO, cosO);
        cosEmitted = cosSubClamped(sinX, cosX, sinB, cosB);
        if (cosEmitted <= 0.0f)
            return 0.0f;
    }

    // cos(max(0, I - B)) for the angle I between the normal and the direction to the centre:
    // 1 where cos^2 I >= cos^2 B, else (|d.n| sqrt(d^2 - r^2) + r sqrt(d^2 - (d.n)^2)) / d^2.
    const float along = std::fabs(dot(fromCentre, normal));
    const float alongSquared = along * along;
    const float cosReceived = alongSquared >= tangentSquared
                                  ? 1.0f
                                  : (along * std::sqrt(tangentSquared) +
                                     node.radius * safeSqrt(centreSquared - alongSquared)) *
                                        inverseSquared;
    return larger(0.0f, node.intensity * cosEmitted * cosReceived * inverseSquared);
}

inline bool isLeaf(const LightTreeNode& node) { return (node.flags & LIGHT_NODE_LEAF) != 0; }

constexpr unsigned kMaxChildren = 4;

inline unsigned childCount(const LightTreeNode& node) {
    return ((node.flags & LIGHT_NODE_CHILD_COUNT) >> kLightNodeChildCountShift) + 1u;
}

// The importances of an interior node's children for the point, and their sum: zero when none
// can light it, not finite when a light that is not finite spoils the weights (its samples then
// show the bad colour).
struct ChildWeights {
    float weight[kMaxChildren];
    float total;
    unsigned count;
};

inline ChildWeights weighChildren(const LightTreeNode* nodes, unsigned index, float3 point, float3 normal) {
    const unsigned first = nodes[index].child;
    ChildWeights weights{{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, childCount(nodes[index])};
    // The walk waits on memory more than on arithmetic in large trees: every child's children
    // are fetched while the children are weighed.
    for (unsigned k = 0; k < weights.count; ++k)
        if (!isLeaf(nodes[first + k]))
            __builtin_prefetch(&nodes[nodes[first + k].child]);
    for (unsigned k = 0; k < weights.count; ++k) {
        weights.weight[k] = importance(nodes[first + k], point, normal);
        weights.total += weights.weight[k];
    }
    return weights;
}

constexpr float kOneBelow = 0x1.fffffep-1f;  // the largest float below 1

// The probability of the child in `slot`: NaN for every child where a weight is not finite.
inline float shareOf(const ChildWeights& weights, unsigned slot) {
    return weights.total <= 0x1.fffffep+127f ? weights.weight[slot] / weights.total : NAN;
}

// The child that u falls on, the children's weights laid end to end over u x total (the last
// child with a weight whose start u x total has reached), and what is left of u, stretched over
// the child's share. Without branches on u: which child follows is a toss no predictor guesses,
// and here the selects cost less than the mispredictions.
struct Branch {
    unsigned slot;
    float probability;
    float u;
};

inline Branch branchOf(const ChildWeights& weights, float u) {
    const float scaled = u * weights.total;
    unsigned slot = 0;
    float start = 0.0f, below = 0.0f;
    for (unsigned k = 0; k < kMaxChildren; ++k) {
        const float weight = weights.weight[k];
        const bool reached = k < weights.count && weight > 0.0f && scaled >= below;
        slot = reached ? k : slot;
        start = reached ? below : start;
        below += weight;
    }
    return {slot, shareOf(weights, slot), smaller(larger(0.0f, scaled - start) / weights.weight[slot], kOneBelow)};
}

}  // namespace light_tree_detail

struct EmitterChoice {
    unsigned emitter = 0;
    float probability = 0.0f;  // 0: nothing can light the point
    float u = 0.0f;            // the random number stretched over the chosen emitter's share
};

// One emitter for the surface point, chosen with the random number u in [0, 1). What is left of
// u, again uniform in [0, 1), may sample the emitter: points stratified over the choice then
// stay stratified over every emitter.
inline EmitterChoice chooseEmitter(const LightTreeNode* nodes, float3 point, float3 normal, float u) {
    using namespace light_tree_detail;
    unsigned index = 0;
    float probability = 1.0f;
    while (!isLeaf(nodes[index])) {
        const ChildWeights weights = weighChildren(nodes, index, point, normal);
        if (weights.total == 0.0f)
            return {};
        const Branch branch = branchOf(weights, u);
        u = branch.u;
        probability *= branch.probability;
        index = nodes[index].child + branch.slot;
    }
    return {nodes[index].child, probability, u};
}

// The probability with which chooseEmitter picks `emitter` for the surface point.
inline float emitterProbability(const LightTreeNode* nodes, const EmitterData& emitter, float3 point, float3 normal) {
    using namespace light_tree_detail;
    if (emitter.flags & EMITTER_UNSAMPLED)
        return 0.0f;
    unsigned index = 0;
    float probability = 1.0f;
    for (unsigned level = 0; !isLeaf(nodes[index]); ++level) {
        const ChildWeights weights = weighChildren(nodes, index, point, normal);
        const unsigned shift = kLightTrailBits * level;
        const unsigned slot = shift < 32 ? (emitter.trail >> shift) & (kMaxChildren - 1) : kMaxChildren;
        if (weights.total == 0.0f || slot >= weights.count)
            return 0.0f;
        probability *= shareOf(weights, slot);
        index = nodes[index].child + slot;
    }
    return probability;
}

namespace light_tree_detail {

// Whether the ray passes through the node's sphere between tmin and tmax: the point of the
// segment nearest to the centre lies inside it.
inline bool rayMeetsSphere(const LightTreeNode& node, float3 origin, float3 direction, float tmin, float tmax) {
    const float3 toCentre = node.centre - origin;
    const float along = dot(toCentre, direction) / dot(direction, direction);
    const float t = smaller(larger(along, tmin), tmax);
    return squaredLength(toCentre - direction * t) <= node.radius * node.radius;
}

constexpr int kStackSize = 64;  // the tree is balanced: at most 17 levels of 4 children

}  // namespace light_tree_detail

// Calls found(emitter index, hit) for every light a ray meets between tmin and tmax, visiting
// only the nodes that hold a light and whose sphere the ray passes through.
template <class Found>
void forEachLightAlong(const LightTreeNode* nodes, const EmitterData* emitters, float3 origin, float3 direction,
                       float tmin, float tmax, Found&& found) {
    using namespace light_tree_detail;
    unsigned stack[kStackSize];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const unsigned index = stack[--top];
        const LightTreeNode& node = nodes[index];
        if (!(node.flags & LIGHT_NODE_HAS_LIGHTS) || !rayMeetsSphere(node, origin, direction, tmin, tmax))
            continue;
        if (isLeaf(node)) {
            LightHit hit;
            if (intersectLight(emitters[node.child], origin, direction, tmin, tmax, hit))
                found(node.child, hit);
            continue;
        }
        const unsigned count = childCount(node);
        if (top + static_cast<int>(count) > kStackSize)
            continue;
        for (unsigned k = count; k-- > 0;)
            stack[top++] = node.child + k;
    }
}

}  // namespace quillray::programs
