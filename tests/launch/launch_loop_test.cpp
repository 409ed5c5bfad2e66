// Launch statuses, frame counters, the gather, breaking a launch from a second thread and faults
// of the programs.
#include "../api/api_helpers.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using qr7test::capturedStdout;

// State shared between the tests and the exported hook. The hook receives nothing but a subframe
// number, so the tests leave the tracer's id and their requests here before they launch, and read
// back what the hook recorded once the launch has returned.
std::atomic<uint32_t> g_tracer{0};
// ~0u means that no break is wanted, as no launch here gets to that subframe.
std::atomic<unsigned> g_breakAtSubframe{~0u};
std::atomic<unsigned> g_lastSubframe{0};

// A call another thread makes during a launch, which must be refused with a text.
struct MisuseCase {
    const char* name;
    uint32_t failure;                       // what the refused call returns
    // A plain function pointer, so the table's lambdas must capture nothing; the id and the text
    // buffer come in as arguments.
    uint32_t (*call)(uint32_t id, char* error);
};

// Results are matched to this table by index. The refused launch returns 0x900, the status of a
// failed launch, while the other calls return 0.
const MisuseCase kMisuses[] = {
    {"Destroy", 0u, [](uint32_t id, char* error) { return ApiDestroyPathTracer(id, error); }},
    {"Resize", 0u, [](uint32_t id, char* error) { return ApiResize(id, 8, 8, error); }},
    {"DeleteGeometry", 0u, [](uint32_t id, char* error) { return ApiDeleteGeometry(id, 1, error); }},
    {"Launch", 0x900u, [](uint32_t id, char* error) { return ApiLaunch(id, 1, 100, error); }},
};

struct MisuseResult {
    uint32_t status = 0;
    std::string error;
};

std::atomic<bool> g_misuseDuringLaunch{false};
// Not atomic: one thread appends to it and is joined before the hook returns, and the test touches
// it only before and after the launch.
std::vector<MisuseResult> g_misuseResults;

}  // namespace

// Called by launch index 0 at the start of every subframe (see launch_test_programs.cpp).
extern "C" __attribute__((visibility("default"))) void qr7_test_subframe_hook(unsigned subframe) {
    g_lastSubframe = subframe;
    // The exchange clears the request, so the calls are made once. It is evaluated only at
    // subframe 1, when the launch is certainly under way; a launch of a single subframe would
    // leave the request pending.
    if (subframe == 1 && g_misuseDuringLaunch.exchange(false)) {
        // Calls from another thread that would free what this launch uses.
        std::thread misuser([] {
            for (const MisuseCase& c : kMisuses) {
                char error[16384] = "";
                const uint32_t status = c.call(g_tracer, error);
                g_misuseResults.push_back({status, error});
            }
        });
        // The subframe waits here for the calls, so each must be refused at once: one that waited
        // for the launch to end would deadlock.
        misuser.join();
    }
    if (subframe != g_breakAtSubframe)
        return;
    // Another host thread asks for the break while this subframe runs.
    std::thread breaker([] { EXPECT_EQ(1u, ApiBreakLaunch(g_tracer)); });
    // Joining makes sure the break has been requested before this subframe goes on, which fixes
    // the subframe at which the launch ends.
    breaker.join();
}

namespace {

class LaunchLoopTest : public testing::Test {
protected:
    void create(uint32_t width, uint32_t height, const std::string& raygen = "__raygen__count") {
        capturedStdout([&] { id = qr7test::createTracer({}, nullptr, width, height); });
        ASSERT_NE(0u, id);
        // The hook's threads use this id, so it has to be set before the first launch.
        g_tracer = id;
        const float eye[3] = {0, 0, 5}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        const uint32_t camera = ApiSetupCamera(id, ("qr7test_launch.cu::" + raygen).c_str(), eye, target, up, 35.0f,
                                               0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0, nullptr, 0);
        char error[16384];
        ASSERT_EQ(1u, ApiSetCurrentCamera(id, camera, error)) << error;
        ASSERT_EQ(1u, ApiSetMissProgram(id, "qr7test_launch.cu::__miss__none", error)) << error;
    }

    // For launches that run or find the limit reached: the text must stay empty. Tests that expect
    // a failure call ApiLaunch directly.
    uint32_t launch(uint32_t count, uint32_t limit) {
        char error[16384] = "";
        const uint32_t status = ApiLaunch(id, count, limit, error);
        EXPECT_STREQ("", error);
        return status;
    }

