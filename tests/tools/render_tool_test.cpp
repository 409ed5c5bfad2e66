// qr7-render as a user runs it: the gallery scene renders to a PNG with content and a PFM of the
// same size; broken scene files and options end with a non-zero status and a message naming the
// JSON path (or option) at fault.
#include "png_image.h"

#include "temporary_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using testing::HasSubstr;

struct RenderRun {
    int status;
    std::string errors;
};

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

RenderRun runRenderer(const TemporaryDirectory& directory, const std::string& arguments) {
    const std::filesystem::path errors = directory.path() / "stderr.txt";
    const std::string command = std::string(QR7_RENDER_EXECUTABLE) + " " + arguments + " --quiet > /dev/null 2> " +
                                errors.string();
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(errors)};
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

    const std::string header = "PF\n96 64\n-1.0\n";
    const std::string floats = readFile(pfm);
    EXPECT_EQ(header, floats.substr(0, header.size()));
    EXPECT_EQ(header.size() + 96u * 64u * 3u * sizeof(float), floats.size());
}

struct BrokenScene {
    const char* name;
    const char* scene;
    const char* message;
};

void PrintTo(const BrokenScene& scene, std::ostream* out) {
    *out << scene.name;
}

constexpr const char* kCamera = R"("camera": {"eye": [0, 1, 5], "target": [0, 0, 0]})";
constexpr const char* kMaterials = R"("materials": {"grey": {"parameters": {"base_color": [0.5, 0.5, 0.5]}}})";

std::string sceneWith(const std::string& geometries) {
    return std::string("{") + kCamera + ", " + kMaterials + ", \"geometries\": [" + geometries + "]}";
}

class RenderToolRefuses : public testing::TestWithParam<BrokenScene> {};

TEST_P(RenderToolRefuses, TheBrokenSceneNamingWhereItIsBroken) {
    TemporaryDirectory directory;
    const auto scene = directory.write("scene.json", GetParam().scene);
    const RenderRun run = runRenderer(directory, scene.string() + " --width 8 --height 8 --spp 1 --output " +
                                               (directory.path() / "out.png").string());
    EXPECT_NE(0, run.status);
    EXPECT_THAT(run.errors, HasSubstr(GetParam().message));
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "out.png"));
}

const std::string kSphere = R"({"kind": "spheres", "material": "grey", "centres": [[0, 0, 0]], )";

const std::string kMissingRadii = sceneWith(kSphere + R"("color": [1, 1, 1]})");
const std::string kWrongRadii = sceneWith(R"({"kind": "mesh", "material": "grey", "vertices": [0, 0, 0], "faces": [0, 0, 0]}, )" +
                                          kSphere + R"("radii": {"r": 1}})");
const std::string kUnknownKind = sceneWith(R"({"kind": "cubes", "material": "grey"})");
const std::string kMissingFile = sceneWith(kSphere + R"("radii": "radii/absent.npy"})");
const std::string kMissingObj = sceneWith(R"({"kind": "mesh", "material": "grey", "file": "absent.obj"})");
const std::string kCountMismatch = sceneWith(kSphere + R"("radii": [1, 2]})");
const std::string kFaceOutOfRange =
    sceneWith(R"({"kind": "mesh", "material": "grey", "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 3]]})");
const std::string kUnknownMaterial = sceneWith(R"({"kind": "spheres", "material": "gold", "centres": [0, 0, 0], "radii": [1]})");
const std::string kBadSegment = sceneWith(
    R"({"kind": "bspline_cubic", "material": "grey", "points": [[0,0,0],[1,0,0],[2,0,0],[3,0,0]], "radii": [1,1,1,1], "segments": [1]})");
const std::string kUnknownVariable = std::string("{") + kCamera + R"(, "variables": {"gamma": 2.2}, )" + kMaterials +
                                     R"(, "geometries": []})";
const std::string kWrongVariable = std::string("{") + kCamera + R"(, "variables": {"path_seg_range": [1.5, 2]}, )" +
                                   kMaterials + R"(, "geometries": []})";
const std::string kBadLight = std::string("{") + kCamera + R"(, "lights": [{"kind": "spot"}], )" + kMaterials +
                              R"(, "geometries": []})";
const std::string kMissingCamera = std::string("{") + kMaterials + R"(, "geometries": []})";
const std::string kMissingTexture = std::string("{") + kCamera + R"(, "textures": {"wood": {"file": "wood.png"}}, )" +
                                    kMaterials + R"(, "geometries": []})";

INSTANTIATE_TEST_SUITE_P(
    BrokenScenes, RenderToolRefuses,
    testing::Values(
        BrokenScene{"missing_field", kMissingRadii.c_str(), "scene.geometries[0].radii: missing field"},
        BrokenScene{"wrong_type", kWrongRadii.c_str(), "scene.geometries[1].radii: expected an array of numbers"},
        BrokenScene{"unknown_kind", kUnknownKind.c_str(), "scene.geometries[0].kind: unknown geometry kind \"cubes\""},
        BrokenScene{"missing_array_file", kMissingFile.c_str(),
                    "scene.geometries[0].radii: " /* then the resolved path */},
        BrokenScene{"missing_obj_file", kMissingObj.c_str(), "absent.obj: cannot open the file"},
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
                    "scene.textures.wood.file: "},
        BrokenScene{"not_json", "{\"camera\": [1, 2", "scene.json: [json.exception.parse_error"}),
    [](const testing::TestParamInfo<BrokenScene>& info) { return std::string(info.param.name); });

TEST(RenderTool, RefusesBadOptionsNamingThem) {
    TemporaryDirectory directory;
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"--spp 0", "--spp: expected a positive integer, got '0'"},
        {"--width wide", "--width: expected a positive integer, got 'wide'"},
        {"--devices 0,,1", "--devices: expected a comma-separated list"},
        {"--colour red", "--colour: unknown option"},
        {"", "no scene file given"},
        {"absent.json", "absent.json: cannot open the scene file"},
    };
    for (const auto& each : cases) {
        const RenderRun run = runRenderer(directory, each.arguments);
        EXPECT_NE(0, run.status) << each.arguments;
        EXPECT_THAT(run.errors, HasSubstr(each.message)) << each.arguments;
    }
}

}  // namespace
