// Renders a small scene with Quillray's own device programs and writes it to demo.png: ~200
// particles on a ground plane, a tilted box, a sphere light and an area light under a pale sky.
//
//     qr7-demo [output.png [samples per pixel]]
#include <quillray7/quillray7.h>
#include <quillray7/quillray7_host.h>
#include <quillray7/records.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The image size is needed in three places that must agree: creating the tracer, checking the size
// of the output buffer (640 x 400 x 4 = 1,024,000 bytes) and writing the PNG header and rows.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 400;
constexpr uint32_t kDefaultSamplesPerPixel = 64;
// Each launch adds this many subframes before the progress line is refreshed, so the default 64
// samples take 16 launches.
constexpr uint32_t kSubframesPerLaunch = 4;
constexpr uint32_t kReadbackRgba8 = 1;
// The geometry setup calls report failure with this value, unlike instances and materials, where 0
// means failure.
constexpr uint32_t kNoGeometry = 0xFFFFFFFFu;

using quillray::float3;

// main catches this type alone, so an error that should end in a message and exit code 1 has to be
// thrown as a Failure.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error-text buffer for the library's calls, large enough for an OptiX log.
struct ErrorText {
    char text[QR7_ERROR_TEXT_CAPACITY] = "";
    // Lets the object be passed straight to an errorText parameter; the pointer is good only as
    // long as the object lives.
    operator char*() { return text; }
};

// Callers pass the library call itself as `ok`. `error` is taken by reference, so the body reads
// the text after that call has filled it, whichever argument is evaluated first. An empty text
// leaves the message at "<what> failed".
void check(bool ok, const char* what, const ErrorText& error) {
    if (!ok)
        throw Failure(std::string(what) + " failed" + (error.text[0] ? ": " + std::string(error.text) : ""));
}

uint32_t createTracer() {
    const char* float3Names[] = {"ambient_color", "bg_color"};
    // Values are dense and matched to the names by position: the first three floats belong to
    // ambient_color, the last three to bg_color.
    const float float3Values[] = {0.3f, 0.36f, 0.48f, 0.3f, 0.36f, 0.48f};
    const char* int2Names[] = {"path_seg_range"};
    // Russian roulette starts after 3 segments, and a path has at most 6.
    const int32_t int2Values[] = {3, 6};
    ErrorText error;
    // The empty device list selects every capable device. The RGBA8 readback mode fixes the byte
    // order that writePng relies on.
    const uint32_t id = ApiCreatePathTracer(kWidth, kHeight, kReadbackRgba8, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                            int2Names, int2Values, 1, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                            float3Names, float3Values, 2, nullptr, 0, 0, error);
    check(id != 0, "creating the path tracer", error);
    return id;
}

void setupView(uint32_t tracer) {
    const float eye[3] = {0.0f, 3.2f, 9.5f}, target[3] = {0.0f, 0.7f, 0.0f}, up[3] = {0.0f, 1.0f, 0.0f};
    // This call has no error text. If it fails it returns 0, which names no camera, so the check
    // on ApiSetCurrentCamera below reports it.
    const uint32_t camera = ApiSetupCamera(tracer, "camera.cu::__raygen__pinhole", eye, target, up, 38.0f, 0.0f,
                                           0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0, nullptr, 0);
    ErrorText error;
    check(ApiSetCurrentCamera(tracer, camera, error) == 1, "setting the camera", error);
    check(ApiSetMissProgram(tracer, "miss.cu::__miss__ambient", error) == 1, "setting the miss program", error);
}

quillray::LightData sphereLight(float3 centre, float radius, float3 color, float intensity) {
    quillray::LightData light{};
    light.kind = quillray::LIGHT_SPHERE;
    light.position = centre;
    light.radius = radius;
    light.color = color;
    light.intensity = intensity;
    return light;
}

// The light spans corner, corner + u, corner + v and corner + u + v. Swapping u and v turns it to
// face the other way.
quillray::LightData areaLight(float3 corner, float3 u, float3 v, float3 color, float intensity) {
    quillray::LightData light{};
    light.kind = quillray::LIGHT_PARALLELOGRAM;
    light.position = corner;
    light.u = u;
    light.v = v;
    light.color = color;
    light.intensity = intensity;
    return light;
}

void setupLights(uint32_t tracer) {
    // The area light faces down: u x v points along -y.
    const quillray::LightData lights[] = {
        sphereLight({-5.0f, 7.0f, 4.0f}, 0.8f, {1.0f, 0.85f, 0.7f}, 110.0f),
        areaLight({2.0f, 5.0f, -1.0f}, {2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f}, {0.7f, 0.8f, 1.0f}, 4.0f),
    };
    // The count must match the array above. ApiSetupLights takes no error buffer, so an empty text
    // is handed to check.
    check(ApiSetupLights(tracer, lights, 2) == 1, "setting the lights", {});
}

