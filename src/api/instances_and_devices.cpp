// Exported functions for instances and devices.
#include "api/boundary.h"
#include "api/instance_registry.h"
#include "render/device_discovery.h"

#include <quillray7/quillray7.h>

#include <vector>

using namespace quillray;

uint32_t NvOptimusEnablementCuda = 1;

namespace quillray {

// Constructed when the library is loaded, so it is destroyed after the exit hooks of the OptiX
// driver library, which is loaded later: instances still registered at exit are released while
// OptiX knows the process is exiting.
InstanceRegistry g_registry;

// The registry is a namespace-scope object, not a static inside this function. A local static
// would be constructed at the first call, which could come after the driver library has loaded,
// and the destruction order needed at exit would be lost.
InstanceRegistry& InstanceRegistry::get() { return g_registry; }

}  // namespace quillray

QR7_API int32_t ApiGetDeviceCount(void) {
    return containedCall(__func__, -1, [] { return initializeDevices(); });
}

QR7_API uint32_t ApiGpuArchitecture(uint32_t cudaOrdinal) {
    return containedCall(__func__, 0u, [&] {
        const int count = initializeDevices();
        // The test for count < 1 has to come first. A count of -1 cast to uint32_t becomes
        // 4294967295, and ordinal 0 would then pass the range test.
        if (count < 1 || cudaOrdinal >= static_cast<uint32_t>(count))
            return 0u;
        return gpuArchitecture(static_cast<int>(cudaOrdinal));
    });
}

QR7_API uint32_t ApiCreatePathTracer(uint32_t width, uint32_t height, uint32_t readbackMode,
                                     const char* const* intNames, const int32_t* intValues, uint64_t intCount,
                                     const char* const* uintNames, const uint32_t* uintValues, uint64_t uintCount,
                                     const char* const* int2Names, const int32_t* int2Values, uint64_t int2Count,
                                     const char* const* floatNames, const float* floatValues, uint64_t floatCount,
                                     const char* const* float2Names, const float* float2Values,
                                     uint64_t float2Count, const char* const* float3Names,
                                     const float* float3Values, uint64_t float3Count, const uint32_t* devices,
                                     uint32_t deviceCount, int32_t optixLogLevel, char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::None, [&] {
        // Size and variables are checked before create() runs, so arguments refused here consume
        // no id. A failure inside the PathTracer constructor does consume one.
        checkImageSize(width, height);
        const SceneVariables variables =
            toSceneVariables(intNames, intValues, intCount, uintNames, uintValues, uintCount, int2Names, int2Values,
                             int2Count, floatNames, floatValues, floatCount, float2Names, float2Values, float2Count,
                             float3Names, float3Values, float3Count);
        requireValidVariables(variables);
        // A null device pointer gives an empty list whatever deviceCount says, because the range
        // then ends at null + 0. Otherwise the ordinals are copied, so the caller's array is not
        // needed after this line.
        const std::vector<uint32_t> ordinals(devices, devices + (devices ? deviceCount : 0));
        return InstanceRegistry::get().create(width, height, readbackMode, variables, ordinals, optixLogLevel);
    });
}

QR7_API uint32_t ApiDestroyPathTracer(uint32_t id, char* errorText) {
    // An id that is not registered gives 0 without an exception, so destroying the same id twice
    // returns 1 and then 0. Destroying an instance that is launching throws instead, and
    // guardedCall gets errorText for that case.
    return guardedCall(__func__, 0u, errorText, ErrorEcho::None,
                       [&] { return InstanceRegistry::get().destroy(id) ? 1u : 0u; });
}

QR7_API uint32_t ApiCudaOrdinal(uint32_t id, uint32_t k) {
    return containedCall(__func__, 0u, [&] {
        const PathTracer* tracer = InstanceRegistry::get().find(id);
        return tracer ? tracer->cudaOrdinal(k) : 0u;
    });
}

QR7_API uint32_t ApiOutputCudaOrdinal(uint32_t id) {
    // 0 is a real CUDA ordinal, so 0xFFFFFFFF is used both for an unknown id and as the value
    // handed to containedCall for a failure.
    return containedCall(__func__, 0xFFFFFFFFu, [&] {
        const PathTracer* tracer = InstanceRegistry::get().find(id);
        return tracer ? tracer->outputCudaOrdinal() : 0xFFFFFFFFu;
    });
}
