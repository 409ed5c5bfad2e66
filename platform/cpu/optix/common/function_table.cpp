// optixQueryFunctionTable, the one symbol this library exports: the host loads the library,
// looks it up and receives every other entry point through the table.
#include "common/entry_points.h"

#include <cstring>
#include <type_traits>

namespace qr7cpu::optix {
namespace {

// Entry points that arrive with later parts of the CPU device; the template stands in for slots
// that already carry their final signature.
OptixResult notSupported() { return OPTIX_ERROR_NOT_SUPPORTED; }
template <class... Args>
OptixResult notSupportedYet(Args...) { return OPTIX_ERROR_NOT_SUPPORTED; }

// Every slot named here gets a callable function, so a host that calls an unimplemented entry gets
// OPTIX_ERROR_NOT_SUPPORTED; a slot left out would be null and crash its caller. Designated
// initializers must follow the member order of OptixFunctionTable. No entry is cast, so the
// compiler checks each implementation against its slot's type. Being constexpr, the table is ready
// before any dynamic initializer runs.
constexpr OptixFunctionTable kFunctionTable = {
    .optixGetErrorName = optixGetErrorName,
    .optixGetErrorString = optixGetErrorString,

    .optixDeviceContextCreate = optixDeviceContextCreate,
    .optixDeviceContextDestroy = optixDeviceContextDestroy,
    .optixDeviceContextGetProperty = notSupported,
    .optixDeviceContextSetLogCallback = optixDeviceContextSetLogCallback,
    .optixDeviceContextSetCacheEnabled = optixDeviceContextSetCacheEnabled,
    .optixDeviceContextSetCacheLocation = notSupported,
    .optixDeviceContextSetCacheDatabaseSizes = notSupported,
    .optixDeviceContextGetCacheEnabled = optixDeviceContextGetCacheEnabled,
    .optixDeviceContextGetCacheLocation = notSupported,
    .optixDeviceContextGetCacheDatabaseSizes = notSupported,

    .optixModuleCreateFromPTX = optixModuleCreateFromPTX,
    .optixModuleCreateFromPTXWithTasks = notSupported,
    .optixModuleGetCompilationState = notSupported,
    .optixModuleDestroy = optixModuleDestroy,
    .optixBuiltinISModuleGet = optixBuiltinISModuleGet,
    .optixTaskExecute = notSupported,

    .optixProgramGroupCreate = optixProgramGroupCreate,
    .optixProgramGroupDestroy = optixProgramGroupDestroy,
    .optixProgramGroupGetStackSize = notSupported,

    .optixPipelineCreate = optixPipelineCreate,
    .optixPipelineDestroy = optixPipelineDestroy,
    .optixPipelineSetStackSize = notSupported,

    .optixAccelComputeMemoryUsage = optixAccelComputeMemoryUsage,
    .optixAccelBuild = optixAccelBuild,
    .optixAccelGetRelocationInfo = optixAccelGetRelocationInfo,
    .optixAccelCheckRelocationCompatibility = optixAccelCheckRelocationCompatibility,
    .optixAccelRelocate = optixAccelRelocate,
    .optixAccelCompact = optixAccelCompact,
    .optixConvertPointerToTraversableHandle = notSupported,

    .optixSbtRecordPackHeader = optixSbtRecordPackHeader,
    .optixLaunch = optixLaunch,

    .optixDenoiserCreate = optixDenoiserCreate,
    .optixDenoiserCreateWithUserModel = notSupported,
    .optixDenoiserDestroy = optixDenoiserDestroy,
    .optixDenoiserComputeMemoryResources = optixDenoiserComputeMemoryResources,
    .optixDenoiserSetup = optixDenoiserSetup,
    .optixDenoiserInvoke = optixDenoiserInvoke,
    .optixDenoiserComputeIntensity = optixDenoiserComputeIntensity,
    .optixDenoiserComputeAverageColor = notSupported,

    .reserved1 = notSupported,
    .reserved2 = notSupported,
};

}  // namespace
}  // namespace qr7cpu::optix

// C linkage and default visibility keep the name unmangled and findable by the host's symbol
// lookup. The checks run in a fixed order and the first failure decides the code; nothing is
// written to functionTable unless all of them pass.
extern "C" __attribute__((visibility("default"))) qr7cpu::OptixResult optixQueryFunctionTable(
    int abiId, unsigned int numOptions, const void* /*optionKeys*/, const void** /*optionValues*/,
    void* functionTable, size_t sizeOfTable) {
    using namespace qr7cpu;
    // Checked first, since the layout and size of the table depend on the ABI version.
    if (abiId != OPTIX_ABI_VERSION)
        return OPTIX_ERROR_UNSUPPORTED_ABI_VERSION;
    // The size has to match exactly, so a larger table is refused just like a smaller one.
    if (sizeOfTable != OPTIX_FUNCTION_TABLE_SIZE)
        return OPTIX_ERROR_FUNCTION_TABLE_SIZE_MISMATCH;
    if (!functionTable)
        return OPTIX_ERROR_INVALID_VALUE;
    // No option is known here, so a nonzero count is an error rather than being ignored.
    if (numOptions != 0)
        return OPTIX_ERROR_INVALID_ENTRY_FUNCTION_OPTIONS;
    // The host gets its own copy, but the pointers in it lead into this library, which must stay
    // loaded while they are used.
    std::memcpy(functionTable, &optix::kFunctionTable, sizeof(optix::kFunctionTable));
    return OPTIX_SUCCESS;
}

// The host calls this function through a pointer it got by name, where no compiler checks the
// signature; a mismatch therefore has to fail here.
static_assert(std::is_same_v<decltype(optixQueryFunctionTable), qr7cpu::OptixQueryFunctionTableFn>);
