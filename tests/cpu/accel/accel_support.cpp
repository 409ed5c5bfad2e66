/*
 * Gives the acceleration structure tests their shared tools: device buffers, contexts that collect
 * log messages, build inputs for each primitive kind, and helpers that build and trace. An input
 * object uploads its data and fills an OptixBuildInput, build() turns that into a structure with
 * its handle and sizes, and trace() resolves the handle and shoots one ray on the host. API calls
 * go through one function table, filled on first use. Allocations land on the current CUDA device,
 * which creating a context or calling copyBuffer() changes.
 */
#include "accel_support.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

extern "C" qr7cpu::OptixQueryFunctionTableFn optixQueryFunctionTable;

namespace qr7test {

const OptixFunctionTable& optix() {
    // Filled once, on the first call. The check inside is EXPECT because a fatal ASSERT can be
    // used only in functions that return void.
    static const OptixFunctionTable table = [] {
        OptixFunctionTable filled{};
        EXPECT_EQ(optixQueryFunctionTable(OPTIX_ABI_VERSION, 0, nullptr, nullptr, &filled, sizeof(filled)),
                  OPTIX_SUCCESS);
        return filled;
    }();
    return table;
}

DeviceBuffer::DeviceBuffer(size_t bytes) : m_bytes(bytes) {
    // An empty buffer makes no allocation, so empty lists can be passed to the input classes.
    if (bytes == 0)
        return;
    void* memory = nullptr;
    EXPECT_EQ(cudaMalloc(&memory, bytes), cudaSuccess);
    m_address = reinterpret_cast<CUdeviceptr>(memory);
}

// There is no range check here: the caller must keep `bytes` within the size of the allocation.
void DeviceBuffer::upload(const void* data, size_t bytes) {
    EXPECT_EQ(cudaMemcpy(reinterpret_cast<void*>(m_address), data, bytes, cudaMemcpyHostToDevice), cudaSuccess);
}

void DeviceBuffer::release() {
    if (m_address) {
        EXPECT_EQ(cudaFree(reinterpret_cast<void*>(m_address)), cudaSuccess);
    }
    // Clearing the address makes a second release do nothing, so a test may free a buffer early.
    m_address = 0;
}

Context::Context(int device) : m_device(device) {
    EXPECT_EQ(cudaSetDevice(device), cudaSuccess);
    // The context's own address is handed over as callback data, so the object must stay where it
    // is for as long as the device context can log.
    const OptixDeviceContextOptions options{record, this, 4, OPTIX_DEVICE_CONTEXT_VALIDATION_MODE_OFF};
    EXPECT_EQ(optix().optixDeviceContextCreate(nullptr, &options, &m_handle), OPTIX_SUCCESS);
}

Context::~Context() { optix().optixDeviceContextDestroy(m_handle); }

// Returns a copy made under the lock, so a message arriving meanwhile cannot change the text being
// searched.
std::string Context::log() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

// Static, because the API takes a plain function pointer; `self` is the pointer given at
// construction. Messages are appended one per line, and tests look for fragments in the whole
// text.
void Context::record(unsigned int, const char* tag, const char* message, void* self) {
    auto* context = static_cast<Context*>(self);
    std::lock_guard lock(context->m_mutex);
    context->m_log += std::string("[") + tag + "] " + message + "\n";
}

Built build(const Context& context, const OptixBuildInput& input, unsigned buildFlags) {
    OptixAccelBuildOptions options{};
    options.buildFlags = buildFlags;
    options.operation = OPTIX_BUILD_OPERATION_BUILD;
    Built built;
    built.result = optix().optixAccelComputeMemoryUsage(context.handle(), &options, &input, 1, &built.sizes);
    // Without valid sizes there is nothing to allocate, so the caller gets the error with no
    // handle from a build.
    if (built.result != OPTIX_SUCCESS)
        return built;
    DeviceBuffer temp(built.sizes.tempSizeInBytes);
    built.output = DeviceBuffer(built.sizes.outputSizeInBytes);
    DeviceBuffer compacted(sizeof(size_t));
    // The compacted size is requested with every build, so that tests can go on to compact. It is
    // written to device memory and has to be copied back afterwards.
    const OptixAccelEmitDesc emitted{compacted.address(), OPTIX_PROPERTY_TYPE_COMPACTED_SIZE};
    built.result = optix().optixAccelBuild(context.handle(), nullptr, &options, &input, 1, temp.address(),
                                           temp.bytes(), built.output.address(), built.output.bytes(), &built.handle,
                                           &emitted, 1);
    EXPECT_EQ(cudaMemcpy(&built.compactedSize, reinterpret_cast<void*>(compacted.address()), sizeof(size_t),
                         cudaMemcpyDeviceToHost),
              cudaSuccess);
    return built;
}

// Copies bytes and nothing more. The result names no structure until optixAccelRelocate registers
// it.
DeviceBuffer copyBuffer(const Context& context, const DeviceBuffer& source) {
    EXPECT_EQ(cudaSetDevice(context.device()), cudaSuccess);
    DeviceBuffer copy(source.bytes());
    EXPECT_EQ(cudaMemcpy(reinterpret_cast<void*>(copy.address()), reinterpret_cast<void*>(source.address()),
                         source.bytes(), cudaMemcpyDeviceToDevice),
              cudaSuccess);
    return copy;
}

TriangleInput::TriangleInput(const std::vector<float3>& vertexList, const std::vector<uint3>& triangleList)
    : vertices(vertexList), indices(triangleList), vertexBuffer(vertices.address()) {
    input.type = OPTIX_BUILD_INPUT_TYPE_TRIANGLES;
    OptixBuildInputTriangleArray& triangles = input.triangleArray;
    // The API wants a pointer to an array of device addresses, so `input` points at a member of
    // this object. A memberwise copy would still point into the source, and the object must
    // outlive the build call.
    triangles.vertexBuffers = &vertexBuffer;
    triangles.numVertices = unsigned(vertexList.size());
    triangles.vertexFormat = OPTIX_VERTEX_FORMAT_FLOAT3;
    triangles.vertexStrideInBytes = sizeof(float3);
    triangles.indexBuffer = indices.address();
    triangles.numIndexTriplets = unsigned(triangleList.size());
    // With no index list, each run of three vertices forms a triangle, and the stride is 0 to
    // match.
    triangles.indexFormat = triangleList.empty() ? OPTIX_INDICES_FORMAT_NONE : OPTIX_INDICES_FORMAT_UNSIGNED_INT3;
    triangles.indexStrideInBytes = triangleList.empty() ? 0 : sizeof(uint3);
    triangles.flags = &flags;
    triangles.numSbtRecords = 1;
}

CurveInput::CurveInput(OptixPrimitiveType type, const std::vector<float3>& pointList,
                       const std::vector<float>& radiusList, const std::vector<unsigned>& segmentList)
    : points(pointList), radii(radiusList), segments(segmentList), pointBuffer(points.address()),
      radiusBuffer(radii.address()) {
    input.type = OPTIX_BUILD_INPUT_TYPE_CURVES;
    OptixBuildInputCurveArray& curves = input.curveArray;
    curves.curveType = type;
    curves.numPrimitives = unsigned(segmentList.size());
    curves.vertexBuffers = &pointBuffer;
    curves.numVertices = unsigned(pointList.size());
    curves.vertexStrideInBytes = sizeof(float3);
    curves.widthBuffers = &radiusBuffer;
    curves.widthStrideInBytes = sizeof(float);
    // Each index names the first control point of a segment, so a linear curve with index 0 joins
    // points 0 and 1.
    curves.indexBuffer = segments.address();
    curves.indexStrideInBytes = sizeof(unsigned);
    curves.flag = OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT;
}

namespace {

// Clips the ray against the three pairs of box planes and reports the entry point. For a box from
// -1 to 1 and a ray from z = 5 pointing down, the z planes give 6 and 4, so near becomes 4 and far
// is at most 6. A zero direction component divides to infinities: they set no limit when the
// origin lies between the planes and force a miss when it lies outside.
bool enterBox(void* boxes, const CustomPrimitiveCandidate& candidate, CustomPrimitiveHit& hit) {
    const auto& list = *static_cast<const std::vector<OptixAabb>*>(boxes);
    if (candidate.primitiveIndex >= list.size())
        return false;
    const OptixAabb& box = list[candidate.primitiveIndex];
    const float origin[3] = {candidate.objectOrigin.x, candidate.objectOrigin.y, candidate.objectOrigin.z};
    const float direction[3] = {candidate.objectDirection.x, candidate.objectDirection.y, candidate.objectDirection.z};
    const float low[3] = {box.minX, box.minY, box.minZ};
    const float high[3] = {box.maxX, box.maxY, box.maxZ};
    // Starting from the ray's own interval rejects boxes outside it, and makes a ray that starts
    // inside a box report tmin.
    float near = candidate.tmin;
    float far = candidate.tmax;
    for (int axis = 0; axis < 3; ++axis) {
        const float a = (low[axis] - origin[axis]) / direction[axis];
        const float b = (high[axis] - origin[axis]) / direction[axis];
        near = std::max(near, std::min(a, b));
        far = std::min(far, std::max(a, b));
    }
    if (near > far)
        return false;
    hit = {near, 0, {}};
    return true;
}

}  // namespace

// The boxes are kept twice: a device copy for the build and a host list that enterBox() reads
// during a trace. The intersector points at the host list, so this object must outlive the traces
// that use it.
CustomInput::CustomInput(const std::vector<OptixAabb>& boxList)
    : hostBoxes(boxList), boxIntersector{enterBox, &hostBoxes}, boxes(boxList), boxBuffer(boxes.address()) {
    input.type = OPTIX_BUILD_INPUT_TYPE_CUSTOM_PRIMITIVES;
    OptixBuildInputCustomPrimitiveArray& custom = input.customPrimitiveArray;
    custom.aabbBuffers = &boxBuffer;
    custom.numPrimitives = unsigned(boxList.size());
    custom.flags = &flags;
    custom.numSbtRecords = 1;
}

InstanceInput::InstanceInput(const std::vector<OptixInstance>& instances) : records(instances) {
    input.type = OPTIX_BUILD_INPUT_TYPE_INSTANCES;
    input.instanceArray.instances = records.address();
    input.instanceArray.numInstances = unsigned(instances.size());
}

// The transform is 12 floats, three rows of four. Zero initialisation covers the fields that are
// not set here.
OptixInstance instance(OptixTraversableHandle child, unsigned id, unsigned sbtOffset, const float (&transform)[12],
                       unsigned mask, unsigned flags) {
    OptixInstance record{};
    std::copy(std::begin(transform), std::end(transform), record.transform);
    record.instanceId = id;
    record.sbtOffset = sbtOffset;
    record.visibilityMask = mask;
    record.flags = flags;
    record.traversableHandle = child;
    return record;
}

Trace trace(OptixTraversableHandle handle, float3 origin, float3 direction, unsigned rayFlags, unsigned mask,
            const CustomIntersector* intersector) {
    // Kept in a local for the whole call, so its reference holds the structure during traversal.
    const ResolvedAccel resolved = resolveTraversable(handle);
    EXPECT_TRUE(resolved.structure) << "handle " << handle << " names no structure";
    Trace result;
    // The check above marks the test as failed but does not stop it, so this return prevents a
    // null dereference.
    if (!resolved.structure)
        return result;
    // The direction is passed on unnormalised, so t equals distance only for unit vectors, which
    // the tests use.
    const TraceRay ray{origin, direction, 0.0f, 1e30f, mask, rayFlags};
    result.hit = traceRay(*resolved.structure, ray, intersector, result.details);
    return result;
}

}  // namespace qr7test
