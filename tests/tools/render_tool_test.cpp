// qr7-render as a user runs it: the gallery scene renders to a PNG with content and a PFM of the
// same size, and to an EXR file of every image; a scene split over included files renders as the same scene in one file; the
// post-processing stages, the texture coordinates and normals of meshes, per-primitive colours and
// the camera's values and textures reach the image; broken scene files and options end with a non-zero status and a message naming the JSON path
// (or option) at fault.
#include "png_image.h"

#include <qr7exr.h>

#include "program_run.h"
#include "temporary_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

using testing::HasSubstr;

using RenderRun = ProgramRun;

// `arguments` goes to the shell as it is, so blanks separate the options. The output files of a
// run have fixed names in `directory`, so a second run there replaces those of the first.
RenderRun runRenderer(const TemporaryDirectory& directory, const std::string& arguments) {
    return runProgram(directory, std::string(QR7_RENDER_EXECUTABLE) + " " + arguments + " --quiet");
}

TEST(RenderTool, RendersTheGalleryToPngAndPfm) {
    TemporaryDirectory directory;
    const auto png = directory.path() / "gallery.png", pfm = directory.path() / "gallery.pfm";
    const RenderRun run = runRenderer(directory, std::string(QR7_GALLERY_SCENE) + " --width 96 --height 64 --spp 4 " +
                                               "--devices 0 --output " + png.string() + " --float " + pfm.string());
    ASSERT_EQ(0, run.status) << run.errors;

    const qr7render::PngImage image = qr7render::readPng(png);
    ASSERT_EQ(96u, image.width);
    ASSERT_EQ(64u, image.height);
    const auto [darkest, brightest] = std::minmax_element(image.pixels.begin(), image.pixels.end());
    EXPECT_GT(*brightest - *darkest, 64) << "the image is (nearly) uniform";

    // "PF" marks a PFM file of three channels, then come width and height, and the negative scale
    // says that the floats are little-endian.
    const std::string header = "PF\n96 64\n-1.0\n";
    const std::string floats = readFile(pfm);
    EXPECT_EQ(header, floats.substr(0, header.size()));
    // The header's 14 bytes and 96 x 64 x 3 floats of 4 bytes make 73,742: no padding between rows
    // and nothing after them.
    EXPECT_EQ(header.size() + 96u * 64u * 3u * sizeof(float), floats.size());
}