// `color` must point to three floats. Each call creates a new material, and it has to exist before
// the geometry that is set up with its id.
uint32_t diffuseMaterial(uint32_t tracer, const float color[3]) {
    const char* float3Names[] = {"base_color"};
    ErrorText error;
    const uint32_t material =
        ApiSetupMaterial(tracer, "diffuse.cu::__closesthit__diffuse", "diffuse.cu::__closesthit__occlusion", nullptr,
                         nullptr, 0, nullptr, nullptr, 0, float3Names, color, 1, nullptr, nullptr, 0, nullptr, 0,
                         nullptr, 0, nullptr, 0, nullptr, 0, 0, error);
    check(material != 0, "creating a material", error);
    return material;
}

// A geometry of custom primitives with its buffers, `count` elements each.
void addPrimitives(uint32_t tracer, uint32_t kind, const char* intersection, uint32_t material,
                   const std::vector<uint32_t>& ids, const std::vector<uint32_t>& sizes,
                   const std::vector<const void*>& data, uint32_t count) {
    ErrorText error;
    // Only the length of `ids` is passed on, so `sizes` and `data` must have as many entries, in
    // the same order.
    const auto buffers = static_cast<uint32_t>(ids.size());
    const uint32_t geometry =
        ApiSetupPrimitivesGeometry(tracer, kind, intersection, ids.data(), sizes.data(), buffers, material, error);
    check(geometry != kNoGeometry, "creating a geometry", error);
    // The library is done with the host arrays when this returns, so callers may pass pointers to
    // their local variables.
    check(ApiUploadGeometryBuffers(tracer, geometry, count, ids.data(), data.data(), buffers, error) == 1,
          "uploading a geometry", error);
}

// Particles on a golden-angle spiral, resting on the ground, smaller towards the rim.
void addParticles(uint32_t tracer, uint32_t material) {
    constexpr uint32_t count = 200;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> jitter(0.85f, 1.15f);
    std::vector<float3> centres;
    std::vector<float> radii;
    // About 2.4 radians or 137.5 degrees; successive particles turned by this angle do not line up
    // in spokes.
    const float goldenAngle = std::numbers::pi_v<float> * (3.0f - std::sqrt(5.0f));
    for (uint32_t i = 0; i < count; ++i) {
        // Runs from 0.0025 for the first particle to 0.9975 for the last.
        const float along = (static_cast<float>(i) + 0.5f) / count;
        // The square root offsets the growing circumference, so the rim is not sparser than a
        // linear spacing would make it. The first centre lies at 0.9 + 3.6 x 0.05 = 1.08, outside
        // the box, whose corners are about 0.85 from the same middle.
        const float distance = 0.9f + 3.6f * std::sqrt(along);
        const float radius = (0.24f - 0.13f * along) * jitter(random);
        const float angle = goldenAngle * static_cast<float>(i);
        // A height equal to the radius makes the sphere touch the ground at y = 0. The shift of
        // -0.5 in z is the one addBox uses, so both share a middle.
        centres.push_back({distance * std::cos(angle), radius, distance * std::sin(angle) - 0.5f});
        radii.push_back(radius);
    }
    // Buffer 0 takes the centres and buffer 4 the radii; element i of both describes the same
    // particle.
    addPrimitives(tracer, quillray::KindParticleSet, "primitives.cu::__intersection__sphere", material, {0, 4},
                  {sizeof(float3), sizeof(float)}, {centres.data(), radii.data()}, count);
}

// A box standing in the middle of the spiral, turned by 30 degrees.
void addBox(uint32_t tracer, uint32_t material) {
    const float c = std::cos(std::numbers::pi_v<float> / 6.0f), s = std::sin(std::numbers::pi_v<float> / 6.0f);
    // This is the middle (0, 0, -0.5) minus half of u and half of w, about (-0.22, 0, -1.32).
    // Changing an edge below means changing the corner too, or the box leaves the middle.
    const float3 corner{-0.6f * c + 0.6f * s, 0.0f, -0.6f * s - 0.6f * c - 0.5f};
    const float3 u{1.2f * c, 0.0f, 1.2f * s};
    const float3 v{0.0f, 1.6f, 0.0f};
    const float3 w{-1.2f * s, 0.0f, 1.2f * c};
    addPrimitives(tracer, quillray::KindParallelepipeds, "primitives.cu::__intersection__parallelepiped", material,
                  {0, 2, 3, 4}, {sizeof(float3), sizeof(float3), sizeof(float3), sizeof(float3)},
                  {&corner, &u, &v, &w}, 1);
}

