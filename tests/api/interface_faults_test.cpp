// Hostile input at the C interface: texts that must fit the caller's buffer, image sizes, and
// creation from several threads at once.
#include "api_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using qr7test::capturedStdout;
using qr7test::createTracer;

// Feeds the interface input it has to refuse and checks both the refusal and its message. Table
// tests cover overlong program names, zero image sizes and variables that are not finite; single
// tests cover the architecture name, the camera blend and creation from eight threads. Where a
// call takes an error buffer the message is read from there, otherwise from the captured standard
// output with its "err: " prefix. Several tests also check that the state from before the refused
// call is kept.
constexpr const char* kDummy = "dummy7_chit.cu::__closesthit__dummy";
constexpr size_t kGuard = 4096;

// A buffer of exactly the documented capacity, followed by guard bytes the library must not touch.
struct GuardedText {
    // Filled with 'G' throughout, so a write past the capacity shows up unless it happens to write
    // a 'G'.
    std::vector<char> bytes = std::vector<char>(QR7_ERROR_TEXT_CAPACITY + kGuard, 'G');
    char* data() { return bytes.data(); }
    // Bounded by the capacity: a text without a terminator comes out exactly that long and then
    // fails the length check of the test, instead of running on into the guard.
    std::string text() const { return std::string(bytes.data(), strnlen(bytes.data(), QR7_ERROR_TEXT_CAPACITY)); }
    bool guardIntact() const {
        for (size_t i = QR7_ERROR_TEXT_CAPACITY; i < bytes.size(); ++i)
            if (bytes[i] != 'G')
                return false;
        return true;
    }
};

// Detects a text cut in the middle of a character: the lead byte gives the length, and that many
// bytes must follow, each continuation byte of the form 10xxxxxx.
bool isValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The euro sign is E2 82 AC: E2 >> 4 is 14, so three bytes. A stray continuation byte such
        // as 82 matches no pattern and gives 0, which is refused.
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

struct LongNameCase {
    const char* name;
    std::string unit;  // repeated into a 20 000-byte file name
    // A plain function pointer, so the lambdas in the table cannot capture; what they need comes
    // in as arguments.
    uint32_t (*call)(uint32_t id, const std::string& program, char* error);
    // The return value that means failure differs: 0 for the calls that return a handle or a
    // success flag, 1 for ApiCompileToPtx.
    uint32_t failure;
};

void PrintTo(const LongNameCase& c, std::ostream* out) { *out << c.name; }

class LongNameTest : public testing::TestWithParam<LongNameCase> {};