// The EXR file holds the float image the PFM holds, bit for bit, and the auxiliary images.
TEST(RenderTool, WritesTheFloatAndAuxiliaryImagesToOneExrFile) {
    TemporaryDirectory directory;
    const auto exr = directory.path() / "gallery.exr", pfm = directory.path() / "gallery.pfm";
    const RenderRun run = runRenderer(directory, std::string(QR7_GALLERY_SCENE) + " --width 24 --height 16 --spp 2 " +
                                                     "--devices 0 --output " + (directory.path() / "g.png").string() +
                                                     " --float " + pfm.string() + " --exr " + exr.string());
    ASSERT_EQ(0, run.status) << run.errors;
    char error[512] = {};
    Qr7ExrFile* file = qr7exrOpen(exr.c_str(), error, sizeof error);
    // The calls below use the handle, so the test must stop here when it is null.
    ASSERT_NE(nullptr, file) << error;
    std::vector<std::string> names;
    // The names are copied into strings, as they are still used for the plane count after other
    // calls on the file.
    for (uint32_t i = 0; i < qr7exrChannelCount(file); ++i)
        names.emplace_back(qr7exrChannelName(file, i));
    // The names are sorted by byte value, which puts capitals before small letters: "R" comes
    // before "albedo.B". The plane numbers used below depend on this order.
    EXPECT_THAT(names, testing::ElementsAre("A", "B", "G", "R", "albedo.B", "albedo.G", "albedo.R", "depth.Z",
                                            "normal.X", "normal.Y", "normal.Z", "position.X", "position.Y",
                                            "position.Z"));
    const size_t pixels = 24 * 16;
    std::vector<std::vector<float>> planes(names.size(), std::vector<float>(pixels));
    // The pointers are taken once `planes` has its final size; growing it later could move the
    // vectors.
    std::vector<float*> out;
    for (auto& plane : planes)
        out.push_back(plane.data());
    ASSERT_EQ(1u, qr7exrRead(file, out.data(), error, sizeof error)) << error;
    qr7exrClose(file);

    const std::string bytes = readFile(pfm);
    // The pixels are found by counting back from the end of the file, so the length of the text
    // header need not be known. The address may not be aligned for a float, which is why the
    // values are compared as bytes.
    const char* floats = bytes.data() + bytes.size() - pixels * 3 * sizeof(float);
    const int planeOf[] = {3, 2, 1};  // R, G, B among the sorted names
    // The PFM starts with the bottom row and the EXR planes with the top one, hence 15 - y. The
    // red of pixel (0, 0) is float 15 x 24 x 3 = 1080 of the PFM.
    for (size_t y = 0; y < 16; ++y)
        for (size_t x = 0; x < 24; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(0, std::memcmp(&planes[planeOf[c]][y * 24 + x],
                                         floats + (((15 - y) * 24 + x) * 3 + c) * sizeof(float), sizeof(float)))
                    << "pixel (" << x << ", " << y << ") channel " << c;
    // Plane 7 is "depth.Z" in the list above.
    const auto [nearest, farthest] = std::minmax_element(planes[7].begin(), planes[7].end());
    EXPECT_GT(*farthest, *nearest) << "the depth varies over the gallery";
    EXPECT_GE(*nearest, 0.0f);
}

// Renders `scene` into a PNG (and the float image, when asked) beside it; the run must succeed.
struct Rendered {
    // Four bytes per pixel, top row first, which is the opposite of the order in `floats`.
    qr7render::PngImage image;
    std::vector<float> floats;  // RGB, bottom row first, as the PFM stores them

    // The coordinates are not checked, so x and y must lie inside the image.
    std::array<uint8_t, 4> pixel(uint32_t x, uint32_t y) const {  // y = 0 is the top row
        const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // Takes y from the top, as pixel() does, and turns it over for the stored order: in an image 8
    // rows high, y = 4 reads stored row 3. It needs a render made with `withFloats`, since
    // `floats` is empty otherwise.
    float red(uint32_t x, uint32_t y) const {
        return floats[(static_cast<size_t>(image.height - 1 - y) * image.width + x) * 3];
    }
};

Rendered render(const TemporaryDirectory& directory, const std::filesystem::path& scene, const std::string& options,
                bool withFloats = false) {
    // The outputs are named after the scene file, so scenes rendered in one folder need different
    // names if their files are to stay. The returned images are read into memory and do not depend
    // on the files.
    const auto png = directory.path() / (scene.stem().string() + ".png");
    const auto pfm = directory.path() / (scene.stem().string() + ".pfm");
    const RenderRun run = runRenderer(directory, scene.string() + " " + options + " --devices 0 --output " +
                                                     png.string() + (withFloats ? " --float " + pfm.string() : ""));
    // Googletest's ASSERT macros work in functions that return void, so a failed run is thrown
    // instead. The exception ends the calling test and carries the renderer's message.
    if (run.status != 0)
        throw std::runtime_error(scene.string() + ": " + run.errors);
    Rendered rendered{qr7render::readPng(png), {}};
    if (withFloats) {
        const std::string bytes = readFile(pfm);
        // What is not pixel data at the end of the file is the header; its length follows from the
        // size of the PNG, which both outputs share.
        const size_t header = bytes.size() - size_t(rendered.image.width) * rendered.image.height * 3 * sizeof(float);
        rendered.floats.resize((bytes.size() - header) / sizeof(float));
        std::memcpy(rendered.floats.data(), bytes.data() + header, bytes.size() - header);
    }
    return rendered;
}

// A stage in a folder of its own, with a texture beside it, included by a scene that overrides a
// variable and adds a light and a geometry; and the same scene written as one file.
constexpr const char* kStage = R"({
  "variables": {"ambient_color": [0.2, 0.2, 0.2], "path_seg_range": [2, 2]},
  "lights": [{"kind": "sphere", "position": [-2, 3, 4], "radius": 0.5, "intensity": 20}],
  "textures": {"stripes": {"file": "stripes.png"}},
  "materials": {"striped": {"textures": {"color": ["stripes"]}}},
  "geometries": [{"kind": "parallelograms", "material": "striped", "corners": [[-2, -1.5, 0]], "u": [[4, 0, 0]], "v": [[0, 3, 0]]}]
})";
// `path_seg_range` replaces the stage's [2, 2], while `ambient_color` is left for the stage to
// supply. Lights, materials and geometries are added to those of the stage, and "striped" is used
// there without being repeated here.
constexpr const char* kSceneOnStage = R"({
  "include": "stage/stage.json",
  "camera": {"eye": [0, 0, 4], "target": [0, 0, 0]},
  "variables": {"path_seg_range": [1, 3]},
  "lights": [{"kind": "parallelogram", "corner": [-1, -1, 3], "u": [0, 2, 0], "v": [2, 0, 0], "intensity": 2}],
  "materials": {"white": {}},
  "geometries": [{"kind": "spheres", "material": "white", "centres": [[0, 0, 1]], "radii": [0.5]}],
  "postprocessing": ["gamma"]
})";
// The merge written out by hand: the stage's light and geometry come first, then those of the
// scene. The texture is "stage/stripes.png" here, because a file name in an included file is
// relative to that file's folder. A change to one of the two texts above must be made here too.
constexpr const char* kSceneInOneFile = R"({
  "camera": {"eye": [0, 0, 4], "target": [0, 0, 0]},
  "variables": {"ambient_color": [0.2, 0.2, 0.2], "path_seg_range": [1, 3]},
  "lights": [{"kind": "sphere", "position": [-2, 3, 4], "radius": 0.5, "intensity": 20},
             {"kind": "parallelogram", "corner": [-1, -1, 3], "u": [0, 2, 0], "v": [2, 0, 0], "intensity": 2}],
  "textures": {"stripes": {"file": "stage/stripes.png"}},
  "materials": {"striped": {"textures": {"color": ["stripes"]}}, "white": {}},
  "geometries": [{"kind": "parallelograms", "material": "striped", "corners": [[-2, -1.5, 0]], "u": [[4, 0, 0]], "v": [[0, 3, 0]]},
                 {"kind": "spheres", "material": "white", "centres": [[0, 0, 1]], "radii": [0.5]}],
  "postprocessing": ["gamma"]
})";

TEST(RenderTool, ASceneOnAnIncludedStageRendersAsTheSameSceneInOneFile) {
    TemporaryDirectory directory;
    std::filesystem::create_directories(directory.path() / "stage");
    // Two RGBA texels, a red and a blue one, for an image 2 wide and 1 high.
    const uint8_t stripes[] = {230, 40, 30, 255, 30, 60, 220, 255};
    qr7render::writePng(directory.path() / "stage" / "stripes.png", 2, 1, stripes);
    directory.write("stage/stage.json", kStage);
    const auto onStage = directory.write("on_stage.json", kSceneOnStage);
    const auto oneFile = directory.write("one_file.json", kSceneInOneFile);

    // Both scenes get the same size and sample count, since the images are compared byte for byte.
    const std::string options = "--width 24 --height 16 --spp 4";
    const Rendered included = render(directory, onStage, options), merged = render(directory, oneFile, options);
    // Two blank images would be equal as well, so the picture must first show some contrast.
    const auto [darkest, brightest] = std::minmax_element(merged.image.pixels.begin(), merged.image.pixels.end());
    ASSERT_GT(*brightest - *darkest, 64) << "the scene shows nothing";
    EXPECT_TRUE(included.image.pixels == merged.image.pixels);
}

