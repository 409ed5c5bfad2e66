// cudaCreateTextureObject, cudaDestroyTextureObject: texture objects over CUDA arrays.
//
// Creation snapshots everything a fetch needs into an immutable descriptor (texture_table.h);
// only the texels it points to may change later, through copies into the array.
#include "call_entry.h"
#include "cuda_array.h"
#include "errors.h"
#include "texture_objects.h"

namespace qr7cpu {
namespace {

// The range test relies on wrap and border being the first and last address modes in the enum.
bool isAddressMode(cudaTextureAddressMode mode) { return mode >= cudaAddressModeWrap && mode <= cudaAddressModeBorder; }

// Checks the sampling settings against the array's format. Linear filtering of R8 passes with
// normalized-float reads but fails with element-type reads, while R32F passes with both. Only the
// first two address modes are checked, since the descriptor carries no third.
bool isValidSampling(const cudaTextureDesc& desc, TexelFormat format) {
    const bool filterKnown = desc.filterMode == cudaFilterModePoint || desc.filterMode == cudaFilterModeLinear;
    const bool readKnown = desc.readMode == cudaReadModeElementType || desc.readMode == cudaReadModeNormalizedFloat;
    // As in CUDA, only fetches that return floats can be filtered.
    const bool filterable = desc.filterMode == cudaFilterModePoint || desc.readMode == cudaReadModeNormalizedFloat ||
                            !hasIntegerChannels(format);
    return isAddressMode(desc.addressMode[0]) && isAddressMode(desc.addressMode[1]) && filterKnown && readKnown &&
           filterable;
}

// Wrap and mirror need normalized coordinates; without them CUDA clamps instead.
cudaTextureAddressMode effectiveAddressMode(cudaTextureAddressMode mode, bool normalizedCoords) {
    // Wrap with unnormalized coordinates becomes clamp; clamp and border pass through unchanged in
    // both cases.
    const bool periodic = mode == cudaAddressModeWrap || mode == cudaAddressModeMirror;
    return periodic && !normalizedCoords ? cudaAddressModeClamp : mode;
}

// The border colour restricted to the format's channels, as texels of the format read.
float4 borderColorOf(const cudaTextureDesc& desc, TexelFormat format) {
    // Channels the format lacks become 0: for RG8, a border of (0.1, 0.2, 0.3, 0.4) becomes (0.1,
    // 0.2, 0, 0).
    const int channels = channelCount(format);
    const float* color = desc.borderColor;
    return {color[0], channels >= 2 ? color[1] : 0.0f, channels == 4 ? color[2] : 0.0f,
            channels == 4 ? color[3] : 0.0f};
}

float4 scaled(float4 value, float factor) {
    return {value.x * factor, value.y * factor, value.z * factor, value.w * factor};
}

// Builds the snapshot from an array and settings that have already been validated. The texel
// pointer is copied without ownership, so the array must be kept alive separately for as long as
// the texture exists.
TextureDescriptor descriptorOf(const cudaArray& array, const cudaTextureDesc& desc) {
    const bool normalizedCoords = desc.normalizedCoords != 0;
    const bool normalizedRead = desc.readMode == cudaReadModeNormalizedFloat;
    TextureDescriptor descriptor{};
    descriptor.texels = array.texels;
    descriptor.width = array.width;
    descriptor.height = array.height;
    descriptor.rowBytes = array.rowBytes();
    descriptor.format = array.format;
    descriptor.filter = desc.filterMode;
    descriptor.addressMode[0] = effectiveAddressMode(desc.addressMode[0], normalizedCoords);
    descriptor.addressMode[1] = effectiveAddressMode(desc.addressMode[1], normalizedCoords);
    // The scale takes the caller's coordinates to texel units: on an array 640 wide, a normalized
    // 0.5 corresponds to 320. Unnormalized coordinates are already in texels and keep a scale of
    // 1.
    descriptor.scaleX = normalizedCoords ? float(array.width) : 1.0f;
    descriptor.scaleY = normalizedCoords ? float(array.height) : 1.0f;
    descriptor.divisor = normalizedRead ? normalizedReadDivisor(array.format) : 1.0f;
    descriptor.border = borderColorOf(desc, array.format);
    // The border is premultiplied by the divisor so that it can be treated like a stored texel.
    // For an 8-bit normalized read, 0.5 becomes 127.5, and dividing by 255 gives 0.5 again.
    descriptor.borderTexel = scaled(descriptor.border, descriptor.divisor);
    return descriptor;
}

// The resource a texture object may sample here: a CUDA array of the current device.
cudaError_t sampledArray(const cudaResourceDesc& resource, std::shared_ptr<cudaArray>* array) {
    // Resource types that CUDA defines but this device does not sample are reported as
    // unsupported; a value outside the enum is an invalid argument.
    switch (resource.resType) {
        case cudaResourceTypeArray: break;
        case cudaResourceTypeMipmappedArray:
        case cudaResourceTypeLinear:
        case cudaResourceTypePitch2D: return cudaErrorNotSupported;
        default: return cudaErrorInvalidValue;
    }
    *array = ArrayRegistry::instance().find(resource.res.array.array);
    // The null test must come first, because the device is read through the pointer. An array of
    // another device is refused just like an unknown one.
    if (*array == nullptr || (*array)->device != activeOrdinal()) return cudaErrorInvalidValue;
    return cudaSuccess;
}

cudaError_t createTextureObject(cudaTextureObject_t* texObject, const cudaResourceDesc* resDesc,
                                const cudaTextureDesc* texDesc, const void* resViewDesc) {
    // Checks run from general to specific, and the output handle is written only after everything
    // has succeeded, so a failed call leaves the caller's variable untouched.
    if (const cudaError_t error = beginCall("cudaCreateTextureObject")) return error;
    if (texObject == nullptr || resDesc == nullptr || texDesc == nullptr) return cudaErrorInvalidValue;
    if (resViewDesc != nullptr) return cudaErrorNotSupported;
    std::shared_ptr<cudaArray> array;
    if (const cudaError_t error = sampledArray(*resDesc, &array)) return error;
    if (!isValidSampling(*texDesc, array->format)) return cudaErrorInvalidValue;
    // The descriptor must be built before the next statement moves the array into the registry.
    // From then on the registry's reference keeps the texels alive.
    const TextureDescriptor descriptor = descriptorOf(*array, *texDesc);
    const cudaTextureObject_t handle =
        TextureObjectRegistry::instance().create(descriptor, std::move(array), activeOrdinal());
    // A zero handle means that no slot was free, which is reported as running out of memory.
    if (handle == 0) return cudaErrorMemoryAllocation;
    *texObject = handle;
    return cudaSuccess;
}

cudaError_t destroyTextureObject(cudaTextureObject_t texObject) {
    // This runs before the test for 0, so even destroying a null texture can return an error from
    // beginCall.
    if (const cudaError_t error = beginCall("cudaDestroyTextureObject")) return error;
    if (texObject == 0) return cudaSuccess;  // like freeing a null pointer
    // The registry refuses a handle that was already destroyed, so a second destroy returns an
    // invalid-value error.
    return TextureObjectRegistry::instance().destroy(texObject) ? cudaSuccess : cudaErrorInvalidValue;
}

}  // namespace

cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texObject, const cudaResourceDesc* resDesc,
                                    const cudaTextureDesc* texDesc, const void* resViewDesc) {
    return report(createTextureObject(texObject, resDesc, texDesc, resViewDesc));
}

cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject) {
    return report(destroyTextureObject(texObject));
}

}  // namespace qr7cpu
