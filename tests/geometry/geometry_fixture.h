// An instance for tests of geometries, on the devices a test names, with memory budgets that send
// acceleration-structure builds down their fallbacks for real. The placeholder programs come from
// the library's cuda folder (the test main sets the library directory).
#pragma once

#include "foundation/optix_api.h"
#include "render/path_tracer.h"

#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace quillray {

// The structure sizes OptiX reports for a geometry's build input; Probed<Class> opens the input
// to tests.
template <class Geometry>
struct Probed : Geometry {
    using Geometry::Geometry;
    using Geometry::buildInput;
};

inline OptixAccelBufferSizes accelSizes(OptixDeviceContext context, const OptixBuildInput& input, unsigned flags) {
    OptixAccelBuildOptions options{};
    options.buildFlags = flags;
    options.operation = OPTIX_BUILD_OPERATION_BUILD;
    OptixAccelBufferSizes sizes{};
    EXPECT_EQ(OPTIX_SUCCESS, optixAccelComputeMemoryUsage(context, &options, &input, 1, &sizes));
    return sizes;
}

// What an allocation costs a CPU-device budget: whole 256-byte units.
inline size_t charged(size_t bytes) { return (bytes + 255) / 256 * 256; }

inline std::string mb(size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// n separate triangles: vertices 3i, 3i + 1, 3i + 2.
struct Mesh {
    explicit Mesh(size_t n) : vertices(3 * n), faces(n) {
        for (uint32_t i = 0; i < n; ++i) {
            const float x = float(i);
            vertices[3 * i] = {x, 0, 0};
            vertices[3 * i + 1] = {x + 1, 0, 0};
            vertices[3 * i + 2] = {x, 1, 0};
            faces[i] = {3 * i, 3 * i + 1, 3 * i + 2};
        }
    }
    std::vector<float3> vertices;
    std::vector<std::array<uint32_t, 3>> faces;
};

class GeometryTest : public testing::Test {
protected:
    // Call first: the CPU device reads its configuration once per process. `hostMemory` is the
    // page-locked budget in bytes (0: the default).
    void start(const char* devices, size_t hostMemory = 0) {
        setenv("QUILLRAY_CPU_DEVICES", devices, 1);
        if (hostMemory != 0)
            setenv("QUILLRAY_CPU_HOST_MEMORY", std::to_string(hostMemory).c_str(), 1);
        m_hostMemory = hostMemory;
        testing::internal::CaptureStdout();
        tracer = std::make_unique<PathTracer>(16, 16, 0, SceneVariables{}, std::vector<uint32_t>{}, 0);
        testing::internal::GetCapturedStdout();
    }

    void TearDown() override {
        if (!tracer)
            return;
        releaseBallast();
        tracer.reset();
        for (int device = 0; device < qr7cpu::deviceCount(); ++device)
            EXPECT_EQ(0u, qr7cpu::liveDeviceBytes(device)) << "device " << device;
        EXPECT_EQ(0u, qr7cpu::liveHostBytes());
    }

    DeviceState& state(size_t device = 0) { return tracer->states()[device]; }
    uint32_t material() const { return tracer->placeholderMaterialId(); }

    static void upload(GeometryBase& mesh, const Mesh& data) {
        ASSERT_TRUE(mesh.uploadBuffer(0, data.vertices.data(), data.vertices.size()));
        ASSERT_TRUE(mesh.uploadBuffer(2, data.faces.data(), data.faces.size()));
    }

    // Takes device memory until exactly `bytes` (a multiple of 256) remain free on the device.
    void leaveDeviceFree(int device, size_t bytes) {
        qr7cpu::cudaDeviceProp properties{};
        ASSERT_EQ(cudaSuccess, qr7cpu::cudaGetDeviceProperties(&properties, device));
        ASSERT_EQ(cudaSuccess, cudaSetDevice(device));
        void* ballast = nullptr;
        ASSERT_EQ(cudaSuccess, qr7cpu::cudaMalloc(&ballast,
                                                  properties.totalGlobalMem - qr7cpu::liveDeviceBytes(device) - bytes));
        m_deviceBallast.push_back(ballast);
    }

    // The same for the page-locked budget given to start().
    void leaveHostFree(size_t bytes) {
        ASSERT_NE(0u, m_hostMemory);
        void* ballast = nullptr;
        ASSERT_EQ(cudaSuccess, qr7cpu::cudaHostAlloc(&ballast, m_hostMemory - qr7cpu::liveHostBytes() - bytes, 0));
        m_hostBallast.push_back(ballast);
    }

    void releaseBallast() {
        for (void* ballast : m_deviceBallast)
            EXPECT_EQ(cudaSuccess, qr7cpu::cudaFree(ballast));
        for (void* ballast : m_hostBallast)
            EXPECT_EQ(cudaSuccess, qr7cpu::cudaFreeHost(ballast));
        m_deviceBallast.clear();
        m_hostBallast.clear();
    }

    // What a scene compile does to the flags that geometry operations raise.
    void clearFlags() {
        RebuildFlags& flags = const_cast<RebuildFlags&>(tracer->flags());
        flags.m_ias_dirty = flags.m_pipeline_dirty = flags.m_hitgroups_dirty = flags.m_sbt_dirty = false;
    }

    std::unique_ptr<PathTracer> tracer;

private:
    size_t m_hostMemory = 0;
    std::vector<void*> m_deviceBallast;
    std::vector<void*> m_hostBallast;
};

}  // namespace quillray