// An unlit wall of colour 0.25 fills the view: each chain of stages gives one value.
TEST(RenderTool, PostprocessingStagesApplyInTheirOrder) {
    TemporaryDirectory directory;
    // The values follow from 0.25: 0.25 x 255 = 63.75. With gamma, 0.25^(1/2.2) = 0.5325 gives
    // 135.8. Levels map 0.25 to 0.5, which gives 127.5, and gamma after that gives 0.7297, or
    // 186.1. The tolerance of 1 below covers rounding either way.
    const struct {
        const char* stages;
        int red;
    } cases[] = {
        {"[]", 63},                     // linear
        {R"(["gamma"])", 136},          // 0.25^(1/2.2)
        {R"(["levels"])", 127},         // [0, 0.5] to [0, 1]
        {R"(["levels", "gamma"])", 186},
        {R"(["denoiser"])", 136},       // it applies the gamma itself
    };
    for (const auto& each : cases) {
        // `levels_high_range` is set in every case but matters to those with the "levels" stage.
        // The unlit material makes the wall's colour independent of lights and samples.
        const auto scene = directory.write(
            "wall.json", std::string(R"({"camera": {"eye": [0, 0, 3], "target": [0, 0, 0]},
              "miss": "miss.cu::__miss__background",
              "variables": {"levels_high_range": [0.5, 0.5, 0.5]},
              "materials": {"wall": {"radiance": "unlit.cu::__closesthit__unlit", "parameters": {"base_color": [0.25, 0.25, 0.25]}}},
              "geometries": [{"kind": "parallelograms", "material": "wall", "corners": [[-5, -5, 0]], "u": [[10, 0, 0]], "v": [[0, 10, 0]]}],
              "postprocessing": )") + each.stages + "}");
        // The wall is 10 units wide and fills the view, so the pixel near the middle stands for
        // the whole image.
        const Rendered wall = render(directory, scene, "--width 8 --height 8 --spp 4");
        EXPECT_NEAR(each.red, wall.pixel(4, 4)[0], 1) << each.stages;
    }
}

// A square of side 2 around the origin in the plane z = 0, facing +z.
constexpr const char* kSquare = R"("vertices": [[-1, -1, 0], [1, -1, 0], [1, 1, 0], [-1, 1, 0]], "faces": [[0, 1, 2], [0, 2, 3]])";

