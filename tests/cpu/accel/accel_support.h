// What the acceleration-structure tests share: the function table of the linked OptiX layer,
// device buffers, contexts with a recorded log, builds as the library makes them, and traces
// through the traversal the launch uses.
#pragma once

#include "accel/accel_registry.h"
#include "accel/accel_traversal.h"

#include <qr7cpu/optix.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qr7test {

using namespace qr7cpu;
using namespace qr7cpu::optix;

// The table of the OptiX layer linked into the test, filled by its optixQueryFunctionTable.
const OptixFunctionTable& optix();

// One cudaMalloc'd buffer on the current device, freed with the object unless released earlier.
class DeviceBuffer {
public:
    explicit DeviceBuffer(size_t bytes);
    template <class T>
    explicit DeviceBuffer(const std::vector<T>& values) : DeviceBuffer(values.size() * sizeof(T)) {
        upload(values.data(), values.size() * sizeof(T));
    }
    DeviceBuffer(DeviceBuffer&& other) noexcept : m_address(other.m_address), m_bytes(other.m_bytes) {
        other.m_address = 0;
    }
    DeviceBuffer& operator=(DeviceBuffer&& other) noexcept {
        std::swap(m_address, other.m_address);
        std::swap(m_bytes, other.m_bytes);
        return *this;
    }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    ~DeviceBuffer() { release(); }

    CUdeviceptr address() const { return m_address; }
    size_t bytes() const { return m_bytes; }
    void upload(const void* data, size_t bytes);
    void release();

private:
    CUdeviceptr m_address = 0;
    size_t m_bytes = 0;
};

// A device context on `device` whose log messages are kept for the test to read.
class Context {
public:
    explicit Context(int device = 0);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    OptixDeviceContext handle() const { return m_handle; }
    int device() const { return m_device; }
    // Every logged message so far, one per line.
    std::string log() const;

private:
    static void record(unsigned int level, const char* tag, const char* message, void* self);

    int m_device;
    OptixDeviceContext m_handle = nullptr;
    mutable std::mutex m_mutex;
    std::string m_log;
};

// A built structure and the buffer that holds it.
struct Built {
    OptixResult result = OPTIX_ERROR_UNKNOWN;
    OptixTraversableHandle handle = 0;
    DeviceBuffer output{0};
    OptixAccelBufferSizes sizes{};
    size_t compactedSize = 0;
};

// Sizes the input with optixAccelComputeMemoryUsage, allocates exactly those sizes and builds
// with an emitted compacted size, as the library does.
Built build(const Context& context, const OptixBuildInput& input, unsigned buildFlags = 6);

// A copy of the structure's buffer on the context's device (the current device afterwards), as
// the library relocates one.
DeviceBuffer copyBuffer(const Context& context, const DeviceBuffer& source);

// Build inputs over device buffers that the caller keeps alive. The pointers inside refer to
// `vertexBuffer` and the like members, so keep the returned object where it is.
struct TriangleInput {
    TriangleInput(const std::vector<float3>& vertices, const std::vector<uint3>& triangles);
    DeviceBuffer vertices;
    DeviceBuffer indices;
    CUdeviceptr vertexBuffer;
    unsigned flags = OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT;
    OptixBuildInput input{};
};

struct CurveInput {
    CurveInput(OptixPrimitiveType type, const std::vector<float3>& points, const std::vector<float>& radii,
               const std::vector<unsigned>& segments);
    DeviceBuffer points;
    DeviceBuffer radii;
    DeviceBuffer segments;
    CUdeviceptr pointBuffer;
    CUdeviceptr radiusBuffer;
    OptixBuildInput input{};
};

struct CustomInput {
    explicit CustomInput(const std::vector<OptixAabb>& boxes);
    CustomInput(const CustomInput&) = delete;  // the intersector points at hostBoxes
    CustomInput& operator=(const CustomInput&) = delete;
    // Reports where the ray enters a primitive's box (hit kind 0), from a host copy of the boxes:
    // a built structure keeps none.
    const CustomIntersector* intersector() const { return &boxIntersector; }

    std::vector<OptixAabb> hostBoxes;
    CustomIntersector boxIntersector;
    DeviceBuffer boxes;
    CUdeviceptr boxBuffer;
    unsigned flags = OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT;
    OptixBuildInput input{};
};

struct InstanceInput {
    explicit InstanceInput(const std::vector<OptixInstance>& instances);
    DeviceBuffer records;
    OptixBuildInput input{};
};

OptixInstance instance(OptixTraversableHandle child, unsigned id, unsigned sbtOffset, const float (&transform)[12],
                       unsigned mask = 0xFF, unsigned flags = OPTIX_INSTANCE_FLAG_NONE);
inline constexpr float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Traces through the handle as a launch does: resolve once, then trace. `intersector` serves
// custom primitives; without one they are never hit.
struct Trace {
    bool hit = false;
    TraceHit details{};
};
Trace trace(OptixTraversableHandle handle, float3 origin, float3 direction, unsigned rayFlags = 0,
            unsigned mask = 0xFF, const CustomIntersector* intersector = nullptr);

}  // namespace qr7test