    // Returns a copy, four floats per pixel, so an image taken earlier can be compared with one
    // taken after further calls. If the call fails, the count stays 0 and the vector is empty.
    std::vector<float> rawImage() {
        void* pixels = nullptr;
        uint32_t bytes = 0;
        EXPECT_EQ(1u, ApiGetRawOutputBuffer(id, &pixels, &bytes, nullptr));
        const auto* values = static_cast<const float*>(pixels);
        return std::vector<float>(values, values + bytes / sizeof(float));
    }

    uint32_t id = 0;
};

TEST_F(LaunchLoopTest, StatusesAndAccumulationLimit) {
    create(16, 8);
    EXPECT_EQ(2u, launch(4, 0)) << "a limit of 0 is reached before anything runs";
    // With a limit of 10, the first two launches bring the count to 4 and 8 and return 0. The
    // third reaches the limit and returns 1; the fourth finds it already reached and returns 2.
    // Clearing starts the count again, so the same launch returns 0.
    EXPECT_EQ(0u, launch(4, 10));
    EXPECT_EQ(0u, launch(4, 10));
    EXPECT_EQ(1u, launch(4, 10));
    EXPECT_EQ(2u, launch(4, 10));
    EXPECT_EQ(1u, ApiClearAccumulation(id));
    EXPECT_EQ(0u, launch(4, 10));
    EXPECT_EQ(0x500u, ApiLaunch(id + 1, 4, 10, nullptr));
    EXPECT_EQ(0u, ApiBreakLaunch(id)) << "no launch runs";
    // An unknown id has its own value, distinct from 0 for a tracer that is not launching and 1
    // for a break that was accepted.
    EXPECT_EQ(0xFFFFFFFFu, ApiBreakLaunch(id + 1));
}

TEST_F(LaunchLoopTest, EveryPixelHoldsTheMeanOfItsSubframes) {
    create(37, 11);
    ASSERT_EQ(0u, launch(3, 100));
    const std::vector<float> image = rawImage();
    ASSERT_EQ(37u * 11 * 4, image.size());
    // The program adds 1 to red and 2 to green per subframe, so three subframes sum to 3 and 6 and
    // their means are 1 and 2. A pixel that missed one subframe would show 2/3 in red.
    for (size_t p = 0; p < 37 * 11; ++p) {
        ASSERT_FLOAT_EQ(1.0f, image[4 * p]) << p;
        ASSERT_FLOAT_EQ(2.0f, image[4 * p + 1]) << p;
    }
}

TEST_F(LaunchLoopTest, EveryPixelOnThreeDevices) {
    setenv("QUILLRAY_CPU_DEVICES", "3", 1);
    create(1000, 9);
    ASSERT_EQ(0u, launch(2, 100));
    const std::vector<float> image = rawImage();
    // Blue gains 3 per subframe: 6 / 2 = 3. All pixels are equal, so this finds pixels left out of
    // the gather but not pixels that changed places; the next test uses differing values for that.
    for (size_t p = 0; p < 1000 * 9; ++p)
        ASSERT_FLOAT_EQ(3.0f, image[4 * p + 2]) << p;
}

// Sums made elsewhere become the image of every device's pixels; a later launch blends its
// subframes into them as the next samples of the same accumulation.
TEST_F(LaunchLoopTest, ALoadedAccumulationIsTheImageAndLaterLaunchesGoOnFromIt) {
    setenv("QUILLRAY_CPU_DEVICES", "3", 1);
    create(37, 11);
    const size_t pixels = 37 * 11;
    std::vector<float> sums(4 * pixels);
    std::vector<uint64_t> ids(pixels);
    // The values differ from pixel to pixel, so a pixel gathered to the wrong place shows. They
    // are small whole numbers, whose quarters are exact in a float, which allows the exact
    // comparison below.
    for (size_t i = 0; i < sums.size(); ++i)
        sums[i] = static_cast<float>(i % 97);
    for (size_t p = 0; p < pixels; ++p)
        ids[p] = 1000 + p;
    char error[16384] = "";
    ASSERT_EQ(1u, ApiLoadAccumulation(id, sums.data(), 4, nullptr, nullptr, nullptr, ids.data(), pixels, error))
        << error;
    std::vector<float> image = rawImage();
    for (size_t i = 0; i < sums.size(); ++i)
        ASSERT_EQ(sums[i] * 0.25f, image[i]) << i;
    void* idPixels = nullptr;
    uint32_t idBytes = 0;
    ASSERT_EQ(1u, ApiGetIdBuffer(id, &idPixels, &idBytes, nullptr));
    ASSERT_EQ(pixels * sizeof(uint64_t), idBytes);
    EXPECT_EQ(ids, std::vector<uint64_t>(static_cast<uint64_t*>(idPixels), static_cast<uint64_t*>(idPixels) + pixels));

    ASSERT_EQ(1u, launch(4, 8)) << "the loaded samples count towards the limit";
    image = rawImage();
    // Each of the four new subframes adds 1 to red, and the divisor is 4 loaded samples plus 4 new
    // ones. Pixel 2 has a loaded red sum of 8, so it becomes (8 + 4) / 8 = 1.5.
    for (size_t p = 0; p < pixels; ++p)
        ASSERT_NEAR((sums[4 * p] + 4.0f) / 8.0f, image[4 * p], 1e-5f) << p;
}

TEST_F(LaunchLoopTest, SumsThatDoNotFitAreRefusedAndChangeNothing) {
    create(16, 8);
    ASSERT_EQ(0u, launch(2, 100));
    // Red is 1 here, while the sums below would make it 5, so an accepted load could not go
    // unnoticed.
    const std::vector<float> before = rawImage();
    const std::vector<float> sums(4 * 16 * 8, 5.0f);
    struct Case {
        const char* name;
        const float* colour;
        uint32_t samples;
        uint64_t pixels;
        const char* error;
    };
    // Each case is wrong in one respect only, so its text shows which check refused it.
    for (const Case& c : {Case{"TooFewPixels", sums.data(), 1, 16 * 8 - 1, "The sums hold 127 pixels; the image has 16 x 8."},
                          Case{"NoSamples", sums.data(), 0, 16 * 8, "The sums must cover at least one sample."},
                          Case{"NoColour", nullptr, 1, 16 * 8, "No colour sums given."}}) {
        char error[16384] = "";
        capturedStdout([&] {
            EXPECT_EQ(0u, ApiLoadAccumulation(id, c.colour, c.samples, nullptr, nullptr, nullptr, nullptr, c.pixels,
                                              error)) << c.name;
        });
        EXPECT_STREQ(c.error, error) << c.name;
    }
    EXPECT_EQ(before, rawImage());
    EXPECT_EQ(0u, ApiLoadAccumulation(id + 1, sums.data(), 1, nullptr, nullptr, nullptr, nullptr, 16 * 8, nullptr));
}

TEST_F(LaunchLoopTest, CallsThatFreeWhatALaunchUsesAreRefusedDuringIt) {
    create(16, 8);
    g_misuseResults.clear();
    g_misuseDuringLaunch = true;
    ASSERT_EQ(0u, launch(3, 100)) << "the launch runs on unharmed";
    // Checked before the loop, which uses the same index for both lists.
    ASSERT_EQ(std::size(kMisuses), g_misuseResults.size());
    for (size_t i = 0; i < g_misuseResults.size(); ++i) {
        EXPECT_EQ(kMisuses[i].failure, g_misuseResults[i].status) << kMisuses[i].name;
        EXPECT_NE(std::string::npos, g_misuseResults[i].error.find("refused: the instance is launching on another "
                                                                   "thread"))
            << kMisuses[i].name << ": " << g_misuseResults[i].error;
    }
    EXPECT_EQ(0u, launch(1, 100)) << "the instance is free again";
    EXPECT_EQ(1u, ApiDestroyPathTracer(id, nullptr));
}

// Stands outside the fixture because create() sets a miss program.
TEST(LaunchWithoutMissProgramTest, NamesWhatIsMissing) {
    uint32_t id = 0;
    capturedStdout([&] { id = qr7test::createTracer({}, nullptr, 16, 8); });
    const float eye[3] = {0, 0, 5}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    const uint32_t camera = ApiSetupCamera(id, "qr7test_launch.cu::__raygen__count", eye, target, up, 35.0f, 0.0f,
                                           0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0, nullptr, 0);
    char error[16384];
    ASSERT_EQ(1u, ApiSetCurrentCamera(id, camera, error)) << error;
    capturedStdout([&] { EXPECT_EQ(0x900u, ApiLaunch(id, 1, 10, error)); });
    EXPECT_STREQ("No miss program set: call ApiSetMissProgram.", error);
}

TEST_F(LaunchLoopTest, AFailedResizeKeepsThePreviousSizeRendering) {
    setenv("QUILLRAY_CPU_DEVICES", "8.6:64K", 1);
    // At 16 bytes a pixel, 16 x 8 takes 2048 bytes and 4000 x 4000 takes 256,000,000, against
    // 67,108,864 allowed.
    setenv("QUILLRAY_CPU_HOST_MEMORY", "64M", 1);  // 16 x 8 fits, 4000 x 4000 float pixels do not
    create(16, 8);
    ASSERT_EQ(0u, launch(1, 100));
    char error[16384];
    capturedStdout([&] { EXPECT_EQ(0u, ApiResize(id, 4000, 4000, error)); });
    EXPECT_STRNE("", error);
    ASSERT_EQ(0u, launch(2, 100));
    const std::vector<float> image = rawImage();
    ASSERT_EQ(16u * 8 * 4, image.size());
    // The mean is 1 whether the accumulation went on or began anew, so this checks the size and
    // the rendering, not the sample count.
    for (size_t p = 0; p < 16 * 8; ++p)
        ASSERT_FLOAT_EQ(1.0f, image[4 * p]) << p;
    ASSERT_EQ(1u, ApiResize(id, 32, 8, error)) << error;
    EXPECT_EQ(0u, launch(1, 100));
}

TEST_F(LaunchLoopTest, AFailedProgramGroupQuotesNoUnwrittenLog) {
    setenv("QUILLRAY_OPTIX_FAULTS", "optixProgramGroupCreate@0#1=7001", 1);
    create(16, 8);
    char error[16384];
    capturedStdout([&] { EXPECT_EQ(0x900u, ApiLaunch(id, 1, 10, error)); });
    const std::string text = error;
    const size_t log = text.find("\nLog:\n");
    ASSERT_NE(std::string::npos, log) << text;
    // The heading is 6 characters long, so what follows it is the log itself: here just the
    // closing newline.
    EXPECT_EQ("\n", text.substr(log + 6)) << "nothing after the log's heading";
}

TEST_F(LaunchLoopTest, BreakDuringSubframeTwoEndsAfterSubframeThree) {
    create(16, 8);
    g_breakAtSubframe = 2;
    // A broken launch still returns 0. Unbroken, it would have ended with subframe 7.
    ASSERT_EQ(0u, launch(8, 100));
    // Reset so that later launches pass subframe 2 without a break.
    g_breakAtSubframe = ~0u;
    EXPECT_EQ(3u, g_lastSubframe.load());
    // Four subframes were accumulated: a launch of 6 more reaches a limit of 10 exactly.
    EXPECT_EQ(1u, launch(6, 10));
}

struct ProgramFaultCase {
    const char* name;
    const char* raygen;
    const char* optixFaults;  // QUILLRAY_OPTIX_FAULTS, or null
    uint32_t subframes;
};

// Test listings show the case name, not the bytes of the case.
void PrintTo(const ProgramFaultCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds just the parameter; TestWithParam would bring in a second testing::Test
// base beside the fixture's.
class ProgramFaultTest : public LaunchLoopTest, public testing::WithParamInterface<ProgramFaultCase> {};

// optixLaunch accepts the launch, as on a GPU; the fault of its programs is the device's pending
// error, which the library's synchronize check reports (after the gather, or between subframes).
TEST_P(ProgramFaultTest, IsReportedByTheSynchronizeCheck) {
    const ProgramFaultCase& c = GetParam();
    if (c.optixFaults)
        setenv("QUILLRAY_OPTIX_FAULTS", c.optixFaults, 1);
    create(16, 8, c.raygen);
    char error[16384] = "";
    const std::string console = capturedStdout([&] { EXPECT_EQ(0x900u, ApiLaunch(id, c.subframes, 100, error)); });
    const std::string expected = std::string("CUDA error on synchronize with error '") +
                                 qr7cpu::cudaGetErrorString(qr7cpu::cudaErrorIllegalAddress) + "' (";
    const std::string text = error;
    // Only the start and the end of the text are fixed; what stands between the parentheses is not
    // compared.
    EXPECT_EQ(0u, text.find(expected)) << text;
    EXPECT_EQ(")\n", text.substr(text.size() - 2)) << text;
    EXPECT_EQ(text + "\n", console) << "the text is echoed";
}

// The four-subframe case meets its fault while subframes are still to come; the others have a
// single subframe. The last injects nothing: its program itself causes the fault.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramFaultTest,
    testing::Values(ProgramFaultCase{"Injected", "__raygen__count", "optixLaunch@0#1=700", 1},
                    ProgramFaultCase{"InjectedBeforeTheLastSubframe", "__raygen__count", "optixLaunch@0#2=700", 4},
                    ProgramFaultCase{"TraceOfADeadHandle", "__raygen__trace_nowhere", nullptr, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