// A 2 x 2 texture (red, green / blue, white) on an unlit square that fills most of the view, its
// corners given texture coordinates in three ways; the quadrants of the image show the texels.
TEST(RenderTool, MeshTextureCoordinatesPlaceTheTexture) {
    TemporaryDirectory directory;
    // RGBA texels, top row first: red and green, then blue and white.
    const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    qr7render::writePng(directory.path() / "quadrants.png", 2, 2, texels);
    // OBJ counts v upwards, so vt 0 0 belongs to the lower left corner. The texture should then
    // stand upright, as the last case expects.
    directory.write("square.obj", "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                  "f 1/1 2/2 3/3 4/4\n");
    using Colour = std::array<uint8_t, 3>;
    constexpr Colour red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    // The colours are those of the image's quadrants. In the second case uv_faces [3, 2, 1] gives
    // vertices 0, 1 and 2 the coordinates (0, 1), (1, 1) and (1, 0), and [3, 1, 0] gives vertex 3
    // (0, 0). Vertex 3 is the upper left corner, so red shows there.
    const struct {
        const char* name;
        std::string mesh;
        Colour topLeft, topRight, bottomLeft, bottomRight;
    } cases[] = {
        // v = 0 is the texture's top row; u runs against x here, which the barycentrics would not do
        {"mirrored uvs", std::string(kSquare) + R"(, "uvs": [[1, 1], [0, 1], [0, 0], [1, 0]])", green, red, white, blue},
        {"uvs with their own triangles",
         std::string(kSquare) + R"(, "uvs": [[0, 0], [1, 0], [1, 1], [0, 1]], "uv_faces": [[3, 2, 1], [3, 1, 0]])", red,
         green, blue, white},
        {"OBJ counting v upwards", R"("file": "square.obj")", red, green, blue, white},
    };
    for (const auto& each : cases) {
        // "clamp" keeps the blend at the texture's border from reaching round to the opposite
        // side.
        const auto scene = directory.write("square.json", std::string(R"({"camera": {"eye": [0, 0, 3], "target": [0, 0, 0], "fov": 40},
              "textures": {"quadrants": {"file": "quadrants.png", "address": "clamp"}},
              "materials": {"square": {"radiance": "unlit.cu::__closesthit__unlit", "textures": {"color": ["quadrants"]}}},
              "geometries": [{"kind": "mesh", "material": "square", )") + each.mesh + "}]}");
        const Rendered square = render(directory, scene, "--width 32 --height 32 --spp 4");
        // The bilinear blend of four texels is pure only at their centres: each channel is read as
        // off or on.
        const auto colour = [&](uint32_t x, uint32_t y) {
            // Each channel counts as on from 128: a blend such as (230, 25, 25) is read as red.
            const auto p = square.pixel(x, y);
            const auto onOrOff = [](uint8_t c) { return static_cast<uint8_t>(c >= 128 ? 255 : 0); };
            return Colour{onOrOff(p[0]), onOrOff(p[1]), onOrOff(p[2])};
        };
        // With a view of 40 degrees from a distance of 3, half the image spans 3 x tan(20°) = 1.09
        // units. Pixels 9 and 22 of 32 then lie at about -0.44 and 0.44, close to the texel
        // centres at -0.5 and 0.5.
        EXPECT_EQ(each.topLeft, colour(9, 9)) << each.name;
        EXPECT_EQ(each.topRight, colour(22, 9)) << each.name;
        EXPECT_EQ(each.bottomLeft, colour(9, 22)) << each.name;
        EXPECT_EQ(each.bottomRight, colour(22, 22)) << each.name;
    }
}

// A diffuse square facing a small light straight ahead: shading normals tilted by 60 degrees,
// inline or from an OBJ file, halve the light it reflects (Lambert's cosine).
TEST(RenderTool, MeshNormalsShadeTheSurface) {
    TemporaryDirectory directory;
    // The normal (0.866, 0, 0.5) is a unit vector at 60 degrees to the z axis, whose cosine is
    // 0.5. All four corners use it.
    directory.write("tilted.obj", "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nvn 0.8660254 0 0.5\nf 1//1 2//1 3//1 4//1\n");
    // Each call writes lit.json again, so a scene must be rendered before the next one is made.
    // Background and ambient light are black and a path has one segment, so what reaches the
    // camera is the light of the small sphere reflected once.
    const auto scene = [&](const std::string& mesh) {
        return directory.write("lit.json", std::string(R"({"camera": {"eye": [0, 0, 3], "target": [0, 0, 0], "fov": 40},
              "miss": "miss.cu::__miss__background",
              "variables": {"ambient_color": [0, 0, 0], "bg_color": [0, 0, 0], "path_seg_range": [1, 1]},
              "lights": [{"kind": "sphere", "position": [0, 0, 20], "radius": 1, "intensity": 400}],
              "materials": {"white": {"parameters": {"base_color": [0.5, 0.5, 0.5]}}},
              "geometries": [{"kind": "mesh", "material": "white", )") + mesh + "}]}");
    };
    const std::string options = "--width 8 --height 8 --spp 4";
    // The square with its own normal is the measure for the others. Dividing by it cancels the
    // light's strength, its distance and the material's colour.
    const float facing = render(directory, scene(kSquare), options, true).red(4, 4);
    // The value is a divisor below, so it must be clearly above zero.
    ASSERT_GT(facing, 0.1f);
    // One normal serves all six corners, through a list of normal indices separate from the vertex
    // indices.
    const std::string tilted = R"(, "normals": [[0.8660254, 0, 0.5]], "normal_faces": [[0, 0, 0], [0, 0, 0]])";
    for (const std::string& mesh : {std::string(kSquare) + tilted, std::string(R"("file": "tilted.obj")")})
        EXPECT_NEAR(0.5f, render(directory, scene(mesh), options, true).red(4, 4) / facing, 0.02f) << mesh;
}

// Two unlit white primitives left and right of the view centre, tinted by their own colours: from
// an inline array, and from a raw float32 file.
TEST(RenderTool, PrimitiveColoursTintEachPrimitive) {
    TemporaryDirectory directory;
    // Three floats per primitive: red for the first, blue for the second.
    const float colours[] = {1, 0, 0, 0, 0, 1};
    // The raw file has no header; its bytes are the floats themselves, so 24 bytes make two
    // colours.
    directory.write("colours.bin", std::string(reinterpret_cast<const char*>(colours), sizeof(colours)));
    const struct {
        const char* name;
        const char* geometry;
    } cases[] = {
        {"inline spheres", R"("kind": "spheres", "centres": [[-0.6, 0, 0], [0.6, 0, 0]], "radii": [0.5, 0.5],
                              "colors": [[1, 0, 0], [0, 0, 1]])"},
        {"parallelograms from a file", R"("kind": "parallelograms", "corners": [[-1.1, -0.5, 0], [0.1, -0.5, 0]],
                                          "u": [[1, 0, 0], [1, 0, 0]], "v": [[0, 1, 0], [0, 1, 0]], "colors": "colours.bin")"},
    };
    for (const auto& each : cases) {
        // The material has no colour of its own and takes no light, so the pixel shows the
        // primitive's tint unchanged.
        const auto scene = directory.write("tinted.json", std::string(R"({"camera": {"eye": [0, 0, 3], "target": [0, 0, 0], "fov": 40},
              "miss": "miss.cu::__miss__background",
              "materials": {"white": {"radiance": "unlit.cu::__closesthit__unlit"}},
              "geometries": [{"material": "white", )") + each.geometry + "}]}");
        const Rendered tinted = render(directory, scene, "--width 16 --height 16 --spp 4");
        // Half the image spans about 1.09 units, which puts pixels 3 and 12 of 16 at x = -0.61 and
        // 0.61. That is well inside the primitives of both cases, so no sample meets the
        // background and the bytes can be compared exactly.
        EXPECT_EQ((std::array<uint8_t, 4>{255, 0, 0, 255}), tinted.pixel(3, 8)) << each.name;
        EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 255, 255}), tinted.pixel(12, 8)) << each.name;
    }
}

// An unlit white wall above y = 0 on black, seen through a thin lens: `camera` is the rest of the
// camera object. The centre row of the 48 x 47 image lies on the wall's edge. Two focus maps,
// 1 x 1 texels of 1 and of 128 / 255, come along.
std::filesystem::path edgeScene(const TemporaryDirectory& directory, const std::string& camera) {
    // One RGBA texel each; 128 / 255 is about 0.502, and the focus test counts on this exact
    // fraction.
    const uint8_t white[] = {255, 255, 255, 255}, half[] = {128, 128, 128, 255};
    qr7render::writePng(directory.path() / "white.png", 1, 1, white);
    qr7render::writePng(directory.path() / "half.png", 1, 1, half);
    // `camera` is set in after a comma and before the closing brace, so it must hold at least one
    // field and have no comma at either end. The camera looks straight at y = 0, the lower edge of
    // the wall, from a distance of 4.
    return directory.write("edge.json", R"({"camera": {"eye": [0, 0, 4], "target": [0, 0, 0], "fov": 30,
                 "program": "camera.cu::__raygen__thinlens", )" + camera + R"(},
          "miss": "miss.cu::__miss__background",
          "variables": {"ambient_color": [0, 0, 0], "bg_color": [0, 0, 0], "path_seg_range": [1, 1]},
          "textures": {"white": {"file": "white.png"}, "half": {"file": "half.png"}},
          "materials": {"white": {"radiance": "unlit.cu::__closesthit__unlit"}},
          "geometries": [{"kind": "parallelograms", "material": "white", "corners": [[-5, 0, 0]], "u": [[10, 0, 0]], "v": [[0, 5, 0]]}]})");
}