TEST_P(LongNameTest, TextFitsTheBufferAndQuotesTheNameShortened) {
    const LongNameCase& c = GetParam();
    uint32_t id = 0;
    capturedStdout([&] { id = createTracer(); });
    ASSERT_NE(0u, id);
    std::string file;
    // Only whole units are appended, so the input itself is valid UTF-8. Units of three bytes end
    // at 20 001 bytes, and a broken character in the message can only come from the shortening.
    while (file.size() < 20000)
        file += c.unit;
    GuardedText error;
    capturedStdout([&] { EXPECT_EQ(c.failure, c.call(id, file + "::entry", error.data())); });
    EXPECT_TRUE(error.guardIntact());
    const std::string text = error.text();
    EXPECT_LT(text.size(), size_t(QR7_ERROR_TEXT_CAPACITY));
    EXPECT_NE(std::string::npos, text.find("Need .ir, .ptx or .cu source file (")) << text.substr(0, 200);
    // The ellipsis directly before the closing bracket shows that the end of the name was dropped
    // and the sentence around it was kept.
    EXPECT_NE(std::string::npos, text.find("\u2026)")) << "the name is cut with an ellipsis";
    EXPECT_LT(text.size(), 1024u);
    EXPECT_TRUE(isValidUtf8(text));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongNameTest,
    testing::Values(
        LongNameCase{"MaterialProgram", "m",
                     [](uint32_t id, const std::string& program, char* error) {
                         // Only the first program has the long name; the second is the dummy, so
                         // the message must be about the first.
                         return ApiSetupMaterial(id, program.c_str(), kDummy, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                                 nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                                 nullptr, 0, nullptr, 0, 0, error);
                     },
                     0u},
        LongNameCase{"MissProgramOfThreeByteCharacters", "\u20ac",
                     [](uint32_t id, const std::string& program, char* error) {
                         return ApiSetMissProgram(id, program.c_str(), error);
                     },
                     0u},
        LongNameCase{"ProgramFileOfTwoByteCharacters", "x\u00e9",
                     [](uint32_t, const std::string& program, char* error) {
                         // This call takes a file without an entry point, so the "::entry" added
                         // by the test is removed again.
                         const std::string file = program.substr(0, program.find("::"));
                         return static_cast<uint32_t>(ApiCompileToPtx(file.c_str(), error));
                     },
                     1u}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchitectureNameTest, TooLongANameIsIgnored) {
    // As many characters as the buffer has bytes, which leaves no room for the terminator.
    const std::string name(QR7_ARCHITECTURE_NAME_CAPACITY, 'a');
    ApiSetupGpuArchitecture(name.c_str());
    std::vector<char> out(QR7_ARCHITECTURE_NAME_CAPACITY + kGuard, 'G');
    ApiGpuArchitectureCfg(out.data());
    // Still "auto" because the long name was ignored; this relies on no earlier call in the
    // process having set another name.
    EXPECT_STREQ("auto", out.data());
    ApiSetupGpuArchitecture(name.substr(1).c_str());
    ApiGpuArchitectureCfg(out.data());
    EXPECT_EQ(name.substr(1), out.data()) << "the longest name that fits";
    // The longest name and its terminator fill the capacity exactly, so the next byte must still
    // be the guard.
    EXPECT_EQ('G', out[QR7_ARCHITECTURE_NAME_CAPACITY]);
}

struct SizeCase {
    uint32_t width, height;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.width << "x" << c.height; }

class ZeroSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(ZeroSizeTest, CreationAndResizeRefuseIt) {
    const SizeCase& c = GetParam();
    const std::string expected =
        "Image size " + std::to_string(c.width) + " x " + std::to_string(c.height) +
        " not supported: width and height must be at least 1.";
    std::string error;
    std::string console = capturedStdout([&] { EXPECT_EQ(0u, createTracer({}, &error, c.width, c.height)); });
    EXPECT_EQ(expected, error);
    uint32_t id = 0;
    // A valid tracer of 16 x 8 is needed next, as the resize must fail on an instance that exists.
    capturedStdout([&] { id = createTracer({}, &error, 16, 8); });
    ASSERT_NE(0u, id) << error;
    char text[QR7_ERROR_TEXT_CAPACITY];
    capturedStdout([&] { EXPECT_EQ(0u, ApiResize(id, c.width, c.height, text)); });
    EXPECT_EQ(expected, text);
    void* pixels = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(1u, ApiGetRawOutputBuffer(id, &pixels, &bytes, nullptr));
    // 16 x 8 pixels of 16 bytes each, 2048 bytes: the refused resize left the output buffer at its
    // old size.
    EXPECT_EQ(16u * 8 * 16, bytes) << "the previous size stays";
}

INSTANTIATE_TEST_SUITE_P(Table, ZeroSizeTest,
                         testing::Values(SizeCase{0, 0}, SizeCase{1, 0}, SizeCase{0, 1}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

struct NonFiniteCase {
    const char* name;
    const char* variable;
    // Selects the list the variable is passed in: float3 when true, float when false. The other
    // list is null with a count of 0.
    bool triple;
    float value;
};

void PrintTo(const NonFiniteCase& c, std::ostream* out) { *out << c.name; }

class NonFiniteVariableTest : public testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteVariableTest, CreationAndUpdateRefuseIt) {
    const NonFiniteCase& c = GetParam();
    const char* names[] = {c.variable};
    // Three copies serve both kinds: a float reads the first, a float3 reads all of them.
    const float values[] = {c.value, c.value, c.value};
    const char* const* floatNames = c.triple ? nullptr : names;
    const char* const* float3Names = c.triple ? names : nullptr;
    const uint64_t floatCount = c.triple ? 0 : 1, float3Count = c.triple ? 1 : 0;
    const std::string expected = std::string("Scene variable \"") + c.variable + "\" is not finite.";
    char error[QR7_ERROR_TEXT_CAPACITY];
    capturedStdout([&] {
        EXPECT_EQ(0u, ApiCreatePathTracer(16, 8, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                          floatNames, values, floatCount, nullptr, nullptr, 0, float3Names, values,
                                          float3Count, nullptr, 0, 0, error));
    });
    EXPECT_EQ(expected, error);
    uint32_t id = 0;
    capturedStdout([&] { id = createTracer(); });
    const std::string console = capturedStdout([&] {
        EXPECT_EQ(0u, ApiUpdateVariables(id, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, floatNames,
                                         values, floatCount, nullptr, nullptr, 0, float3Names, values, float3Count));
    });
    // The update has no error parameter, so its message is expected on the console.
    EXPECT_EQ("err: " + expected + "\n", console);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NonFiniteVariableTest,
    testing::Values(NonFiniteCase{"GammaNaN", "tonemap_gamma", false, NAN},
                    NonFiniteCase{"ExposureInfinite", "tonemap_exposure", false, INFINITY},
                    NonFiniteCase{"EpsilonNegativeInfinite", "scene_epsilon", false, -INFINITY},
                    NonFiniteCase{"BadColorNaN", "bad_color", true, NAN},
                    NonFiniteCase{"LevelsInfinite", "levels_high_range", true, INFINITY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NonFiniteCameraTest, ABlendThatIsNotFiniteIsRefused) {
    uint32_t id = 0;
    capturedStdout([&] { id = createTracer(); });
    const float eye[3] = {0, 0, 5};
    const std::string console = capturedStdout([&] {
        EXPECT_EQ(0u, ApiSetupCamera(id, "c.cu::__raygen__c", eye, nullptr, nullptr, 35.0f, 0.0f, 0.0f, 1.0f, 0.0f,
                                     0.0f, NAN, 0, nullptr, 0));
    });
    EXPECT_EQ("err: Camera blend is not finite.\n", console);
    // Here the NaN is in the field of view and the blend is valid; such a camera is accepted and
    // gets a nonzero handle.
    EXPECT_NE(0u, ApiSetupCamera(id, "c.cu::__raygen__c", eye, nullptr, nullptr, NAN, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                                 1.0f, 0, nullptr, 0))
        << "a broken view is drawn in the bad colour";
}

// A thread may fail to create its tracer, but then it must say why, and at least one thread has to
// succeed.
TEST(ConcurrentCreationTest, EveryFailureCarriesAText) {
    constexpr int kThreads = 8;
    // Sized before the threads start: each thread writes only its own element, and the elements
    // are read after the join.
    std::vector<uint32_t> ids(kThreads);
    std::vector<std::string> errors(kThreads);
    capturedStdout([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] { ids[t] = createTracer({}, &errors[t], 16, 8); });
        for (std::thread& thread : threads)
            thread.join();
    });
    int created = 0;
    for (int t = 0; t < kThreads; ++t) {
        if (ids[t] == 0) {
            EXPECT_NE("", errors[t]) << "thread " << t;
            continue;
        }
        ++created;
        EXPECT_EQ(1u, ApiDestroyPathTracer(ids[t], nullptr));
    }
    EXPECT_GE(created, 1);
}

}  // namespace
