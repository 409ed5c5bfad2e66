// A small scene rendered through the exported interface with Quillray's own device programs:
// a pinhole camera at (0, 0, 5) looking at the origin, the miss program, materials, geometry of
// every kind, lights, and the output, id and hit-position images after the launch.
#pragma once

#include <quillray7/quillray7.h>
#include <quillray7/records.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qr7test {

using quillray::float3;
using quillray::float4;

struct SceneOptions {
    uint32_t width = 33;
    uint32_t height = 33;
    float3 ambient{0.0f, 0.0f, 0.0f};
    float3 background{0.0f, 0.1f, 0.4f};
    const char* miss = "miss.cu::__miss__background";
};

// One data buffer of a geometry: its id, element size and host data.
struct GeometryBuffer {
    uint32_t id;
    uint32_t elementSize;
    const void* data;
};

// What ApiReadGeomIdAtPoint reports for a pixel.
struct Pick {
    uint32_t geometry, kind, primitive, code;
};

// The picking entry of the background, as the programs write it.
inline constexpr Pick kBackgroundPick{0x3FFFFFFFu, 0u, 0xFFFFFFFFu, 3u};

class TestScene {
public:
    explicit TestScene(const SceneOptions& options = {});
    ~TestScene();
    TestScene(const TestScene&) = delete;
    TestScene& operator=(const TestScene&) = delete;

    uint32_t id() const { return m_id; }
    const SceneOptions& options() const { return m_options; }

    uint32_t diffuse(float3 colour, float emission = 0.0f);
    uint32_t mirror(float3 colour);  // metal of roughness 0
    uint32_t primitives(uint32_t kind, const char* intersection, uint32_t material,
                        const std::vector<GeometryBuffer>& buffers, uint32_t count);
    // `colours` (buffer 1), when given, are uploaded after the other buffers.
    uint32_t mesh(uint32_t material, const std::vector<float3>& vertices, const std::vector<uint32_t>& faces,
                  const std::vector<float3>& colours = {});
    uint32_t curves(uint32_t kind, uint32_t material, const std::vector<float3>& points,
                    const std::vector<float>& widths, const std::vector<uint32_t>& segments,
                    const std::vector<float3>& colours = {});
    void lights(const std::vector<quillray::LightData>& lights);

    // Launches `subframes` subframes per call until `samples` are accumulated.
    void render(uint32_t samples, uint32_t subframes = 1);

    // The pixel (column, row from the top) where the plane z = 0 shows the point (x, y).
    struct Pixel {
        uint32_t x, y;
    };
    Pixel pixelOf(float x, float y) const;
    // The point (x, y) of the plane z = 0 that the centre of a pixel shows.
    std::pair<float, float> planePoint(Pixel pixel) const;

    float4 colour(Pixel pixel) const;
    Pick pick(Pixel pixel) const;
    float4 hitPosition(Pixel pixel) const;

    std::vector<float> rawImage() const;
    std::vector<float> albedoImage() const;  // with ApiSetSaveAlbedoState on before rendering
    std::vector<uint64_t> idImage() const;
    std::vector<float> hitPositions() const;

private:
    uint32_t material(const char* image, float3 colour, float emission);
    void uploadColours(uint32_t geometry, const std::vector<float3>& colours);

    SceneOptions m_options;
    uint32_t m_id = 0;
};

}  // namespace qr7test