// Row 23 is the middle one of 47, with 23 rows above and 23 below it; an even height would put the
// edge between two rows. The width must agree with the --width 48 of the tests that use rowMean.
constexpr uint32_t kEdgeWidth = 48, kEdgeRow = 23;

// The mean red of an image row.
float rowMean(const Rendered& image, uint32_t row) {
    // The edge runs along the row, so its pixels all estimate the same value and their mean has
    // less noise than a single one. The image must have been rendered with its floats.
    float sum = 0.0f;
    for (uint32_t x = 0; x < kEdgeWidth; ++x)
        sum += image.red(x, row);
    return sum / kEdgeWidth;
}

// Behind the focus plane a point blurs into the lens opening, upright, so a pixel on the wall's
// edge gathers the part of the opening below its centre: half a disc, 5/9 of a triangle with a
// corner up and 4/9 of one turned by 60 degrees. The blade count (value 1) and the turn (value 2)
// both show.
TEST(RenderTool, CameraValuesShapeTheLensOpening) {
    TemporaryDirectory directory;
    // The centre of an upright triangle lies two thirds of its height below the tip. The part
    // above is (2/3)^2 = 4/9 of the area, the part below 5/9. Turned by 60 degrees the tip points
    // down and the two parts change places.
    const struct {
        const char* values;
        float onTheEdge;
    } cases[] = {
        {"[0, 0, 0]", 0.5f},
        {"[3, 0, 0]", 5.0f / 9.0f},
        {"[3, 60, 0]", 4.0f / 9.0f},
    };
    for (const auto& each : cases) {
        // The focus distance of 2 lies in front of the wall at 4, which is what blurs the wall
        // upright.
        const auto scene = edgeScene(directory, std::string(R"("aperture": 0.5, "focus": 2, "values": )") + each.values);
        const Rendered blurred = render(directory, scene, "--width 48 --height 47 --spp 16", true);
        // The expected values are 0.056 apart, so a tolerance of 0.02 tells the three openings
        // from each other.
        EXPECT_NEAR(each.onTheEdge, rowMean(blurred, kEdgeRow), 0.02f) << each.values;
    }
}

// The thin lens's focus map is camera texture 0: a map of 128 / 255 brings the focus plane from
// 4 x 255 / 128 to the wall, whose edge is then sharp; in texture slot 1, or a map of 1, leaves it
// blurred.
TEST(RenderTool, CameraTexturesAreTheProgramsTexturesInOrder) {
    TemporaryDirectory directory;
    // The order of the names is what counts: "half" sharpens the edge when it comes first and
    // changes nothing when it comes second.
    const struct {
        const char* textures;
        bool sharp;
    } cases[] = {
        {"[]", false},
        {R"(["half"])", true},
        {R"(["white", "half"])", false},
        {R"(["half", "white"])", true},
    };
    for (const auto& each : cases) {
        const auto scene =
            edgeScene(directory, std::string(R"("aperture": 0.5, "focus": 7.96875, "textures": )") + each.textures);
        const Rendered image = render(directory, scene, "--width 48 --height 47 --spp 4", true);
        // Two rows away from the edge on either side, 21 and 25. A sharp edge does not reach them,
        // so they are fully white and fully black, and exact comparison is meant. A blurred edge
        // spills into them.
        const float above = rowMean(image, kEdgeRow - 2), below = rowMean(image, kEdgeRow + 2);
        EXPECT_EQ(each.sharp, above == 1.0f && below == 0.0f) << each.textures << ": " << above << ", " << below;
    }
}

// A scene and a part of the error it must cause. The fields are bare pointers, so the texts have
// to outlive the tests; they are literals or strings at namespace scope.
struct BrokenScene {
    const char* name;
    const char* scene;
    const char* message;
    const char* included = nullptr;  // written as stage.json beside the scene
};

// Googletest finds this overload through the argument's type and prints the case's name in place
// of the struct's bytes.
void PrintTo(const BrokenScene& scene, std::ostream* out) {
    *out << scene.name;
}

// This and kMaterials are single members of a JSON object, without braces or commas around them,
// so that scenes can be put together with either one left out.
constexpr const char* kCamera = R"("camera": {"eye": [0, 1, 5], "target": [0, 0, 0]})";
constexpr const char* kMaterials = R"("materials": {"grey": {"parameters": {"base_color": [0.5, 0.5, 0.5]}}})";

// Wraps geometries in a scene that is otherwise sound, so the error found is that of the geometry.
// Several geometries are given as one text with commas between them.
std::string sceneWith(const std::string& geometries) {
    return std::string("{") + kCamera + ", " + kMaterials + ", \"geometries\": [" + geometries + "]}";
}

// Holds nothing of its own; it ties the test below to the table of broken scenes at the end.
class RenderToolRefuses : public testing::TestWithParam<BrokenScene> {};

TEST_P(RenderToolRefuses, TheBrokenSceneNamingWhereItIsBroken) {
    TemporaryDirectory directory;
    // The file name matters: one of the stages includes "scene.json", and some messages begin with
    // it.
    const auto scene = directory.write("scene.json", GetParam().scene);
    if (GetParam().included)
        directory.write("stage.json", GetParam().included);
    const RenderRun run = runRenderer(directory, scene.string() + " --width 8 --height 8 --spp 1 --output " +
                                               (directory.path() / "out.png").string());
    EXPECT_NE(0, run.status);
    // "{dir}" in the message stands for the scene's folder.
    std::string message = GetParam().message;
    // The folder is new for each run, so its path cannot stand in the table. The 5 replaced
    // characters are "{dir}" itself; a message without it stays as it is.
    if (const size_t at = message.find("{dir}"); at != std::string::npos)
        message.replace(at, 5, directory.path().string());
    EXPECT_THAT(run.errors, HasSubstr(message));
    // A refused scene must leave no picture behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "out.png"));
}

