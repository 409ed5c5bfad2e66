// What a bilinear tex2D<float4> of an RGBA8 texture costs next to plain reads of the same texels.
//
// One 1024×1024 RGBA8 texture (wrap, linear, normalized-float reads) and a host copy of its
// texels; 64K coordinates spread over the texture. Compare the figures of one run:
//   PlainTexelReads  — the four texels a bilinear fetch touches, read from the host copy and
//                      summed (the memory traffic, no handle lookup, addressing or weights);
//   PointFetch       — tex2D with point filtering: handle lookup, address mode, one texel;
//   BilinearFetch    — tex2D with linear filtering, as the device programs sample.
// items_per_second gives fetches per second; the time per item is the cost of one fetch.
#include <qr7cpu/cuda.h>
#include <qr7cpu/texture.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace qr7cpu;

constexpr uint32_t size = 1024;
constexpr size_t sampleCount = 1 << 16;

struct Coordinates {
    std::vector<float> u, v;
};

Coordinates spreadCoordinates() {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Coordinates coordinates;
    for (size_t i = 0; i < sampleCount; ++i) {
        coordinates.u.push_back(unit(random));
        coordinates.v.push_back(unit(random));
    }
    return coordinates;
}

std::vector<uchar4> noiseTexels() {
    std::mt19937 random(11);
    std::vector<uchar4> texels(size * size);
    for (uchar4& texel : texels) {
        const uint32_t bits = random();
        texel = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    }
    return texels;
}

// A texture over an array holding `texels`; null handles when the device refuses.
class Rgba8Texture {
public:
    Rgba8Texture(const std::vector<uchar4>& texels, cudaTextureFilterMode filter) {
        const cudaChannelFormatDesc desc = cudaCreateChannelDesc(8, 8, 8, 8, cudaChannelFormatKindUnsigned);
        if (cudaMallocArray(&m_array, &desc, size, size) != cudaSuccess) return;
        const size_t rowBytes = size * sizeof(uchar4);
        cudaMemcpy2DToArrayAsync(m_array, 0, 0, texels.data(), rowBytes, rowBytes, size, cudaMemcpyHostToDevice);
        cudaResourceDesc resource{};
        resource.resType = cudaResourceTypeArray;
        resource.res.array.array = m_array;
        cudaTextureDesc sampling{};
        sampling.addressMode[0] = sampling.addressMode[1] = cudaAddressModeWrap;
        sampling.filterMode = filter;
        sampling.readMode = cudaReadModeNormalizedFloat;
        sampling.normalizedCoords = 1;
        cudaCreateTextureObject(&m_texture, &resource, &sampling, nullptr);
    }
    ~Rgba8Texture() {
        cudaDestroyTextureObject(m_texture);
        cudaFreeArray(m_array);
    }

    cudaTextureObject_t object() const { return m_texture; }

private:
    cudaArray_t m_array = nullptr;
    cudaTextureObject_t m_texture = 0;
};

float4 add(float4 a, uchar4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
float4 add(float4 a, float4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }

void PlainTexelReads(benchmark::State& state) {
    const std::vector<uchar4> texels = noiseTexels();
    const Coordinates coordinates = spreadCoordinates();
    constexpr uint32_t mask = size - 1;
    for (auto _ : state) {
        float4 sum{};
        for (size_t i = 0; i < sampleCount; ++i) {
            const uint32_t x = uint32_t(coordinates.u[i] * size) & mask;
            const uint32_t y = uint32_t(coordinates.v[i] * size) & mask;
            const uint32_t right = (x + 1) & mask, below = ((y + 1) & mask) * size;
            sum = add(add(add(add(sum, texels[y * size + x]), texels[y * size + right]), texels[below + x]),
                      texels[below + right]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sampleCount));
}

void fetchAll(benchmark::State& state, cudaTextureFilterMode filter) {
    const Rgba8Texture texture(noiseTexels(), filter);
    if (texture.object() == 0) return state.SkipWithError("no texture");
    const Coordinates coordinates = spreadCoordinates();
    for (auto _ : state) {
        float4 sum{};
        for (size_t i = 0; i < sampleCount; ++i)
            sum = add(sum, tex2D<float4>(texture.object(), coordinates.u[i], coordinates.v[i]));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sampleCount));
}

void PointFetch(benchmark::State& state) { fetchAll(state, cudaFilterModePoint); }
void BilinearFetch(benchmark::State& state) { fetchAll(state, cudaFilterModeLinear); }

BENCHMARK(PlainTexelReads)->Unit(benchmark::kMicrosecond);
BENCHMARK(PointFetch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BilinearFetch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
