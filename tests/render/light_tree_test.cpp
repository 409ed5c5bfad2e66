// The light tree as the scene compile builds it and the device programs walk it: the walk chooses
// each emitter as often as its probability says, an emitter's probability read back through its
// trail is the one its choice had, and what cannot be sampled is never chosen. The probabilities
// add up to at most one: a walk may end in a node none of whose emitters can light the point.
#include "common/light_tree.h"
#include "render/emitters.h"
#include "render/light_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using quillray::EmitterData;
using quillray::float3;
using quillray::LightSelection;
using quillray::LightTreeNode;
using quillray::programs::chooseEmitter;
using quillray::programs::emitterProbability;

// Spheres, both-sided and one-sided squares and triangles at random places, one of them dark.
std::vector<EmitterData> mixedEmitters(uint32_t count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> across(-5.0f, 5.0f), size(0.05f, 0.5f), bright(0.5f, 20.0f);
    std::vector<EmitterData> emitters;
    for (uint32_t i = 0; i < count; ++i) {
        const float3 p{across(random), across(random), across(random)};
        const float3 colour{bright(random), bright(random), i == 3 ? 0.0f : bright(random)};
        const float3 radiance = i == 3 ? float3{0.0f, 0.0f, 0.0f} : colour;
        const quillray::EmissiveGeometry geometry{radiance, i % 2 == 0, nullptr};
        const float r = size(random);
        const float3 u{r, 0.0f, 0.1f * r}, v{0.0f, r, -0.2f * r};
        switch (i % 3) {
        case 0:
            quillray::appendSpheres(geometry, &p, &r, 1, emitters);
            break;
        case 1:
            quillray::appendParallelograms(geometry, &p, &u, &v, 1, emitters);
            break;
        default: {
            const float3 vertices[] = {p, {p.x + u.x, p.y + u.y, p.z + u.z}, {p.x + v.x, p.y + v.y, p.z + v.z}};
            const qr7cpu::uint3 face{0, 1, 2};
            quillray::appendTriangles(geometry, vertices, 3, &face, 1, emitters);
        }
        }
    }
    return emitters;
}

struct ShadedPoint {
    float3 position;
    float3 normal;
};