// An object left open after a comma: whoever uses it adds the remaining fields and the closing
// brace. It must stay above the strings built from it, because globals of one file are initialised
// from top to bottom.
const std::string kSphere = R"({"kind": "spheres", "material": "grey", "centres": [[0, 0, 0]], )";

// Gives a "color" where "radii" is required, so the message has to name the field that is not
// there.
const std::string kMissingRadii = sceneWith(kSphere + R"("color": [1, 1, 1]})");
// The mesh in front is there to make the broken geometry the second one: the path in the message
// must say geometries[1], not [0].
const std::string kWrongRadii = sceneWith(R"({"kind": "mesh", "material": "grey", "vertices": [0, 0, 0], "faces": [0, 0, 0]}, )" +
                                          kSphere + R"("radii": {"r": 1}})");
const std::string kUnknownKind = sceneWith(R"({"kind": "cubes", "material": "grey"})");
// The relative name must be looked up beside the scene, so the message shows
// {dir}/radii/absent.npy.
const std::string kMissingFile = sceneWith(kSphere + R"("radii": "radii/absent.npy"})");
const std::string kMissingObj = sceneWith(R"({"kind": "mesh", "material": "grey", "file": "absent.obj"})");
const std::string kCountMismatch = sceneWith(kSphere + R"("radii": [1, 2]})");
// Three vertices allow the indices 0 to 2, so 3 is the first one out of range.
const std::string kFaceOutOfRange =
    sceneWith(R"({"kind": "mesh", "material": "grey", "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 3]]})");
const std::string kUnknownMaterial = sceneWith(R"({"kind": "spheres", "material": "gold", "centres": [0, 0, 0], "radii": [1]})");
// A cubic segment uses four points. Starting at point 1 it would need points 1 to 4, but the last
// one is 3.
const std::string kBadSegment = sceneWith(
    R"({"kind": "bspline_cubic", "material": "grey", "points": [[0,0,0],[1,0,0],[2,0,0],[3,0,0]], "radii": [1,1,1,1], "segments": [1]})");
// "gamma" is known as a post-processing stage but not as a variable.
const std::string kUnknownVariable = std::string("{") + kCamera + R"(, "variables": {"gamma": 2.2}, )" + kMaterials +
                                     R"(, "geometries": []})";
// The first number is not whole, and the message names that element, path_seg_range[0], rather
// than the variable alone.
const std::string kWrongVariable = std::string("{") + kCamera + R"(, "variables": {"path_seg_range": [1.5, 2]}, )" +
                                   kMaterials + R"(, "geometries": []})";
const std::string kBadLight = std::string("{") + kCamera + R"(, "lights": [{"kind": "spot"}], )" + kMaterials +
                              R"(, "geometries": []})";
const std::string kMissingCamera = std::string("{") + kMaterials + R"(, "geometries": []})";
// The first stage is a known one, so the error must point at position 1.
const std::string kUnknownStage = std::string("{") + kCamera + R"(, "postprocessing": ["gamma", "blur"], )" +
                                  kMaterials + R"(, "geometries": []})";
// Sound by itself; what goes wrong depends on the stage.json that a case puts beside it. Three
// cases use it with different stages.
const std::string kIncludeStage = std::string("{") + kCamera + R"(, "include": "stage.json", )" + kMaterials +
                                  R"(, "geometries": []})";
// The fault lies in the included file, so the message must begin with that file's name and then
// give the path inside it.
constexpr const char* kStageWithBadLight = R"({"lights": [{"kind": "spot"}]})";
// Defines "grey" a second time when included by a scene that has kMaterials. With
// kCameraOnlyInStage there is no clash, and the missing camera is the error.
constexpr const char* kStageWithGrey = R"({"materials": {"grey": {}}})";
// Includes the scene that includes it. The reader must notice the circle instead of following it
// without end.
constexpr const char* kStageIncludingScene = R"({"include": ["scene.json"]})";
const std::string kIncludeAbsent = std::string("{") + kCamera + R"(, "include": ["absent.json"]})";
const std::string kIncludeNumber = std::string("{") + kCamera + R"(, "include": 7})";
const std::string kCameraOnlyInStage = R"({"include": "stage.json"})";
// Normal indices without any normals to point at.
const std::string kNormalFacesAlone =
    sceneWith(R"({"kind": "mesh", "material": "grey", "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]],
                  "normal_faces": [[0, 0, 0]]})");
// One normal for three vertices. Without "normal_faces" normals go by vertex, so three would be
// needed.
const std::string kNormalPerVertex =
    sceneWith(R"({"kind": "mesh", "material": "grey", "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]],
                  "normals": [[0, 0, 1]]})");
// Two texture coordinates allow the indices 0 and 1. The 2 would be a valid vertex index, so the
// check must use the count of texture coordinates.
const std::string kUvFacesOutOfRange =
    sceneWith(R"({"kind": "mesh", "material": "grey", "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]],
                  "uvs": [[0, 0], [1, 0]], "uv_faces": [[0, 1, 2]]})");
// The indices themselves are in range; the fault is two triangles of them for a mesh with one
// face.
const std::string kUvFacesCount =
    sceneWith(R"({"kind": "mesh", "material": "grey", "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]],
                  "uvs": [[0, 0]], "uv_faces": [[0, 0, 0], [0, 0, 0]]})");
