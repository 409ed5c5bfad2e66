// Image size, readback formats and the host-visible images through the exported interface.
#include "api_helpers.h"

#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qr7test::capturedStdout;

// Creates a tracer with only the size, the readback mode and the message buffer set; the other
// arguments are null or zero. Returns the instance id, or 0 when creation fails. The buffer starts
// zeroed, so the copied error is an empty string if the call writes nothing.
uint32_t createWithMode(uint32_t mode, uint32_t width, uint32_t height, std::string* error = nullptr) {
    std::vector<char> text(16384);
    const uint32_t id = ApiCreatePathTracer(width, height, mode, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                            nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                            nullptr, 0, 0, text.data());
    if (error)
        *error = text.data();
    return id;
}

// Starts with a non-null pointer and a non-zero size, so a test that expects null or 0 passes only
// if the call really wrote its outputs.
struct Image {
    void* pixels = reinterpret_cast<void*>(1);
    uint32_t bytes = 1;
};

TEST(OutputApiTest, ModeZeroHasNoHostImage) {
    const uint32_t id = createWithMode(0, 16, 8);
    ASSERT_NE(0u, id);
    Image image;
    // Having no image is not an error here: the call returns 1 and reports it through a null
    // pointer and a size of 0.
    EXPECT_EQ(1u, ApiGetOutputBuffer(id, &image.pixels, &image.bytes, nullptr));
    EXPECT_EQ(nullptr, image.pixels);
    EXPECT_EQ(0u, image.bytes);
    EXPECT_EQ(0u, ApiReadbackCudaPtr(id, nullptr));
}

TEST(OutputApiTest, InstanceModesAndTheirSizes) {
    const uint32_t id = createWithMode(1, 16, 8);
    Image image;
    ASSERT_EQ(1u, ApiGetOutputBuffer(id, &image.pixels, &image.bytes, nullptr));
    EXPECT_NE(nullptr, image.pixels);
    // Four bytes per pixel: 16 x 8 x 4 = 512.
    EXPECT_EQ(16u * 8 * 4, image.bytes);
    EXPECT_NE(0u, ApiReadbackCudaPtr(id, nullptr));
    for (const uint32_t unsupported : {5u, 6u, 7u})
        EXPECT_EQ(0u, ApiSetReadbackMode(id, unsupported)) << unsupported;
    // Reads the size again because a refused mode must leave the current one in force; the result
    // would otherwise hide a half-applied change.
    ApiGetOutputBuffer(id, &image.pixels, &image.bytes, nullptr);
    EXPECT_EQ(16u * 8 * 4, image.bytes) << "the previous mode stays";
    EXPECT_EQ(1u, ApiSetReadbackMode(id, 4));
    ApiGetOutputBuffer(id, &image.pixels, &image.bytes, nullptr);
    // Mode 4 takes eight bytes per pixel, so the same image grows from 512 to 1024 bytes.
    EXPECT_EQ(16u * 8 * 8, image.bytes);
}

TEST(OutputApiTest, UnsupportedModeFailsCreation) {
    std::string error;
    // Mode 5 is refused for an instance, yet ApiGetOutputBuffer2 accepts it as an on-demand
    // conversion.
    EXPECT_EQ(0u, createWithMode(5, 16, 8, &error));
    EXPECT_EQ("Readback mode not supported.", error);
}

TEST(OutputApiTest, OnDemandConversionOfTheRawImage) {
    const uint32_t id = createWithMode(0, 4, 2);
    Image raw;
    ASSERT_EQ(1u, ApiGetRawOutputBuffer(id, &raw.pixels, &raw.bytes, nullptr));
    // The raw image holds four floats per pixel whatever the readback mode: 4 x 2 x 16 = 128
    // bytes.
    ASSERT_EQ(4u * 2 * 16, raw.bytes);
    auto* pixels = static_cast<float*>(raw.pixels);
    // Fills the raw image by hand instead of rendering, so the converted values are known exactly.
    // Every fourth float is the alpha.
    for (size_t i = 0; i < 4 * 2 * 4; ++i)
        pixels[i] = i % 4 == 3 ? 1.0f : 0.5f;

    Image copy;
    ASSERT_EQ(1u, ApiGetOutputBuffer2(id, 5, &copy.pixels, &copy.bytes, nullptr));
    ASSERT_EQ(raw.bytes, copy.bytes);
    EXPECT_EQ(0, std::memcmp(raw.pixels, copy.pixels, raw.bytes)) << "RGBA32 is a byte copy";

    Image rgba8;
    ASSERT_EQ(1u, ApiGetOutputBuffer2(id, 1, &rgba8.pixels, &rgba8.bytes, nullptr));
    EXPECT_EQ(4u * 2 * 4, rgba8.bytes);
    // 0.5 x 255 = 127.5 is expected as 127, so the conversion cuts the fraction off instead of
    // rounding up.
    EXPECT_EQ(127, static_cast<unsigned char*>(rgba8.pixels)[0]);
    EXPECT_EQ(255, static_cast<unsigned char*>(rgba8.pixels)[3]);
    Image again;
    ApiGetOutputBuffer2(id, 1, &again.pixels, &again.bytes, nullptr);
    EXPECT_EQ(rgba8.pixels, again.pixels) << "the same mode reuses its buffer";

    Image none;
    // Unlike ApiSetReadbackMode, which returns 0 for mode 7, this call succeeds and hands back no
    // image.
    EXPECT_EQ(1u, ApiGetOutputBuffer2(id, 7, &none.pixels, &none.bytes, nullptr));
    EXPECT_EQ(nullptr, none.pixels);
    EXPECT_EQ(0u, none.bytes);

    ASSERT_EQ(1u, ApiResize(id, 8, 8, nullptr));
    Image resized;
    // Asked only after the resize, so the size must follow the new dimensions: 8 x 8 x 4 = 256
    // bytes, where the old 4 x 2 image would give 32.
    ApiGetOutputBuffer2(id, 2, &resized.pixels, &resized.bytes, nullptr);
    EXPECT_EQ(8u * 8 * 4, resized.bytes);
}

