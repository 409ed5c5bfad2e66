/*
 * Converts a float image to 8-bit, 16-bit or reordered float pixels. Each kernel takes its
 * thread's run from elementRunOfThread and writes destination[i] from source[i] alone, so threads
 * share no output and need no order. The integer formats go through quantize, alpha included,
 * while the float format only swaps red and blue. No gamma is applied here.
 */
#include "readback_kernels.h"

#include "element_runs.h"

#include <qr7cpu/device_math.h>
#include <qr7cpu/kernel.h>

#include <bit>

namespace quillray {
namespace {

// The scale factors as the conversions define them, bit for bit.
const float kScale8 = std::bit_cast<float>(0x437FFD71u);    // 255.99
// Not interchangeable with kScale8: a channel of 0.99612 gives 255 with this factor but 254 with
// kScale8.
const float kScale8Bgr = std::bit_cast<float>(0x437FFFBEu); // 255.999
// Staying below 65536 makes a channel of 1 truncate to 65535, the largest value the type holds.
const float kScale16 = std::bit_cast<float>(0x477FFFFDu);   // 65535.99

// Saturate (NaN to 0), one multiplication, truncation toward zero.
template <class T>
inline T quantize(float c, float scale) {
    // Saturating first keeps the product inside T's range, outside which the cast would be
    // undefined. With kScale8, 0.5 gives 127.995 and truncates to 127.
    return static_cast<T>(qr7cpu::__saturatef(c) * scale);
}

}  // namespace

void _readbackRgba8(const float4* source, uchar4* destination, uint32_t count) {
    const ElementRun run = elementRunOfThread(count);
    for (uint32_t i = run.first; i < run.end; ++i) {
        const float4 p = source[i];
        destination[i] = {quantize<unsigned char>(p.x, kScale8), quantize<unsigned char>(p.y, kScale8),
                          quantize<unsigned char>(p.z, kScale8), quantize<unsigned char>(p.w, kScale8)};
    }
}

void _readbackBgra8(const float4* source, uchar4* destination, uint32_t count) {
    const ElementRun run = elementRunOfThread(count);
    for (uint32_t i = run.first; i < run.end; ++i) {
        const float4 p = source[i];
        destination[i] = {quantize<unsigned char>(p.z, kScale8Bgr), quantize<unsigned char>(p.y, kScale8Bgr),
                          quantize<unsigned char>(p.x, kScale8Bgr), quantize<unsigned char>(p.w, kScale8Bgr)};
    }
}

void _readbackRgba16(const float4* source, ushort4* destination, uint32_t count) {
    const ElementRun run = elementRunOfThread(count);
    for (uint32_t i = run.first; i < run.end; ++i) {
        const float4 p = source[i];
        destination[i] = {quantize<unsigned short>(p.x, kScale16), quantize<unsigned short>(p.y, kScale16),
                          quantize<unsigned short>(p.z, kScale16), quantize<unsigned short>(p.w, kScale16)};
    }
}

void _readbackBgra16(const float4* source, ushort4* destination, uint32_t count) {
    const ElementRun run = elementRunOfThread(count);
    for (uint32_t i = run.first; i < run.end; ++i) {
        const float4 p = source[i];
        destination[i] = {quantize<unsigned short>(p.z, kScale16), quantize<unsigned short>(p.y, kScale16),
                          quantize<unsigned short>(p.x, kScale16), quantize<unsigned short>(p.w, kScale16)};
    }
}

void _readbackBgra32(const float4* source, float4* destination, uint32_t count) {
    const ElementRun run = elementRunOfThread(count);
    for (uint32_t i = run.first; i < run.end; ++i) {
        const float4 p = source[i];
        // Values below 0, above 1 or NaN pass through unchanged. The pixel was copied first, so
        // the swap also works within one buffer.
        destination[i] = {p.z, p.y, p.x, p.w};
    }
}

}  // namespace quillray