const std::string kColoursCount = sceneWith(kSphere + R"("radii": [1], "colors": [[1, 0, 0], [0, 1, 0]]})");
// The count of colours is right, but the colour has two numbers, so the path goes one step deeper,
// to colors[0].
const std::string kColourTooShort = sceneWith(kSphere + R"("radii": [1], "colors": [[1, 0]]})");
// Meshes take a colour for each vertex, not for each face: one colour for one triangle is refused,
// as three are expected.
const std::string kColoursOnAMesh = sceneWith(
    R"({"kind": "mesh", "material": "grey", "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]], "colors": [[1, 0, 0]]})");
// Curves take a colour for each point, so one colour for the single segment between two points is
// refused.
const std::string kColoursOnCurves = sceneWith(
    R"({"kind": "curves_linear", "material": "grey", "points": [[0, 0, 0], [1, 0, 0]], "radii": [1, 1], "colors": [[1, 0, 0]]})");

// A scene whose camera object ends with `fields`, with a texture "focus" (the gallery's checker).
std::string sceneWithCamera(const std::string& fields) {
    // The texture is a real file, given by its path in the gallery, so loading it does not fail
    // and the camera's fields are what is refused.
    const auto checker = std::filesystem::path(QR7_GALLERY_SCENE).parent_path() / "checker.png";
    return R"({"camera": {"eye": [0, 1, 5], "target": [0, 0, 0], )" + fields + R"(}, "textures": {"focus": {"file": ")" +
           checker.string() + R"("}}, "geometries": []})";
}

// The camera takes three values; two must not be filled up without a word.
const std::string kShortCameraValues = sceneWithCamera(R"("values": [5, 0])");
const std::string kCameraValueWord = sceneWithCamera(R"("values": [5, "turned", 0])");
const std::string kCameraTexturesName = sceneWithCamera(R"("textures": "focus")");
const std::string kCameraTextureUnknown = sceneWithCamera(R"("textures": ["focus_map"])");
// The name is a known texture each time, so the number of names is what is refused: there are two
// camera textures.
const std::string kThreeCameraTextures = sceneWithCamera(R"("textures": ["focus", "focus", "focus"])");
const std::string kMissingTexture = std::string("{") + kCamera + R"(, "textures": {"wood": {"file": "wood.png"}}, )" +
                                    kMaterials + R"(, "geometries": []})";

// Messages are matched as parts of the error output, so some stop before a detail such as a path.
// The lambda at the end turns each name into a test name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    BrokenScenes, RenderToolRefuses,
    testing::Values(
        BrokenScene{"missing_field", kMissingRadii.c_str(), "scene.geometries[0].radii: missing field"},
        BrokenScene{"wrong_type", kWrongRadii.c_str(), "scene.geometries[1].radii: expected an array of numbers"},
        BrokenScene{"unknown_kind", kUnknownKind.c_str(), "scene.geometries[0].kind: unknown geometry kind \"cubes\""},
        BrokenScene{"missing_array_file", kMissingFile.c_str(),
                    "scene.geometries[0].radii: cannot open the file '{dir}/radii/absent.npy': no such file or directory"},
        BrokenScene{"missing_obj_file", kMissingObj.c_str(),
                    "scene.geometries[0].file: cannot open the file '{dir}/absent.obj': no such file or directory"},
        BrokenScene{"count_mismatch", kCountMismatch.c_str(),
                    "scene.geometries[0].radii: has 2 elements, expected 1 like \"centres\""},
        BrokenScene{"face_out_of_range", kFaceOutOfRange.c_str(),
                    "scene.geometries[0].faces: index 3 is out of range (3 vertices)"},
        BrokenScene{"unknown_material", kUnknownMaterial.c_str(),
                    "scene.geometries[0].material: no material named \"gold\""},
        BrokenScene{"segment_past_the_points", kBadSegment.c_str(), "scene.geometries[0].segments: segment at point 1"},
        BrokenScene{"unknown_variable", kUnknownVariable.c_str(), "scene.variables.gamma: unknown scene variable"},
        BrokenScene{"wrong_variable_type", kWrongVariable.c_str(),
                    "scene.variables.path_seg_range[0]: expected a 32-bit integer"},
        BrokenScene{"unknown_light_kind", kBadLight.c_str(), "scene.lights[0].kind: unknown light kind \"spot\""},
        BrokenScene{"missing_camera", kMissingCamera.c_str(), "scene.camera: missing field"},
        BrokenScene{"missing_texture_file", kMissingTexture.c_str(),
                    "scene.textures.wood.file: cannot open the file '{dir}/wood.png': no such file or directory"},
        BrokenScene{"not_json", "{\"camera\": [1, 2", "scene.json: not a JSON file: parse error at line 1"},
        BrokenScene{"unknown_stage", kUnknownStage.c_str(),
                    "scene.postprocessing[1]: unknown post-processing stage (expected \"levels\", \"gamma\" or \"denoiser\")"},
        BrokenScene{"error_in_an_included_file", kIncludeStage.c_str(),
                    "stage.json: scene.lights[0].kind: unknown light kind \"spot\"", kStageWithBadLight},
        BrokenScene{"material_defined_twice", kIncludeStage.c_str(),
                    "scene.materials.grey: a material of this name is defined already", kStageWithGrey},
        BrokenScene{"including_itself", kIncludeStage.c_str(),
                    "stage.json: scene.include[0]: includes ", kStageIncludingScene},
        BrokenScene{"included_file_missing", kIncludeAbsent.c_str(),
                    "scene.include[0]: cannot open the scene file '{dir}/absent.json': no such file or directory"},
        BrokenScene{"include_not_a_name", kIncludeNumber.c_str(),
                    "scene.include: expected a file name or an array of file names"},
        BrokenScene{"no_camera_anywhere", kCameraOnlyInStage.c_str(), "scene.camera: missing field", kStageWithGrey},
        BrokenScene{"normal_faces_without_normals", kNormalFacesAlone.c_str(),
                    "scene.geometries[0].normal_faces: needs \"normals\""},
        BrokenScene{"normals_not_one_per_vertex", kNormalPerVertex.c_str(),
                    "scene.geometries[0].normals: has 1 elements, expected one per vertex (3) or \"normal_faces\""},
        BrokenScene{"uv_index_out_of_range", kUvFacesOutOfRange.c_str(),
                    "scene.geometries[0].uv_faces: index 2 is out of range (2 texture coordinates)"},
        BrokenScene{"uv_faces_count", kUvFacesCount.c_str(),
                    "scene.geometries[0].uv_faces: has 2 triangles, expected 1 like \"faces\""},
        BrokenScene{"colours_count", kColoursCount.c_str(),
                    "scene.geometries[0].colors: has 2 elements, expected 1 like \"centres\""},
        BrokenScene{"colour_too_short", kColourTooShort.c_str(),
                    "scene.geometries[0].colors[0]: expected an array of 3 numbers"},
        BrokenScene{"colours_not_one_per_vertex", kColoursOnAMesh.c_str(),
                    "scene.geometries[0].colors: has 1 elements, expected one per vertex (3)"},
        BrokenScene{"colours_not_one_per_point", kColoursOnCurves.c_str(),
                    "scene.geometries[0].colors: has 1 elements, expected one per point (2)"},
        BrokenScene{"short_camera_values", kShortCameraValues.c_str(),
                    "scene.camera.values: expected an array of 3 numbers"},
        BrokenScene{"camera_value_not_a_number", kCameraValueWord.c_str(),
                    "scene.camera.values[1]: expected a number"},
        BrokenScene{"camera_textures_not_an_array", kCameraTexturesName.c_str(),
                    "scene.camera.textures: expected an array"},
        BrokenScene{"camera_texture_unknown", kCameraTextureUnknown.c_str(),
                    "scene.camera.textures[0]: no texture named \"focus_map\""},
        BrokenScene{"three_camera_textures", kThreeCameraTextures.c_str(),
                    "scene.camera.textures: expected at most 2 texture names (camera textures 0 and 1)"}),
    [](const testing::TestParamInfo<BrokenScene>& info) { return std::string(info.param.name); });

