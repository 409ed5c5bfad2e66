// The light tree's walk alone, on the host: nanoseconds per emitter choice for trees of 1 to 1M
// emissive spheres, against the nanoseconds of one importance evaluation (the walk evaluates up
// to four per level, so choice / (4 x levels x importance) near 1 means the walk costs its
// arithmetic).
#include "common/light_tree.h"
#include "render/emitters.h"
#include "render/light_tree.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using quillray::EmitterData;
using quillray::float3;
using quillray::LightTreeNode;

struct Tree {
    std::vector<EmitterData> emitters;
    std::vector<LightTreeNode> nodes;
};

Tree sphereTree(uint32_t count) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> across(-6.0f, 6.0f), height(0.2f, 2.5f);
    std::vector<float3> centres(count);
    for (float3& centre : centres)
        centre = {across(random), height(random), across(random)};
    const std::vector<float> radii(count, 0.01f);
    Tree tree;
    quillray::appendSpheres({{1.0f, 1.0f, 1.0f}, true, nullptr}, centres.data(), radii.data(), count, tree.emitters);
    tree.nodes = quillray::buildLightTree(tree.emitters);
    return tree;
}

// Points on the ground below the spheres, facing up.
std::vector<float3> groundPoints() {
    std::mt19937 random(4);
    std::uniform_real_distribution<float> across(-8.0f, 8.0f);
    std::vector<float3> points(4096);
    for (float3& point : points)
        point = {across(random), 0.0f, across(random)};
    return points;
}

// Random numbers for the choices, as many as a prime beside the points' 4096: every pair of a
// point and a number comes in turn (feeding a choice's stretched remainder back in falls into
// short cycles that keep a few trails in the cache).
std::vector<float> randomNumbers() {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> numbers(4093);
    for (float& u : numbers)
        u = std::fmin(unit(random), 0x1.fffffep-1f);
    return numbers;
}

void Choose(benchmark::State& state) {
    const Tree tree = sphereTree(static_cast<uint32_t>(state.range(0)));
    const std::vector<float3> points = groundPoints();
    const std::vector<float> numbers = randomNumbers();
    const float3 up{0.0f, 1.0f, 0.0f};
    size_t i = 0, j = 0;
    for (auto _ : state) {
        const auto choice = quillray::programs::chooseEmitter(tree.nodes.data(), points[i++ & 4095], up, numbers[j]);
        benchmark::DoNotOptimize(choice);
        j = j + 1 == numbers.size() ? 0 : j + 1;
    }
    state.counters["levels"] = std::ceil(std::log2(double(state.range(0))) / 2.0);
}

void Importance(benchmark::State& state) {
    const Tree tree = sphereTree(1024);
    const std::vector<float3> points = groundPoints();
    const float3 up{0.0f, 1.0f, 0.0f};
    size_t i = 0;
    for (auto _ : state) {
        const float value =
            quillray::programs::light_tree_detail::importance(tree.nodes[i % tree.nodes.size()], points[i & 4095], up);
        benchmark::DoNotOptimize(value);
        ++i;
    }
}

BENCHMARK(Choose)->RangeMultiplier(10)->Range(1, 1'000'000);
BENCHMARK(Importance);

}  // namespace

BENCHMARK_MAIN();