// The ground: one large square of two triangles, facing up.
void addGround(uint32_t tracer, uint32_t material) {
    const float3 vertices[] = {{-30.0f, 0.0f, -30.0f}, {30.0f, 0.0f, -30.0f}, {30.0f, 0.0f, 30.0f},
                               {-30.0f, 0.0f, 30.0f}};
    // The winding sets the facing: for 0, 2, 1 the edges (60, 0, 60) and (60, 0, 0) have the cross
    // product (0, 3600, 0), which points up.
    const uint32_t faces[] = {0, 2, 1, 0, 3, 2};
    // An element of buffer 2 is a whole triangle, 12 bytes, which is why the upload counts 2 faces
    // and not 6 indices. Both buffers must be declared here, because the mesh upload silently
    // skips an undeclared one and still returns 1.
    const uint32_t ids[] = {0, 2}, sizes[] = {sizeof(float3), 3 * sizeof(uint32_t)};
    ErrorText error;
    const uint32_t geometry = ApiSetupTrianglesGeometry(tracer, quillray::KindMesh, ids, sizes, 2, material, error);
    check(geometry != kNoGeometry, "creating the ground", error);
    check(ApiUploadGeometryMeshFaces(tracer, geometry, vertices, 4, faces, 2, error) == 1, "uploading the ground",
          error);
}

void buildScene(uint32_t tracer) {
    setupView(tracer);
    setupLights(tracer);
    const float ground[3] = {0.55f, 0.55f, 0.52f}, particles[3] = {0.25f, 0.45f, 0.85f},
                box[3] = {0.85f, 0.3f, 0.2f};
    addGround(tracer, diffuseMaterial(tracer, ground));
    addParticles(tracer, diffuseMaterial(tracer, particles));
    addBox(tracer, diffuseMaterial(tracer, box));
}

// Launches until the library reports 1, limit reached. Status 2, nothing left to do, counts as a
// failure here, so the tracer must come with its accumulation below the limit.
void render(uint32_t tracer, uint32_t samplesPerPixel) {
    for (uint32_t samples = 0;;) {
        ErrorText error;
        const uint32_t status = ApiLaunch(tracer, kSubframesPerLaunch, samplesPerPixel, error);
        check(status == 0 || status == 1, "rendering", error);
        // Only for display: with 10 samples the line shows 4, 8 and then 10.
        samples = std::min(samplesPerPixel, samples + kSubframesPerLaunch);
        std::fprintf(stderr, "\rrendering: %u/%u spp", samples, samplesPerPixel);
        if (status == 1)
            break;
    }
    std::fputc('\n', stderr);
}

// The RGBA8 image comes top row first, as a PNG stores it.
void writePng(const char* path, const uint8_t* rgba) {
    FILE* file = std::fopen(path, "wb");
    if (!file)
        throw Failure(std::string("cannot write ") + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back here, so failed creation and any later write error
    // share this cleanup. `png`, `info` and `file` must not change after setjmp, and no object
    // with a destructor should be created below it, since the jump would skip it.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw Failure(std::string("cannot encode ") + path);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are dense, 640 x 4 = 2560 bytes, so row 1 starts at byte 2560.
    for (uint32_t row = 0; row < kHeight; ++row)
        png_write_row(png, rgba + static_cast<size_t>(row) * kWidth * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void saveImage(uint32_t tracer, const char* path) {
    void* pixels = nullptr;
    uint32_t bytes = 0;
    ErrorText error;
    // `&&` makes sure `bytes` is compared only after the call has set it. The pixels stay in the
    // library's memory, so they must be written out before the tracer is destroyed.
    check(ApiGetOutputBuffer(tracer, &pixels, &bytes, error) == 1 && bytes == kWidth * kHeight * 4,
          "reading the image", error);
    writePng(path, static_cast<const uint8_t*>(pixels));
}

}  // namespace

int main(int argc, char** argv) {
    const char* output = argc > 1 ? argv[1] : "demo.png";
    char* end = nullptr;
    const long samplesPerPixel = argc > 2 ? std::strtol(argv[2], &end, 10) : kDefaultSamplesPerPixel;
    // `end` stays null without a second argument. "64x" fails on the leftover character, "abc"
    // too, and an empty string gives 0; the bounds also make the later cast to uint32_t lossless.
    if ((end && *end != '\0') || samplesPerPixel < 1 || samplesPerPixel > 1 << 20) {
        std::fprintf(stderr, "usage: qr7-demo [output.png [samples per pixel]]\n");
        return 2;
    }
    qr7UseLibraryDirectory();
    // Also covers -1, returned when CUDA or OptiX could not be initialised.
    if (ApiGetDeviceCount() < 1) {
        std::fprintf(stderr, "qr7-demo: no usable device\n");
        return 1;
    }
    // Declared outside the try block so the handler can destroy it; it is still 0 if creation
    // itself failed.
    uint32_t tracer = 0;
    try {
        tracer = createTracer();
        buildScene(tracer);
        render(tracer, static_cast<uint32_t>(samplesPerPixel));
        saveImage(tracer, output);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "qr7-demo: %s\n", failure.what());
        if (tracer)
            ApiDestroyPathTracer(tracer, nullptr);
        return 1;
    }
    ApiDestroyPathTracer(tracer, nullptr);
    std::printf("wrote %s (%ux%u, %ld samples per pixel)\n", std::filesystem::absolute(output).c_str(), kWidth, kHeight,
                samplesPerPixel);
    return 0;
}
