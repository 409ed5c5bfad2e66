// Albedo, normal, hit-position and id images, the save switches and picking.
#include "api_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Both fields start non-null and non-zero, so an expectation of nullptr or 0 holds only if the
// getter really wrote its outputs. A getter that returned 1 and left them alone would fail the
// test.
struct Image {
    void* pixels = reinterpret_cast<void*>(1);
    uint32_t bytes = 1;
};

TEST(AuxImagesApiTest, AlbedoAndNormalsOnlyWhileSaved) {
    const uint32_t id = qr7test::createTracer({}, nullptr, 8, 4);
    Image albedo, normals;
    EXPECT_EQ(1u, ApiGetAlbedoBuffer(id, &albedo.pixels, &albedo.bytes, nullptr));
    EXPECT_EQ(nullptr, albedo.pixels);
    EXPECT_EQ(0u, albedo.bytes);
    EXPECT_EQ(1u, ApiGetNormalBuffer(id, &normals.pixels, &normals.bytes, nullptr));
    EXPECT_EQ(nullptr, normals.pixels);

    EXPECT_EQ(1u, ApiSetSaveAlbedoState(id, 1));
    ApiGetAlbedoBuffer(id, &albedo.pixels, &albedo.bytes, nullptr);
    EXPECT_NE(nullptr, albedo.pixels);
    // 8 x 4 pixels at 16 bytes each, 512 bytes in all.
    EXPECT_EQ(8u * 4 * 16, albedo.bytes);
    const void* before = albedo.pixels;
    EXPECT_EQ(1u, ApiSetSaveAlbedoState(id, 1)) << "the same value again";
    ApiGetAlbedoBuffer(id, &albedo.pixels, &albedo.bytes, nullptr);
    EXPECT_EQ(before, albedo.pixels) << "nothing was reallocated";

    EXPECT_EQ(1u, ApiSetSaveNormalsState(id, 1));
    ApiGetNormalBuffer(id, &normals.pixels, &normals.bytes, nullptr);
    EXPECT_EQ(8u * 4 * 16, normals.bytes);
    EXPECT_EQ(1u, ApiSetSaveAlbedoState(id, 0));
    ApiGetAlbedoBuffer(id, &albedo.pixels, &albedo.bytes, nullptr);
    EXPECT_EQ(nullptr, albedo.pixels);
    EXPECT_EQ(0u, ApiSetSaveAlbedoState(id + 1, 1));
}

// The getter still returns 1 here although saving is switched on and nothing is handed out, so a
// caller has to test the pointer, not the return value.
TEST(AuxImagesApiTest, OnePixelWideImagesHandOutNoAlbedo) {
    const uint32_t id = qr7test::createTracer({}, nullptr, 1, 5);
    ApiSetSaveAlbedoState(id, 1);
    Image albedo;
    EXPECT_EQ(1u, ApiGetAlbedoBuffer(id, &albedo.pixels, &albedo.bytes, nullptr));
    EXPECT_EQ(nullptr, albedo.pixels);
    EXPECT_EQ(0u, albedo.bytes);
}

TEST(AuxImagesApiTest, PickingDecodesTheIdEntry) {
    const uint32_t id = qr7test::createTracer({}, nullptr, 4, 3);
    const uint32_t ids[] = {0, 2}, sizes[] = {12, 12};
    char error[16384];
    const uint32_t mesh = ApiSetupTrianglesGeometry(id, 10, ids, sizes, 2, 1, error);
    ASSERT_NE(0xFFFFFFFFu, mesh) << error;

    Image idImage, hitPos;
    ASSERT_EQ(1u, ApiGetIdBuffer(id, &idImage.pixels, &idImage.bytes, nullptr));
    ASSERT_EQ(4u * 3 * 8, idImage.bytes);
    ASSERT_EQ(1u, ApiGetHitPosBuffer(id, &hitPos.pixels, &hitPos.bytes, nullptr));
    ASSERT_EQ(4u * 3 * 16, hitPos.bytes);
    // The pointers lead to the same images that the picking calls read, so the test can plant
    // entries by hand without rendering a frame.
    auto* entries = static_cast<uint64_t*>(idImage.pixels);
    // Entries are stored row by row: pixel (3, 2) is index 2 * 4 + 3 = 11, the last of 12. The low
    // 30 bits come back as out[0], the two bits above them as out[3] and the high 32 bits as
    // out[2]. The kind in out[1] is not in the entry; it is looked up from the geometry id.
    entries[2 * 4 + 3] = (uint64_t(0xCAFEF00D) << 32) | (uint64_t(2) << 30) | mesh;
    entries[0] = (uint64_t(7) << 32) | (uint64_t(1) << 30) | 12345;
    // Four floats per pixel: pixel (2, 1) has index 6, so float 4 * 6 + 1 = 25 is its second
    // component.
    static_cast<float*>(hitPos.pixels)[4 * (1 * 4 + 2) + 1] = 2.5f;

    uint32_t out[4] = {9, 9, 9, 9};
    ApiReadGeomIdAtPoint(id, 3, 2, out);
    EXPECT_EQ(mesh, out[0]);
    EXPECT_EQ(10u, out[1]) << "the mesh's kind";
    EXPECT_EQ(0xCAFEF00Du, out[2]);
    EXPECT_EQ(2u, out[3]);
    ApiReadGeomIdAtPoint(id, 0, 0, out);
    EXPECT_EQ(12345u, out[0]);
    EXPECT_EQ(0u, out[1]) << "no geometry has that id";
    EXPECT_EQ(7u, out[2]);
    EXPECT_EQ(1u, out[3]);
    // x = 4 is one past the last column, yet index 0 * 4 + 4 would still lie inside the image, so
    // x must be checked on its own. `out` holds 12345 and 7 from the call before, so the zeros
    // must have been written.
    ApiReadGeomIdAtPoint(id, 4, 0, out);
    EXPECT_EQ(0u, out[0]) << "outside the image: zeros, nothing read";
    EXPECT_EQ(0u, out[2]);

    float position[4] = {};
    ApiReadHitPosAtPoint(id, 2, 1, position);
    EXPECT_EQ(2.5f, position[1]);
    ApiReadHitPosAtPoint(id, 0, 3, position);
    EXPECT_EQ(0.0f, position[1]);

    uint32_t untouched[4] = {9, 9, 9, 9};
    ApiReadGeomIdAtPoint(id + 1, 0, 0, untouched);
    EXPECT_EQ(9u, untouched[0]) << "an unknown instance writes nothing";
}

}  // namespace