TEST(OutputApiTest, UnknownInstances) {
    Image image;
    EXPECT_EQ(0u, ApiGetOutputBuffer(99, &image.pixels, &image.bytes, nullptr));
    EXPECT_EQ(nullptr, image.pixels);
    // Restores the non-null start values; otherwise the outputs cleared by the previous call would
    // satisfy the next check.
    image = Image{};
    EXPECT_EQ(0u, ApiGetOutputBuffer2(99, 1, &image.pixels, &image.bytes, nullptr));
    EXPECT_EQ(0u, image.bytes);
    image = Image{};
    EXPECT_EQ(0u, ApiGetRawOutputBuffer(99, &image.pixels, &image.bytes, nullptr));
    EXPECT_EQ(nullptr, image.pixels);
    EXPECT_EQ(0u, ApiReadbackCudaPtr(99, nullptr));
    EXPECT_EQ(0u, ApiSetReadbackMode(99, 1));
    EXPECT_EQ(0u, ApiResize(99, 4, 4, nullptr));
    EXPECT_EQ(0u, ApiClearAccumulation(99));
}

TEST(SampleBuffersTest, FullDeviceFallsBackToMappedHostMemory) {
    // Has to be set before the instance is created, since the allocations under test happen during
    // creation.
    setenv("QUILLRAY_CPU_DEVICES", "8.6:64K", 1);
    std::string error;
    uint32_t id = 0;
    // The messages give whole megabytes, rounded down: 2 073 600 x 8 bytes is 15.8 MB and prints
    // as 15, and 16 bytes per slot is 31.6 MB and prints as 31.
    const std::string console = capturedStdout([&] { id = createWithMode(0, 1920, 1080, &error); });
    ASSERT_NE(0u, id) << error;
    // 2 073 600 slots: 8 and 16 bytes each.
    for (const char* lines : {"Sample indices buffer allocation failed on device: out of memory\n"
                              "   requested buffer size: 15 MB\n   trying on the host...\n",
                              "Sample accumulation buffer allocation failed on device: out of memory\n"
                              "   requested buffer size: 31 MB\n   trying on the host...\n",
                              "Sample L2 accumulation buffer allocation failed on device: out of memory\n"
                              "   requested buffer size: 31 MB\n   trying on the host...\n"})
        EXPECT_NE(std::string::npos, console.find(lines)) << console;
    EXPECT_EQ(1u, ApiDestroyPathTracer(id, nullptr));
    EXPECT_EQ(0u, qr7cpu::liveHostBytes());
}

TEST(SampleBuffersTest, FullHostMemoryFailsWithTheBufferName) {
    setenv("QUILLRAY_CPU_DEVICES", "8.6:64K", 1);
    // The first two sample buffers need about 47 MB and the third about 32 MB more, so the limit
    // must fall between those totals plus the images. Another image size needs another limit.
    setenv("QUILLRAY_CPU_HOST_MEMORY", "140M", 1);  // the images and two sample buffers fit, not the third
    std::string error;
    capturedStdout([&] { EXPECT_EQ(0u, createWithMode(0, 1920, 1080, &error)); });
    EXPECT_EQ("Sample L2 accumulation buffer allocation failed on host.", error);
    // A failed creation returns no id to destroy, so it has to release by itself whatever it had
    // already allocated.
    EXPECT_EQ(0u, qr7cpu::liveHostBytes());
    EXPECT_EQ(0u, qr7cpu::liveDeviceBytes(0));
}

}  // namespace