const ShadedPoint kPoints[] = {
    {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
    {{8.0f, -1.0f, 2.0f}, {-1.0f, 0.0f, 0.0f}},
    {{1.0f, 4.5f, -4.0f}, {0.0f, 0.6f, 0.8f}},
};

// Every emitter's probability read through its trail is that of the walk's choices of it, and the
// walk, driven by evenly spread numbers, chooses it that often. Where few emitters face the point,
// most walks may end in nodes that none of theirs can light: `leastTotal` is what they must keep.
void expectChoicesMatchProbabilities(const std::vector<LightTreeNode>& tree, const std::vector<EmitterData>& emitters,
                                     const ShadedPoint& point, double leastTotal = 0.5) {
    std::vector<double> probability(emitters.size());
    double total = 0.0;
    for (size_t i = 0; i < emitters.size(); ++i) {
        probability[i] = emitterProbability(tree.data(), emitters[i], point.position, point.normal);
        total += probability[i];
    }
    EXPECT_LE(total, 1.0 + 1e-5);
    EXPECT_GE(total, leastTotal);

    constexpr int kDraws = 200000;
    std::vector<int> chosen(emitters.size());
    int none = 0;
    for (int k = 0; k < kDraws; ++k) {
        const float u = (static_cast<float>(k) + 0.5f) / kDraws;
        const auto choice = chooseEmitter(tree.data(), point.position, point.normal, u);
        if (choice.probability == 0.0f) {
            ++none;
            continue;
        }
        ASSERT_LT(choice.emitter, emitters.size());
        ASSERT_FLOAT_EQ(probability[choice.emitter], choice.probability) << "through its trail";
        ASSERT_GE(choice.u, 0.0f);
        ASSERT_LT(choice.u, 1.0f);
        ++chosen[choice.emitter];
    }
    for (size_t i = 0; i < emitters.size(); ++i)
        EXPECT_NEAR(probability[i], static_cast<double>(chosen[i]) / kDraws, 1e-4) << "emitter " << i;
    EXPECT_NEAR(1.0 - total, static_cast<double>(none) / kDraws, 1e-4) << "no emitter";
}

class LightTree : public testing::TestWithParam<LightSelection> {};

TEST_P(LightTree, TheWalkChoosesEachEmitterWithItsProbability) {
    std::vector<EmitterData> emitters = mixedEmitters(37);
    const std::vector<LightTreeNode> tree = quillray::buildLightTree(emitters, GetParam());
    ASSERT_FALSE(tree.empty());
    EXPECT_TRUE(emitters[3].flags & quillray::EMITTER_UNSAMPLED) << "the dark one";

    for (const ShadedPoint& point : kPoints) {
        SCOPED_TRACE(testing::Message() << "point " << point.position.x << ", " << point.position.y);
        EXPECT_EQ(0.0f, emitterProbability(tree.data(), emitters[3], point.position, point.normal));
        if (GetParam() == LightSelection::Uniform) {
            for (size_t i = 0; i < emitters.size(); ++i)
                EXPECT_NEAR(i == 3 ? 0.0 : 1.0 / 36.0,
                            emitterProbability(tree.data(), emitters[i], point.position, point.normal), 1e-6)
                    << "emitter " << i;
        }
        expectChoicesMatchProbabilities(tree, emitters, point);
    }
}

// Spheres of many sizes and brightnesses in clusters, seen from among them, from near and from
// far away, where nodes subtend small angles.
TEST_P(LightTree, FarClustersOfSpheresAreChosenWithTheirProbability) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> offset(-0.3f, 0.3f), size(0.005f, 0.1f), bright(0.1f, 50.0f);
    const float3 clusters[] = {{0.0f, 0.0f, 0.0f}, {2.0f, 0.5f, 0.0f}, {-1.0f, 3.0f, 1.0f}};
    std::vector<EmitterData> emitters;
    for (int i = 0; i < 60; ++i) {
        const float3 c = clusters[i % 3];
        const float3 p{c.x + offset(random), c.y + offset(random), c.z + offset(random)};
        const float r = size(random), level = bright(random);
        quillray::appendSpheres({{level, level, level}, i % 2 == 0, nullptr}, &p, &r, 1, emitters);
    }
    const std::vector<LightTreeNode> tree = quillray::buildLightTree(emitters, GetParam());
    const ShadedPoint points[] = {
        {{0.4f, 0.3f, 0.2f}, {0.0f, 1.0f, 0.0f}},     // among them
        {{3.0f, -2.0f, 1.0f}, {0.0f, 0.8f, 0.6f}},    // near
        {{30.0f, 10.0f, -8.0f}, {-1.0f, 0.0f, 0.0f}},
        {{0.0f, -200.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
    };
    for (const ShadedPoint& point : points) {
        SCOPED_TRACE(testing::Message() << "point " << point.position.x << ", " << point.position.y);
        expectChoicesMatchProbabilities(tree, emitters, point);
    }
}

// Small trees, whose nodes have two, three and four children and whose root may be a leaf: every
// group of children starts on a multiple of four, and the walk still matches the probabilities.
TEST_P(LightTree, SmallTreesOfEveryGroupSize) {
    for (const uint32_t count : {1u, 2u, 3u, 5u, 6u, 7u, 10u, 13u}) {
        SCOPED_TRACE(testing::Message() << count << " emitters");
        std::vector<EmitterData> emitters = mixedEmitters(count);
        const std::vector<LightTreeNode> tree = quillray::buildLightTree(emitters, GetParam());
        ASSERT_FALSE(tree.empty());
        for (const LightTreeNode& node : tree) {
            if (node.intensity == 0.0f || (node.flags & quillray::LIGHT_NODE_LEAF))
                continue;
            const unsigned children = quillray::programs::light_tree_detail::childCount(node);
            EXPECT_EQ(0u, node.child % 4);
            EXPECT_GE(children, 2u);
            ASSERT_LE(node.child + children, tree.size());
        }
        for (const ShadedPoint& point : kPoints)
            expectChoicesMatchProbabilities(tree, emitters, point, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Render, LightTree, testing::Values(LightSelection::Importance, LightSelection::Uniform),
                         [](const testing::TestParamInfo<LightSelection>& info) {
                             return info.param == LightSelection::Uniform ? "Uniform" : "Importance";
                         });

// A one-sided emitter that shines away from the point is never chosen there.
TEST(LightTree, OneSidedEmittersBehindThePointAreNeverChosen) {
    const quillray::EmissiveGeometry down{{1.0f, 1.0f, 1.0f}, false, nullptr};
    const float3 corners[] = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}};
    const float3 u[] = {{0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}}, v[] = {{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
    std::vector<EmitterData> emitters;
    quillray::appendParallelograms(down, corners, u, v, 2, emitters);  // both shine down (u x v = -z)
    const std::vector<LightTreeNode> tree = quillray::buildLightTree(emitters);
    const float3 between{0.5f, 0.5f, 0.0f}, up{0.0f, 0.0f, 1.0f};
    EXPECT_FLOAT_EQ(1.0f, emitterProbability(tree.data(), emitters[0], between, up)) << "above, shining down on it";
    EXPECT_FLOAT_EQ(0.0f, emitterProbability(tree.data(), emitters[1], between, up)) << "below, shining away";
}

// A light that is not finite stays in the tree (its samples show the bad colour), among others.
TEST(LightTree, ALightThatIsNotFiniteIsKept) {
    std::vector<EmitterData> emitters = mixedEmitters(9);
    quillray::LightData bad{};
    bad.kind = quillray::LIGHT_SPHERE;
    bad.position = {NAN, 0.0f, INFINITY};
    bad.radius = 1.0f;
    bad.color = {1.0f, 1.0f, 1.0f};
    bad.intensity = 1.0f;
    EmitterData emitter;
    ASSERT_TRUE(quillray::lightEmitter(bad, emitter));
    emitters.insert(emitters.begin() + 4, emitter);
    const std::vector<LightTreeNode> tree = quillray::buildLightTree(emitters);
    std::vector<uint32_t> leaves;
    for (const LightTreeNode& node : tree)
        if (node.flags & quillray::LIGHT_NODE_LEAF)
            leaves.push_back(node.child);
    EXPECT_EQ(9u, leaves.size()) << "one leaf per sampled emitter (the dark one left out)";
    EXPECT_NE(leaves.end(), std::find(leaves.begin(), leaves.end(), 4u));
    // Its weight spoils the probabilities, so that what it lights shows the bad colour.
    const float3 point{0.0f, 0.0f, 0.0f}, normal{0.0f, 0.0f, 1.0f};
    EXPECT_TRUE(std::isnan(chooseEmitter(tree.data(), point, normal, 0.3f).probability));
    EXPECT_TRUE(std::isnan(emitterProbability(tree.data(), emitters[4], point, normal)));
    EXPECT_FALSE(emitters[4].flags & quillray::EMITTER_UNSAMPLED);
}

// An emitter so far away that its squared distance is past the range of floats brings nothing
// to the point: the near one is chosen every time, and neither probability is NaN.
TEST(LightTree, AnEmitterBeyondTheRangeOfSquaredDistancesWeighsNothing) {
    const quillray::EmissiveGeometry white{{1.0f, 1.0f, 1.0f}, true, nullptr};
    const float3 near{0.0f, 0.0f, 2.0f}, far{0.0f, 0.0f, 3e19f}, u{1.0f, 0.0f, 0.0f}, v{0.0f, 1.0f, 0.0f};
    const float radius = 0.5f;
    enum class Far { Sphere, Parallelogram };  // a node of any direction, a node with a cone
    for (const Far kind : {Far::Sphere, Far::Parallelogram}) {
        SCOPED_TRACE(kind == Far::Sphere ? "a far sphere" : "a far parallelogram");
        std::vector<EmitterData> emitters;
        quillray::appendSpheres(white, &near, &radius, 1, emitters);
        if (kind == Far::Sphere)
            quillray::appendSpheres(white, &far, &radius, 1, emitters);
        else
            quillray::appendParallelograms(white, &far, &u, &v, 1, emitters);
        const std::vector<LightTreeNode> tree = quillray::buildLightTree(emitters);
        const float3 point{0.0f, 0.0f, 0.0f}, normal{0.0f, 0.0f, 1.0f};
        EXPECT_EQ(1.0f, emitterProbability(tree.data(), emitters[0], point, normal));
        EXPECT_EQ(0.0f, emitterProbability(tree.data(), emitters[1], point, normal));
        const auto choice = chooseEmitter(tree.data(), point, normal, 0.7f);
        EXPECT_EQ(0u, choice.emitter);
        EXPECT_EQ(1.0f, choice.probability);
    }
}

// A mesh face naming a vertex it does not have is kept in place, unsampled.
TEST(LightTree, FacesOutsideTheVerticesAreUnsampled) {
    const quillray::EmissiveGeometry white{{1.0f, 1.0f, 1.0f}, true, nullptr};
    const float3 vertices[] = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    const qr7cpu::uint3 faces[] = {{0, 1, 2}, {0, 1, 3}};
    std::vector<EmitterData> emitters;
    quillray::appendTriangles(white, vertices, 3, faces, 2, emitters);
    ASSERT_EQ(2u, emitters.size());
    EXPECT_FALSE(emitters[0].flags & quillray::EMITTER_UNSAMPLED);
    EXPECT_TRUE(emitters[1].flags & quillray::EMITTER_UNSAMPLED);
}

}  // namespace
