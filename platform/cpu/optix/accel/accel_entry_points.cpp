// optixAccelComputeMemoryUsage, optixAccelBuild, optixAccelCompact and the relocation entry points.
#include "accel/accel_build_inputs.h"
#include "accel/accel_builder.h"
#include "accel/accel_instances.h"
#include "accel/accel_registry.h"
#include "accel/relocation_info.h"
#include "common/device_range.h"
#include "common/entry_points.h"
#include "context/context_call.h"

#include <cinttypes>
#include <cstring>
#include <new>

namespace qr7cpu::optix {
namespace {

constexpr LogTag kAccelTag = "ACCEL";

// Logs the message under the name of the API call and hands back the result code, so a caller can
// refuse and return in one statement.
OptixResult reject(const DeviceContext& context, const char* call, const BuildError& error) {
    context.logger().log(LogLevel::Error, kAccelTag, "%s: %s", call, error.message.c_str());
    return error.result;
}

// Used when a handle does not resolve, and also by optixAccelCompact when the object cannot be
// attached to the new buffer.
OptixResult deadHandle(const DeviceContext& context, const char* call, OptixTraversableHandle handle) {
    context.logger().log(LogLevel::Error, kAccelTag, "%s: handle 0x%" PRIx64 " names no live acceleration structure",
                         call, uint64_t(handle));
    return OPTIX_ERROR_INVALID_VALUE;
}

// Run by optixAccelBuild but not by the size query, which takes just the build flags from the
// options.
BuildStatus checkBuildOptions(const OptixAccelBuildOptions& options) {
    if (options.operation == OPTIX_BUILD_OPERATION_UPDATE)
        return unsupportedInput("updates are not supported on the CPU device: build the structure again");
    if (options.operation != OPTIX_BUILD_OPERATION_BUILD)
        return invalidInput("unknown build operation");
    // Key counts of 0 and 1 both describe a structure without motion, so only 2 or more are
    // refused.
    if (options.motionOptions.numKeys > 1)
        return unsupportedInput("motion blur is not supported on the CPU device");
    return {};
}

// The output buffer is where the header goes and the handle points, so it must be device memory,
// aligned and of the size the model asked for; the temp buffer is never touched, only its size is
// checked as a GPU would.
BuildStatus checkBuffers(uint64_t output, size_t outputSize, size_t tempSize, const AccelSizes& sizes) {
    // The handle is the buffer address itself, so the address must be aligned. An address of
    // 0x1040 leaves a remainder of 64 and is refused, while 0x1080 passes.
    if (output % kAccelBufferAlignment != 0)
        return invalidInput("the output buffer must be aligned to 128 bytes");
    if (outputSize < sizes.output)
        return invalidInput("the output buffer holds " + std::to_string(outputSize) + " bytes, the build needs " +
                            std::to_string(sizes.output));
    if (tempSize < sizes.temp)
        return invalidInput("the temp buffer holds " + std::to_string(tempSize) + " bytes, the build needs " +
                            std::to_string(sizes.temp));
    // The whole stated size must be device memory, not just the part the build needs.
    if (!isDeviceRange(output, outputSize))
        return invalidInput("the output buffer does not lie in device memory");
    return {};
}

// Runs before the build, so that a bad description is refused before any work is done and emit can
// write without checks of its own.
BuildStatus checkEmitted(const OptixAccelEmitDesc* emitted, unsigned count) {
    if (count != 0 && !emitted)
        return invalidInput("emitted properties without their descriptions");
    for (unsigned index = 0; index < count; ++index) {
        if (emitted[index].type != OPTIX_PROPERTY_TYPE_COMPACTED_SIZE)
            return unsupportedInput("the CPU device emits only OPTIX_PROPERTY_TYPE_COMPACTED_SIZE");
        // The remainder test catches misaligned addresses, and the range test makes sure that a
        // full size_t fits there.
        if (emitted[index].result % 8 != 0 || !isDeviceRange(emitted[index].result, sizeof(size_t)))
            return invalidInput("an emitted property's result must be 8-byte aligned device memory");
    }
    return {};
}

// Relies on checkEmitted having accepted the same array: every entry asks for the compacted size,
// so all of them receive the same value.
void emit(const OptixAccelEmitDesc* emitted, unsigned count, const AccelSizes& sizes) {
    for (unsigned index = 0; index < count; ++index) {
        const size_t compacted = sizes.compacted;
        std::memcpy(reinterpret_cast<void*>(emitted[index].result), &compacted, sizeof(compacted));
    }
}

// The common check for relocation and compaction. The size is measured against the compacted size,
// since either call may be given a buffer that is smaller than the original output buffer.
BuildStatus checkTarget(uint64_t buffer, size_t size, const AccelerationStructure& structure) {
    if (buffer % kAccelBufferAlignment != 0)
        return invalidInput("the target buffer must be aligned to 128 bytes");
    if (size < structure.sizes().compacted)
        return invalidInput("the target buffer holds " + std::to_string(size) + " bytes, the structure needs " +
                            std::to_string(structure.sizes().compacted));
    if (!isDeviceRange(buffer, size))
        return invalidInput("the target buffer does not lie in device memory");
    return {};
}

// An instance structure cannot simply be attached to the new buffer, because its children may have
// moved too. It is built again over the new child handles, with the sizes of the source.
OptixResult relocateInstances(const DeviceContext& context, const AccelerationStructure& source, uint64_t handles,
                              size_t count, uint64_t target) {
    // Works on a copy: the source is const and may still be in use through its own handle.
    std::vector<Instance> instances = source.instances();
    if (BuildStatus status = replaceChildren(handles, count, instances))
        return reject(context, "optixAccelRelocate", *status);
    BuildError error;
    // The children in the copy are resolved by now, so this goes straight to the instance builder
    // without reading an instance array from device memory.
    auto relocated = buildInstanceAccel(context.device(), std::move(instances), source.sizes(), error);
    if (!relocated)
        return reject(context, "optixAccelRelocate", error);
    return attachBuffer(target, std::move(relocated)) ? OPTIX_SUCCESS : OPTIX_ERROR_INVALID_VALUE;
}

}  // namespace

OptixResult optixAccelComputeMemoryUsage(OptixDeviceContext contextHandle, const OptixAccelBuildOptions* accelOptions,
                                         const OptixBuildInput* buildInputs, unsigned int numBuildInputs,
                                         OptixAccelBufferSizes* bufferSizes) {
    constexpr const char* call = "optixAccelComputeMemoryUsage";
    std::shared_ptr<DeviceContext> context;
    // OPTIX_SUCCESS is 0, so any other result enters the branch and is returned as it is.
    if (const OptixResult result = resolveContext(call, contextHandle, context))
        return result;
    if (!accelOptions || !bufferSizes)
        return OPTIX_ERROR_INVALID_VALUE;
    // The shape table and the messages allocate host memory. A failed allocation becomes a result
    // code here, so that bad_alloc does not leave the API call.
    try {
        std::vector<BuildShape> shapes;
        if (BuildStatus status = describeBuildInputs(buildInputs, numBuildInputs, shapes))
            return reject(*context, call, *status);
        // optixAccelBuild computes its sizes from the same shapes and flags, so buffers allocated
        // from this answer are large enough for the build.
        const AccelSizes sizes = modelAccelSizes(shapes, accelOptions->buildFlags);
        *bufferSizes = {sizes.output, sizes.temp, sizes.tempUpdate};
        return OPTIX_SUCCESS;
    } catch (const std::bad_alloc&) {
        return OPTIX_ERROR_HOST_OUT_OF_MEMORY;
    }
}

// Does the whole build before returning, so the stream plays no part. All checks run first, then
// the build, then the link between buffer and structure. The handle and the emitted properties are
// written last, so a refused build leaves both untouched.
OptixResult optixAccelBuild(OptixDeviceContext contextHandle, CUstream /*stream*/,
                            const OptixAccelBuildOptions* accelOptions, const OptixBuildInput* buildInputs,
                            unsigned int numBuildInputs, CUdeviceptr /*tempBuffer*/, size_t tempBufferSizeInBytes,
                            CUdeviceptr outputBuffer, size_t outputBufferSizeInBytes,
                            OptixTraversableHandle* outputHandle, const OptixAccelEmitDesc* emittedProperties,
                            unsigned int numEmittedProperties) {
    constexpr const char* call = "optixAccelBuild";
    std::shared_ptr<DeviceContext> context;
    if (const OptixResult result = resolveContext(call, contextHandle, context))
        return result;
    if (!accelOptions || !outputHandle)
        return OPTIX_ERROR_INVALID_VALUE;
    try {
        std::vector<BuildShape> shapes;
        // From here each check runs only if the ones before it passed, so the log names the first
        // problem alone.
        BuildStatus status = checkBuildOptions(*accelOptions);
        if (!status)
            status = describeBuildInputs(buildInputs, numBuildInputs, shapes);
        // After a failed check the shapes may be empty or incomplete. The sizes are then computed
        // but not used, because status is already set.
        const AccelSizes sizes = modelAccelSizes(shapes, accelOptions->buildFlags);
        if (!status)
            status = checkBuffers(outputBuffer, outputBufferSizeInBytes, tempBufferSizeInBytes, sizes);
        if (!status)
            status = checkEmitted(emittedProperties, numEmittedProperties);
        if (status)
            return reject(*context, call, *status);

        BuildError error;
        // The sizes go into the structure as well, where checkTarget later reads the compacted
        // size.
        auto structure = buildAccel(context->device(), buildInputs, numBuildInputs, sizes, error);
        if (!structure)
            return reject(*context, call, error);
        // The buffer was checked before the build, but the caller can free it from another thread
        // in the meantime, so attaching can still fail.
        if (!attachBuffer(outputBuffer, std::move(structure)))
            return reject(*context, call, invalidInput("the output buffer was freed during the build"));
        // Comes after the attach, so that no property is reported for a structure that has no
        // buffer.
        emit(emittedProperties, numEmittedProperties, sizes);
        *outputHandle = outputBuffer;
        return OPTIX_SUCCESS;
    } catch (const std::bad_alloc&) {
        return OPTIX_ERROR_HOST_OUT_OF_MEMORY;
    }
}

// Packs what a later relocation needs to recognise the structure: a platform mark, the compute
// capability, the object's identity and its kind.
OptixResult optixAccelGetRelocationInfo(OptixDeviceContext contextHandle, OptixTraversableHandle handle,
                                        OptixAccelRelocationInfo* info) {
    constexpr const char* call = "optixAccelGetRelocationInfo";
    std::shared_ptr<DeviceContext> context;
    if (const OptixResult result = resolveContext(call, contextHandle, context))
        return result;
    if (!info)
        return OPTIX_ERROR_INVALID_VALUE;
    const ResolvedAccel resolved = resolveTraversable(handle);
    if (!resolved.structure)
        return deadHandle(*context, call, handle);
    // The capability is that of the device holding the structure's buffer, not of the context
    // passed in. The two later calls compare it with their context's device.
    const int capability = computeCapability(resolved.bufferDevice);
    if (capability < 0)
        return OPTIX_ERROR_CUDA_ERROR;
    *info = RelocationInfo{RelocationInfo::kPlatform, uint64_t(capability), resolved.object,
                           uint64_t(resolved.structure->kind())}
                .packed();
    return OPTIX_SUCCESS;
}

// An incompatible structure is a normal answer here: the call succeeds and writes 0. Errors are
// kept for bad arguments and for a device whose capability cannot be read.
OptixResult optixAccelCheckRelocationCompatibility(OptixDeviceContext contextHandle,
                                                   const OptixAccelRelocationInfo* info, int* compatible) {
    std::shared_ptr<DeviceContext> context;
    if (const OptixResult result = resolveContext("optixAccelCheckRelocationCompatibility", contextHandle, context))
        return result;
    if (!info || !compatible)
        return OPTIX_ERROR_INVALID_VALUE;
    const RelocationInfo described = RelocationInfo::from(*info);
    const int capability = computeCapability(context->device());
    // A negative capability means the query failed. It has to be caught before the cast to
    // uint64_t, which would turn it into a large positive number.
    if (capability < 0)
        return OPTIX_ERROR_CUDA_ERROR;
    *compatible = described.isOurs() && described.computeCapability == uint64_t(capability) ? 1 : 0;
    return OPTIX_SUCCESS;
}

// Expects the caller to have copied the structure's bytes into the target buffer already. The
// header in that copy is compared with the relocation info, and then the target is tied to the
// same object or, for instances, to a newly built one.
OptixResult optixAccelRelocate(OptixDeviceContext contextHandle, CUstream /*stream*/,
                               const OptixAccelRelocationInfo* info, CUdeviceptr instanceTraversableHandles,
                               size_t numInstanceTraversableHandles, CUdeviceptr targetAccel,
                               size_t targetAccelSizeInBytes, OptixTraversableHandle* targetHandle) {
    constexpr const char* call = "optixAccelRelocate";
    std::shared_ptr<DeviceContext> context;
    if (const OptixResult result = resolveContext(call, contextHandle, context))
        return result;
    if (!info || !targetHandle)
        return OPTIX_ERROR_INVALID_VALUE;
    const RelocationInfo described = RelocationInfo::from(*info);
    // This test comes first, because the other fields mean nothing in information from elsewhere.
    if (!described.isOurs())
        return reject(*context, call, invalidInput("the relocation information was not made by the CPU device"));
    const int capability = computeCapability(context->device());
    if (capability < 0)
        return OPTIX_ERROR_CUDA_ERROR;
    // The same condition as in optixAccelCheckRelocationCompatibility, enforced here for callers
    // that skipped that call.
    if (described.computeCapability != uint64_t(capability)) {
        const std::string message = "the structure was built for compute capability " +
                                    std::to_string(described.computeCapability) + ", the context's device has " +
                                    std::to_string(capability);
        return reject(*context, call, {OPTIX_ERROR_ACCEL_NOT_COMPATIBLE, message});
    }
    try {
        // The information carries an identity and no ownership, so the structure may have gone
        // since it was made. The shared pointer keeps it alive for the rest of this call.
        const std::shared_ptr<const AccelerationStructure> source = findAccelObject(described.object);
        if (!source)
            return reject(*context, call, invalidInput("the structure to relocate no longer exists"));
        // Must come before the header is read below, since it establishes that the target is
        // device memory of sufficient size.
        if (BuildStatus status = checkTarget(targetAccel, targetAccelSizeInBytes, *source))
            return reject(*context, call, *status);
        // The object named in the target's header must be the one in the relocation info. A buffer
        // that was never filled, or that holds another structure, fails here.
        if (readHeaderObject(targetAccel) != described.object)
            return reject(*context, call, invalidInput("the target buffer holds no copy of the structure"));
        if (source->kind() == AccelKind::Instances) {
            // Problems with the child handles are logged inside the helper, so its result is
            // passed on unchanged.
            if (const OptixResult result = relocateInstances(*context, *source, instanceTraversableHandles,
                                                             numInstanceTraversableHandles, targetAccel))
                return result;
        } else if (numInstanceTraversableHandles != 0) {
            // Geometry structures have no children, so handles passed with one point to a mistake
            // by the caller and are refused instead of ignored.
            return reject(*context, call, invalidInput("a geometry structure has no instance handles to relocate"));
        } else if (!attachBuffer(targetAccel, described.object)) {
            // The existing object is attached without a rebuild. This can fail even though the
            // lookup above succeeded.
            return reject(*context, call, invalidInput("the structure to relocate no longer exists"));
        }
        *targetHandle = targetAccel;
        return OPTIX_SUCCESS;
    } catch (const std::bad_alloc&) {
        return OPTIX_ERROR_HOST_OUT_OF_MEMORY;
    }
}

// Nothing is rebuilt or shrunk: the object behind the input handle is attached to the output
// buffer too, and the new handle is that buffer's address.
OptixResult optixAccelCompact(OptixDeviceContext contextHandle, CUstream /*stream*/, OptixTraversableHandle inputHandle,
                              CUdeviceptr outputBuffer, size_t outputBufferSizeInBytes,
                              OptixTraversableHandle* outputHandle) {
    constexpr const char* call = "optixAccelCompact";
    std::shared_ptr<DeviceContext> context;
    if (const OptixResult result = resolveContext(call, contextHandle, context))
        return result;
    if (!outputHandle)
        return OPTIX_ERROR_INVALID_VALUE;
    try {
        const ResolvedAccel resolved = resolveTraversable(inputHandle);
        if (!resolved.structure)
            return deadHandle(*context, call, inputHandle);
        // The buffer needs to hold only the compacted size, which is the value optixAccelBuild
        // emits for this purpose.
        if (BuildStatus status = checkTarget(outputBuffer, outputBufferSizeInBytes, *resolved.structure))
            return reject(*context, call, *status);
        if (!attachBuffer(outputBuffer, resolved.object))
            return deadHandle(*context, call, inputHandle);
        *outputHandle = outputBuffer;
        return OPTIX_SUCCESS;
    } catch (const std::bad_alloc&) {
        return OPTIX_ERROR_HOST_OUT_OF_MEMORY;
    }
}

}  // namespace qr7cpu::optix
