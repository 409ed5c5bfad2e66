// CUDA arrays and texture objects on the CPU device.
//
// A texture object is a 64-bit handle to an immutable descriptor (format, address modes, filter,
// read mode, border colour, the texels). Device code samples it with tex2D<float4>(tex, u, v),
// inline from this header (texture_fetch.h), so sampling needs no call across libraries.
// docs/cpu-device.md lists the formats, the checks and the choices where CUDA leaves room.
#pragma once

#include <qr7cpu/cuda.h>
#include <qr7cpu/vector_types.h>

#include <cstddef>

namespace qr7cpu {

enum cudaChannelFormatKind : int {
    cudaChannelFormatKindSigned = 0,
    cudaChannelFormatKindUnsigned = 1,
    cudaChannelFormatKindFloat = 2,
};

struct cudaChannelFormatDesc {
    int x, y, z, w;  // bits per channel
    cudaChannelFormatKind f;
};

using cudaArray_t = struct cudaArray*;
using cudaTextureObject_t = unsigned long long;

enum cudaTextureAddressMode : int {
    cudaAddressModeWrap = 0,
    cudaAddressModeClamp = 1,
    cudaAddressModeMirror = 2,
    cudaAddressModeBorder = 3,
};

enum cudaTextureFilterMode : int {
    cudaFilterModePoint = 0,
    cudaFilterModeLinear = 1,
};

enum cudaTextureReadMode : int {
    cudaReadModeElementType = 0,
    cudaReadModeNormalizedFloat = 1,
};

enum cudaResourceType : int {
    cudaResourceTypeArray = 0,
    cudaResourceTypeMipmappedArray = 1,
    cudaResourceTypeLinear = 2,
    cudaResourceTypePitch2D = 3,
};

struct cudaResourceDesc {
    cudaResourceType resType;
    union {
        struct {
            cudaArray_t array;
        } array;
        struct {
            void* devPtr;
            cudaChannelFormatDesc desc;
            size_t sizeInBytes;
        } linear;
        struct {
            void* devPtr;
            cudaChannelFormatDesc desc;
            size_t width;
            size_t height;
            size_t pitchInBytes;
        } pitch2D;
    } res;
};

struct cudaTextureDesc {
    cudaTextureAddressMode addressMode[3];
    cudaTextureFilterMode filterMode;
    cudaTextureReadMode readMode;
    int sRGB;
    float borderColor[4];
    int normalizedCoords;
    unsigned int maxAnisotropy;
    cudaTextureFilterMode mipmapFilterMode;
    float mipmapLevelBias;
    float minMipmapLevelClamp;
    float maxMipmapLevelClamp;
    int disableTrilinearOptimization;
    int seamlessCubemap;
};

QR7CPU_API cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f);
QR7CPU_API cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, size_t width,
                                       size_t height = 0, unsigned int flags = 0);
QR7CPU_API cudaError_t cudaFreeArray(cudaArray_t array);
QR7CPU_API cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src,
                                                size_t spitch, size_t width, size_t height, cudaMemcpyKind kind,
                                                cudaStream_t stream = nullptr);
QR7CPU_API cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texObject, const cudaResourceDesc* resDesc,
                                               const cudaTextureDesc* texDesc, const void* resViewDesc);
QR7CPU_API cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject);

}  // namespace qr7cpu

// The handle table and the inline sampler, parts of this header that need the declarations above.
#include <qr7cpu/texture_table.h>
#include <qr7cpu/texture_fetch.h>