TEST(RenderTool, RefusesBadOptionsNamingThem) {
    TemporaryDirectory directory;
    // The first four cases give no scene file either, yet the message must name the bad option.
    // The last two name a file that is missing and a folder, which need different reasons.
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"--spp 0", "--spp: expected a positive integer, got '0'"},
        {"--width wide", "--width: expected a positive integer, got 'wide'"},
        {"--devices 0,,1", "--devices: expected a comma-separated list"},
        {"--colour red", "--colour: unknown option"},
        {"", "no scene file given"},
        {"absent.json", "qr7-render: cannot open the scene file 'absent.json': no such file or directory"},
        {"/", "qr7-render: cannot open the scene file '/': is a directory"},
    };
    for (const auto& each : cases) {
        const RenderRun run = runRenderer(directory, each.arguments);
        EXPECT_NE(0, run.status) << each.arguments;
        EXPECT_THAT(run.errors, HasSubstr(each.message)) << each.arguments;
    }
}

// PSNR of the linear images in display values (gamma 2.2, clamped to [0, 1]).
double displayPsnr(const std::vector<float>& image, const std::vector<float>& reference) {
    // Negative values are raised to 0 first, because pow of a negative number with a fractional
    // exponent is NaN. Values above 1 are capped, so a firefly counts no more than white.
    const auto display = [](float linear) { return std::fmin(1.0, std::pow(std::fmax(linear, 0.0f), 1.0 / 2.2)); };
    double squares = 0.0;
    // `reference` is read at the same positions, so it must be at least as long as `image`.
    for (size_t i = 0; i < image.size(); ++i)
        squares += std::pow(display(image[i]) - display(reference[i]), 2.0);
    // With a peak of 1 this is 10 log10(1 / mean squared error): a mean of 0.01 gives 20 dB. Equal
    // images have no error and give infinity.
    return 10.0 * std::log10(double(image.size()) / squares);
}

// The demo scene, small: its caustics (small bright lights seen through glass and in metal from
// the floor) are found by BSDF sampling alone and make fireflies at 64 spp. The firefly controls
// remove more of their error than they cost in energy, measured against the image without them
// at 1024 spp.
TEST(RenderTool, FireflyControlsBringTheDemoCloserToItsConvergedImage) {
    TemporaryDirectory directory;
    // The lambda hides the function of the same name, which is why the call inside is written
    // ::render. `name` becomes the file name, and `variables` is a list of JSON members that may
    // be empty.
    const auto render = [&](const std::string& name, const std::string& variables, uint32_t samples) {
        const auto scene = directory.write(name + ".json", std::string(R"({"include": ")") + QR7_SHOWCASE_SCENE +
                                                               R"(", "postprocessing": [], "variables": {)" +
                                                               variables + "}}");
        return ::render(directory, scene, "--width 64 --height 40 --spp " + std::to_string(samples), true).floats;
    };
    // Rendered without the controls, so that their loss of energy counts against them in the
    // comparison.
    const std::vector<float> reference = render("reference", "", 1024);
    const double plain = displayPsnr(render("plain", "", 64), reference);
    const struct {
        const char* name;
        const char* variables;
    } controls[] = {
        {"clamped", R"("clamp_indirect": 8)"},
        {"filtered", R"("filter_glossy": 0.5)"},
        {"both", R"("clamp_indirect": 8, "filter_glossy": 0.5)"},
    };
    // The margin of 1 dB means a mean squared error smaller by a factor of 10^0.1, about 1.26,
    // than that of the plain image with the same 64 samples.
    for (const auto& each : controls)
        EXPECT_GT(displayPsnr(render(each.name, each.variables, 64), reference), plain + 1.0) << each.variables;
}

}  // namespace
