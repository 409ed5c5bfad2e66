// The instance acceleration structure of one device: one instance per non-empty geometry.
#include "foundation/checks.h"
#include "foundation/optix_api.h"
#include "render/path_tracer.h"

#include <cstring>
#include <vector>

namespace quillray {
namespace {

using qr7cpu::OptixAccelBufferSizes;
using qr7cpu::OptixAccelBuildOptions;
using qr7cpu::OptixBuildInput;
using qr7cpu::OptixInstance;

// The records of the instances in geometry order; the k-th uses hit records 2k and 2k + 1.
std::vector<OptixInstance> instancesOf(const std::vector<GeometryBase*>& geometries) {
    // An empty geometry list gives an empty vector, and the position k in that list decides
    // everything that ties an instance to its geometry.
    std::vector<OptixInstance> instances(geometries.size());
    for (size_t k = 0; k < geometries.size(); ++k) {
        OptixInstance& instance = instances[k];
        // Zeroes the whole record first, so that the padding uploaded with it holds no leftover
        // memory.
        std::memset(&instance, 0, sizeof(instance));
        // Copies the 3x4 row-major object-to-world matrix, twelve floats, so transform() has to
        // point at that many.
        std::memcpy(instance.transform, geometries[k]->transform(), sizeof(instance.transform));
        instance.instanceId = geometries[k]->id();
        // With two ray types, geometry 3 gets offset 6 and so hit records 6 and 7. The hit records
        // must therefore be laid out in this same geometry order.
        instance.sbtOffset = static_cast<unsigned int>(RAY_TYPE_COUNT * k);
        // Only rays whose own mask has bit 0 set can hit the instance.
        instance.visibilityMask = 1;
        instance.flags = qr7cpu::OPTIX_INSTANCE_FLAG_NONE;
        // The handle is copied by value, so each geometry's own structure must exist before this
        // runs, and rebuilding one means building the instances anew.
        instance.traversableHandle = geometries[k]->gasHandle();
    }
    return instances;
}

// Uploads the records and builds the structure into state.d_ias_output_buffer; the records and
// the scratch space it allocates are left in `d_instances` and `d_temp_buffer` for the caller.
void buildIasFrom(DeviceState& state, const std::vector<OptixInstance>& optix_instances, CUdeviceptr& d_instances,
                  CUdeviceptr& d_temp_buffer) {
    const size_t instances_size_in_bytes = sizeof(OptixInstance) * optix_instances.size();
    // clang-format off
    CUDA_CHECK(cudaMalloc(reinterpret_cast<void**>(&d_instances), instances_size_in_bytes));
    // This copy does not go through state.stream, so the records are in place before the build is
    // queued there.
    CUDA_CHECK(cudaMemcpy( reinterpret_cast<void*>(d_instances), optix_instances.data(), instances_size_in_bytes, cudaMemcpyHostToDevice ));
    // clang-format on

    OptixAccelBuildOptions accel_options{};
    accel_options.buildFlags = qr7cpu::OPTIX_BUILD_FLAG_NONE;
    // Builds from scratch; with no build flags the result can be neither updated in place nor
    // compacted.
    accel_options.operation = qr7cpu::OPTIX_BUILD_OPERATION_BUILD;
    OptixBuildInput instance_input{};
    instance_input.type = qr7cpu::OPTIX_BUILD_INPUT_TYPE_INSTANCES;
    instance_input.instanceArray.instances = d_instances;
    instance_input.instanceArray.numInstances = static_cast<unsigned int>(optix_instances.size());

    OptixAccelBufferSizes ias_buffer_sizes{};
    // clang-format off
    OPTIX_CHECK(optixAccelComputeMemoryUsage( state.context, &accel_options, &instance_input, 1, &ias_buffer_sizes ));
    // Both addresses are references to the caller's variables, so if a later step throws, buildIas
    // still sees what was allocated and frees it.
    CUDA_CHECK(cudaMalloc( reinterpret_cast<void**>(&d_temp_buffer), ias_buffer_sizes.tempSizeInBytes ));
    CUDA_CHECK(cudaMalloc( reinterpret_cast<void**>(&state.d_ias_output_buffer), ias_buffer_sizes.outputSizeInBytes ));
    OPTIX_CHECK(optixAccelBuild( state.context, state.stream, &accel_options, &instance_input, 1, d_temp_buffer, ias_buffer_sizes.tempSizeInBytes, state.d_ias_output_buffer, ias_buffer_sizes.outputSizeInBytes, &state.ias_handle, nullptr, 0 ));
    // clang-format on
    state.ias_buffer_size = ias_buffer_sizes.outputSizeInBytes;
    // The build is only queued on the stream, and the caller frees the records and the scratch
    // space next, so the device has to be done with them first.
    CUDA_SYNC_CHECK();
}

}  // namespace

// Replaces the device's structure. The old one is freed before the new one is allocated, so both
// never occupy device memory together.
void PathTracer::buildIas(DeviceState& state, bool withRelocationInfo) {
    setDevice(state);
    // clang-format off
    CUDA_CHECK(cudaFree(reinterpret_cast<void*>(state.d_ias_output_buffer)));
    // clang-format on
    state.d_ias_output_buffer = 0;
    // With address and size at zero, a build that fails before its allocation leaves nothing that
    // the next call's cudaFree would release twice.
    state.ias_buffer_size = 0;

    const std::vector<OptixInstance> optix_instances = instancesOf(geometryOrder(state));
    // Both start at zero because cudaFree ignores null: the handler below can release them however
    // far the build got.
    CUdeviceptr d_instances = 0;
    CUdeviceptr d_temp_buffer = 0;
    try {
        buildIasFrom(state, optix_instances, d_instances, d_temp_buffer);
    } catch (...) {
        // The instance records and the scratch space are this build's own.
        cudaFree(reinterpret_cast<void*>(d_temp_buffer));
        cudaFree(reinterpret_cast<void*>(d_instances));
        // Clears CUDA's recorded error, so that a later check does not report this failure as its
        // own.
        cudaGetLastError();
        throw;
    }
    // clang-format off
    try {
        CUDA_CHECK(cudaFree(reinterpret_cast<void*>(d_temp_buffer)));
    } catch (...) {
        cudaFree(reinterpret_cast<void*>(d_instances));  // one refused release keeps no other buffer
        throw;
    }
    CUDA_CHECK(cudaFree(reinterpret_cast<void*>(d_instances)));
    // relocateIas reads ias_info from its source device, so a structure meant to be relocated has
    // to be built with this flag set.
    if (withRelocationInfo)
        OPTIX_CHECK(optixAccelGetRelocationInfo(state.context, state.ias_handle, &state.ias_info));
    // clang-format on
}

// Copies the structure built on one device to another and patches it there, instead of building it
// again. It needs the source's buffer, size and relocation info from buildIas.
void PathTracer::relocateIas(DeviceState& srcState, DeviceState& dstState) {
    setDevice(srcState);
    // Waits for the source device, so that the bytes copied below are the finished structure.
    CUDA_SYNC_CHECK();
    setDevice(dstState);
    // clang-format off
    CUDA_CHECK(cudaFree(reinterpret_cast<void*>(dstState.d_ias_output_buffer)));
    dstState.d_ias_output_buffer = 0;
    CUDA_CHECK(cudaMalloc(reinterpret_cast<void**>(&dstState.d_ias_output_buffer), srcState.ias_buffer_size));
    dstState.ias_buffer_size = srcState.ias_buffer_size;
    // Queued on the destination's stream, where the relocation follows it, so the copy is complete
    // before it is patched.
    CUDA_CHECK(cudaMemcpyAsync( reinterpret_cast<void*>(dstState.d_ias_output_buffer), reinterpret_cast<void*>(srcState.d_ias_output_buffer), srcState.ias_buffer_size, cudaMemcpyDeviceToDevice, dstState.stream ));
    // clang-format on

    std::vector<OptixTraversableHandle> instance_handles;
    // The copied structure still refers to the source device's geometries. These replace them one
    // by one, so the order must match the instances the source was built from.
    for (const GeometryBase* geometry : geometryOrder(dstState))
        instance_handles.push_back(geometry->gasHandle());
    CUdeviceptr d_instance_trav_handles = 0;
    // clang-format off
    CUDA_CHECK(cudaMalloc( reinterpret_cast<void**>(&d_instance_trav_handles), sizeof(OptixTraversableHandle) * instance_handles.size() ));
    try {
        CUDA_CHECK(cudaMemcpyAsync( reinterpret_cast<void*>(d_instance_trav_handles), instance_handles.data(), sizeof(OptixTraversableHandle) * instance_handles.size(), cudaMemcpyHostToDevice, dstState.stream ));
        OPTIX_CHECK(optixAccelRelocate( dstState.context, dstState.stream, &srcState.ias_info, d_instance_trav_handles, instance_handles.size(), dstState.d_ias_output_buffer, dstState.ias_buffer_size, &dstState.ias_handle ));
        // Until this returns, the queued work may still read the handle array, which is freed
        // below.
        CUDA_SYNC_CHECK();
    } catch (...) {
        cudaFree(reinterpret_cast<void*>(d_instance_trav_handles));  // the handles are this relocation's own
        cudaGetLastError();
        throw;
    }
    // clang-format on
    // clang-format off
    CUDA_CHECK(cudaFree(reinterpret_cast<void*>(d_instance_trav_handles)));
    // clang-format on
}

}  // namespace quillray
