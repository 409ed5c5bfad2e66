// qr7-render on the scene readers' shared cases: a scene that loads renders, and one that is
// refused ends with status 1 and exactly the one line the case names, as the Python reader
// refuses it.
#include "scene_cases.h"

#include "program_run.h"
#include "temporary_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>

namespace {

// The parameter is the whole case, so each entry of the cases file becomes its own test with its
// own temporary directory.
class SharedSceneCase : public testing::TestWithParam<SceneCase> {};

TEST_P(SharedSceneCase, LoadsOrIsRefusedAsTheCaseSays) {
    const TemporaryDirectory directory;
    const SceneCase& scene = GetParam();
    scene.write(directory.path());
    const std::filesystem::path output = directory.path() / "out.png";
    // At 4 x 4 pixels and one sample a case costs little more than reading its scene; --quiet
    // keeps the progress bar out of the run.
    const ProgramRun run = runProgram(directory, std::string(QR7_RENDER_EXECUTABLE) + " " +
                                                     (directory.path() / "scene.json").string() +
                                                     " --width 4 --height 4 --spp 1 --quiet --output " +
                                                     output.string());
    // A case without an error must load, and the image has to exist as well, since a status of 0
    // alone would not show that anything was written.
    if (!scene.error) {
        EXPECT_EQ(0, run.status) << run.errors;
        EXPECT_TRUE(std::filesystem::exists(output));
        return;
    }
    EXPECT_EQ(1, run.status);
    const std::string expected = "qr7-render: " + scene.errorIn(directory.path());
    // Only the first expected.size() characters are compared, because run.errors also holds the
    // newline that `expected` lacks; the count below then holds the message to one line.
    EXPECT_EQ(expected, run.errors.substr(0, expected.size()));
    EXPECT_EQ(1, std::count(run.errors.begin(), run.errors.end(), '\n')) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(output));
}

// googletest accepts only letters, digits and underscores in a parameter's name, so "bad-file 2"
// becomes "bad_file_2". Two cases that differ only in replaced characters would collide, and
// googletest refuses duplicate names. The cast is needed because isalnum is undefined for negative
// char values.
std::string testName(const testing::TestParamInfo<SceneCase>& info) {
    std::string name;
    for (char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// A FIFO would block the reader until something writes to it; it is refused before it is opened.
TEST(SceneFiles, AFifoIsRefusedWithoutWaitingForAWriter) {
    const TemporaryDirectory directory;
    ASSERT_EQ(0, ::mkfifo((directory.path() / "pipe").c_str(), 0600));
    ASSERT_EQ(0, ::mkfifo((directory.path() / "pipe.npy").c_str(), 0600));
    ASSERT_EQ(0, ::mkfifo((directory.path() / "pipe.ply").c_str(), 0600));
    // Each role names the pipe from a different place in a scene and is spliced in as the last
    // member of the object written below.
    const char* roles[] = {
        R"("include": "pipe")",
        R"("textures": {"t": {"file": "pipe"}})",
        R"("geometries": [{"kind": "spheres", "material": "m", "centres": "pipe", "radii": [1]}])",
        R"("geometries": [{"kind": "spheres", "material": "m", "centres": "pipe.npy", "radii": [1]}])",
        R"("geometries": [{"kind": "mesh", "material": "m", "file": "pipe"}])",
        R"("geometries": [{"kind": "mesh", "material": "m", "file": "pipe.ply"}])",
    };
    for (const char* role : roles) {
        const auto scene = directory.write(
            "scene.json", std::string(R"({"camera": {"eye": [0, 0, 5], "target": [0, 0, 0]}, "materials": {"m": {}}, )") +
                              role + "}");
        // A reader that blocked on the pipe would be ended by timeout with status 124, which fails
        // the check for 1 instead of hanging the suite.
        const ProgramRun run =
            runProgram(directory, "timeout 20 " + std::string(QR7_RENDER_EXECUTABLE) + " " + scene.string() + " --quiet");
        EXPECT_EQ(1, run.status) << role;
        // MatchesRegex has to match the whole text, so nothing may follow the newline.
        EXPECT_THAT(run.errors, testing::MatchesRegex(".*pipe(\\.npy|\\.ply)?': not a regular file\n")) << role;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedSceneCase, testing::ValuesIn(loadSceneCases(QR7_SCENE_CASES)), testName);

}  // namespace
