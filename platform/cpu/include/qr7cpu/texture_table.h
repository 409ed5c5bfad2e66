// The process-wide table behind texture-object handles. libqr7cuda fills it; every sampler
// (tex2D, texture_fetch.h) reads it inline, without a lock, an allocation or a call.
//
// A handle packs  tag (8 bits) | device (8 bits) | generation (24 bits) | slot (24 bits).  The tag
// in the top byte rejects 0 and foreign values; the device names where a fault is reported. Each
// slot holds the whole handle that is live in it (0 while free), so one comparison rejects a stale
// generation, another device or a forged value before the descriptor is read. Slots live in
// chunks that are allocated once and never freed: even a stale handle only touches valid memory.
//
// Reaching the table from another shared object. The library's kernels link libqr7cuda and read
// the exported pointer textureSlotTable (one GOT load, no call). Device-program modules are
// loaded RTLD_LOCAL with -Bsymbolic and may not see libqr7cuda's symbols at all, so they are
// compiled with QR7CPU_MODULE_TEXTURE_TABLE defined: their tex2D then reads moduleTextureTable,
// a variable private to the module, which the module's initialisation sets from the pointer
// textureTable() returned in the host (handed over in the device-API table).
//
// Part of <qr7cpu/texture.h>, which includes it after its declarations: include that header.
#pragma once

#include <atomic>
#include <cstdint>

namespace qr7cpu {

// The texel formats of CUDA arrays: unsigned 8- and 16-bit or float 32-bit channels, 1, 2 or 4.
enum class TexelFormat : uint8_t { R8, RG8, RGBA8, R16, RG16, RGBA16, R32F, RG32F, RGBA32F };

struct TextureHandle {
    static constexpr uint64_t tag = 0x7E;
    static constexpr int slotBits = 24;
    static constexpr int generationBits = 24;
    static constexpr int deviceBits = 8;
    static constexpr uint32_t slotCount = 1u << slotBits;
    static constexpr uint32_t maxGeneration = (1u << generationBits) - 1;

    // `device` is an ordinal below 2^deviceBits (the device table holds at most 64).
    static constexpr cudaTextureObject_t encode(uint32_t slot, uint32_t generation, int device) {
        return tag << tagShift | uint64_t(device) << deviceShift | uint64_t(generation) << slotBits | slot;
    }
    static constexpr bool hasTag(cudaTextureObject_t handle) { return handle >> tagShift == tag; }
    static constexpr int deviceOf(cudaTextureObject_t handle) {
        return int(handle >> deviceShift & ((1u << deviceBits) - 1));
    }
    static constexpr uint32_t slotOf(cudaTextureObject_t handle) { return uint32_t(handle) & (slotCount - 1); }

private:
    static constexpr int deviceShift = slotBits + generationBits;
    static constexpr int tagShift = deviceShift + deviceBits;
};

// Everything a fetch needs, fixed when the texture object is created. Only the texels change
// later: cudaMemcpy2DToArrayAsync updates them in place.
struct TextureDescriptor {
    const unsigned char* texels;  // rows of `width` texels without padding
    uint32_t width;
    uint32_t height;               // 1 for a 1-D array
    uint32_t rowBytes;
    TexelFormat format;
    cudaTextureFilterMode filter;
    cudaTextureAddressMode addressMode[2];  // x, y
    float scaleX;                  // texels per unit of u: the width for normalized coordinates, else 1
    float scaleY;
    float divisor;                 // 255 or 65535 for normalized reads of integer texels, else 1
    float4 border;                 // the border colour as a fetch returns it (missing channels 0)
    float4 borderTexel;            // the same in texel units (border × divisor), blended by linear filtering
};

struct TextureSlot {
    std::atomic<cudaTextureObject_t> liveHandle{0};
    TextureDescriptor descriptor{};
};

struct TextureTable {
    static constexpr int chunkBits = 10;
    static constexpr uint32_t chunkSize = 1u << chunkBits;
    static constexpr uint32_t chunkCount = TextureHandle::slotCount / chunkSize;

    std::atomic<TextureSlot*> chunks[chunkCount]{};
    // Records the fault of sampling `handle` (0, stale or foreign) as a pending error of its
    // device; lock-free, as it runs on worker threads.
    void (*reportInvalidHandle)(cudaTextureObject_t handle) = nullptr;

    // The descriptor of a live handle, or null.
    const TextureDescriptor* find(cudaTextureObject_t handle) const {
        if (!TextureHandle::hasTag(handle)) return nullptr;
        const uint32_t slot = TextureHandle::slotOf(handle);
        const TextureSlot* chunk = chunks[slot >> chunkBits].load(std::memory_order_acquire);
        if (chunk == nullptr) return nullptr;
        const TextureSlot& entry = chunk[slot & (chunkSize - 1)];
        if (entry.liveHandle.load(std::memory_order_acquire) != handle) return nullptr;
        return &entry.descriptor;
    }
};

// The table, for the library and every shared object that links libqr7cuda.
extern QR7CPU_API const TextureTable* const textureSlotTable;

// The same pointer through a call, for handing it to device-program modules at their set-up.
QR7CPU_API const TextureTable* textureTable();

#ifdef QR7CPU_MODULE_TEXTURE_TABLE
// Set by the module's initialisation to the pointer textureTable() returned in the host; tex2D
// must not run before.
inline const TextureTable* moduleTextureTable = nullptr;
inline const TextureTable& samplingTable() { return *moduleTextureTable; }
#else
inline const TextureTable& samplingTable() { return *textureSlotTable; }
#endif

}  // namespace qr7cpu
