// What the denoiser's entry points refuse, with the result and the log line of each refusal; a
// refused invocation writes nothing.
#include "denoiser_support.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

#include <cstring>

namespace qr7test {
namespace {

// Calls the denoiser's entry points with one argument wrong at a time and compares the result code
// and a fragment of the log. The table-driven tests build a new Context for each row, so a message
// from one row cannot satisfy another. DenoiserRun supplies a denoiser with state and scratch that
// are already set up, and the tests then change sizes, addresses or layers from that valid start.
// Refused invocations must also leave the output image as it was.
constexpr unsigned kWidth = 64;
constexpr unsigned kHeight = 48;

// The three with flags choose between a valid pointer and null for the matching argument of
// optixDenoiserCreate.
struct CreateCase {
    const char* what;
    bool withContext;
    OptixDenoiserModelKind kind;
    OptixDenoiserOptions options;
    bool withOptions;
    bool withOutput;
    OptixResult expected;
    const char* logged;
};

// Only the two LDR rows with flags of 0 or 1 and all pointers present succeed. The guide flags are
// integers, so a 2 is refused and not taken as true.
TEST(DenoiserArguments, CreateTakesTheLdrModelAndGuidesOfZeroOrOne) {
    const CreateCase cases[] = {
        {"LDR, both guides", true, OPTIX_DENOISER_MODEL_KIND_LDR, {1, 1}, true, true, OPTIX_SUCCESS, ""},
        {"normal guide alone", true, OPTIX_DENOISER_MODEL_KIND_LDR, {0, 1}, true, true, OPTIX_SUCCESS, ""},
        {"HDR", true, OPTIX_DENOISER_MODEL_KIND_HDR, {1, 1}, true, true, OPTIX_ERROR_INVALID_VALUE,
         "optixDenoiserCreate: model kind 0x2323 is not available"},
        {"temporal", true, OPTIX_DENOISER_MODEL_KIND_TEMPORAL, {0, 0}, true, true, OPTIX_ERROR_INVALID_VALUE,
         "model kind 0x2325"},
        {"guide flag 2", true, OPTIX_DENOISER_MODEL_KIND_LDR, {2, 0}, true, true, OPTIX_ERROR_INVALID_VALUE,
         "guideAlbedo and guideNormal are 0 or 1"},
        {"no options", true, OPTIX_DENOISER_MODEL_KIND_LDR, {}, false, true, OPTIX_ERROR_INVALID_VALUE, ""},
        {"no output", true, OPTIX_DENOISER_MODEL_KIND_LDR, {}, true, false, OPTIX_ERROR_INVALID_VALUE, ""},
        {"no context", false, OPTIX_DENOISER_MODEL_KIND_LDR, {}, true, true, OPTIX_ERROR_INVALID_VALUE, ""},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Context context;
        OptixDenoiser denoiser = nullptr;
        EXPECT_EQ(optix().optixDenoiserCreate(c.withContext ? context.handle() : nullptr, c.kind,
                                              c.withOptions ? &c.options : nullptr, c.withOutput ? &denoiser : nullptr),
                  c.expected);
        // The handle starts as null and must be set exactly when creation succeeds, so a refused
        // call that still wrote a handle fails here.
        EXPECT_EQ(denoiser != nullptr, c.expected == OPTIX_SUCCESS);
        EXPECT_NE(context.log().find(c.logged), std::string::npos) << context.log();
        // Also runs after a refused creation, with a null handle; the result is not checked
        // because only creation is under test.
        optix().optixDenoiserDestroy(denoiser);
    }
}

TEST(DenoiserArguments, SizesAreNonZeroAndGrowWithTheImageAndTheGuides) {
    const Context context;
    // Builds a temporary denoiser for each call. The sizes are returned by value, so they remain
    // valid after it is gone.
    const auto sizes = [&](Guides guides, unsigned width, unsigned height) {
        return DenoiserRun(context, guides, width, height).sizes();
    };
    const OptixDenoiserSizes small = sizes({true, true}, 64, 48);
    EXPECT_GT(small.stateSizeInBytes, 0u);
    // 64 x 48 pixels of 16 bytes are 49152 bytes, so the scratch must hold more than one float4
    // image of that size.
    EXPECT_GT(small.withoutOverlapScratchSizeInBytes, 64u * 48 * 16);
    // A tile with overlap also covers a border of neighbouring pixels, so it needs more scratch
    // than the same tile without.
    EXPECT_GT(small.withOverlapScratchSizeInBytes, small.withoutOverlapScratchSizeInBytes);
    EXPECT_GT(small.overlapWindowSizeInPixels, 0u);
    EXPECT_GT(small.computeIntensitySizeInBytes, 0u);
    EXPECT_EQ(small.computeAverageColorSizeInBytes, 0u);  // no AOV model
    EXPECT_EQ(small.internalGuideLayerPixelSizeInBytes, 0u);  // no temporal model
    // Doubling the width must raise the scratch size. The next two checks remove one guide at a
    // time, and each removal must lower it: two guides need more than one, and one more than none.
    EXPECT_GT(sizes({true, true}, 128, 48).withoutOverlapScratchSizeInBytes, small.withoutOverlapScratchSizeInBytes);
    EXPECT_LT(sizes({true, false}, 64, 48).withoutOverlapScratchSizeInBytes, small.withoutOverlapScratchSizeInBytes);
    EXPECT_LT(sizes({false, false}, 64, 48).withoutOverlapScratchSizeInBytes,
              sizes({true, false}, 64, 48).withoutOverlapScratchSizeInBytes);
}

// The same live denoiser serves all three calls, so the output pointer or the width is the only
// thing wrong in each.
TEST(DenoiserArguments, ComputeMemoryResourcesChecksTheSize) {
    const Context context;
    const DenoiserRun run(context, {}, kWidth, kHeight);
    OptixDenoiserSizes sizes{};
    EXPECT_EQ(optix().optixDenoiserComputeMemoryResources(run.handle(), kWidth, kHeight, nullptr),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixDenoiserComputeMemoryResources(run.handle(), 0, kHeight, &sizes), OPTIX_ERROR_INVALID_VALUE);
    // The height stays at 48, so the width alone puts this size out of range. The log line is
    // checked for this call only.
    EXPECT_EQ(optix().optixDenoiserComputeMemoryResources(run.handle(), 40000, kHeight, &sizes),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_NE(context.log().find("optixDenoiserComputeMemoryResources: a size of 40000 x 48 pixels is outside"),
              std::string::npos)
        << context.log();
}

// Host memory, which no denoiser may take for device memory.
unsigned char g_hostMemory[1 << 20];

// Each row changes one argument of an otherwise valid setup. The offsets are signed, so -1 makes a
// buffer one byte too small.
struct SetupCase {
    const char* what;
    unsigned width;
    bool withState;
    long stateBytesOff;  // added to the reported size
    bool stateOnHost;
    long scratchBytesOff;
    bool scratchOnHost;
    const char* logged;
};

// All rows expect the same result code, so only the log fragment shows that the intended check
// refused the call.
TEST(DenoiserArguments, SetupChecksTheSizeAndTheMemory) {
    const SetupCase cases[] = {
        {"width 0", 0, true, 0, false, 0, false, "optixDenoiserSetup: a size of 0 x 48 pixels"},
        {"no state", kWidth, false, 0, false, 0, false, "the state memory is missing"},
        {"small state", kWidth, true, -1, false, 0, false, "the state memory (63 bytes) is smaller than"},
        {"state on the host", kWidth, true, 0, true, 0, false, "the state memory (64 bytes at 0x"},
        {"small scratch", kWidth, true, 0, false, -1, false, "the scratch memory ("},
        {"scratch on the host", kWidth, true, 0, false, 0, true, "does not lie in device memory"},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Context context;
        const DenoiserRun run(context, {true, true}, kWidth, kHeight);
        // The offset is converted to the unsigned type and the sum wraps around: 64 plus -1 gives
        // 63, the number that the small state row looks for in the log.
        const size_t stateBytes = run.sizes().stateSizeInBytes + c.stateBytesOff;
        const size_t scratchBytes = run.sizes().withoutOverlapScratchSizeInBytes + c.scratchBytesOff;
        // The host rows claim the full reported size, so the array must be at least that large for
        // the claimed range to stay inside it.
        ASSERT_LE(scratchBytes, sizeof(g_hostMemory));
        const CUdeviceptr host = reinterpret_cast<CUdeviceptr>(g_hostMemory);
        // A missing state takes precedence over a host state. Otherwise the denoiser's own device
        // memory is used.
        const CUdeviceptr state = !c.withState ? 0 : c.stateOnHost ? host : run.state();
        EXPECT_EQ(optix().optixDenoiserSetup(run.handle(), nullptr, c.width, kHeight, state, stateBytes,
                                             c.scratchOnHost ? host : run.scratch(), scratchBytes),
                  OPTIX_ERROR_INVALID_VALUE);
        EXPECT_NE(context.log().find(c.logged), std::string::npos) << context.log();
    }
}

// A valid invocation of a denoiser with both guides, which each case spoils in one way.
struct Invocation {
    OptixDenoiserParams params{};
    // A spoiler clears this to have a null pointer passed in place of params.
    bool withParams = true;
    unsigned layers = 1;
    OptixDenoiserLayer layer{};
    OptixDenoiserGuideLayer guides{};
    // This and the next three fields have no default, so whoever builds an Invocation must fill
    // them from a DenoiserRun.
    CUdeviceptr state;
    size_t stateBytes;
    CUdeviceptr scratch;
    size_t scratchBytes;
    // Only the horizontal offset can vary; the test passes 0 for the vertical one.
    unsigned offsetX = 0;
};

struct InvokeCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They reach
    // only the Invocation and names of static storage such as g_hostMemory.
    void (*spoil)(Invocation&);
    OptixResult expected;
    const char* logged;
};

TEST(DenoiserArguments, InvokeChecksEveryArgumentAndWritesNothingWhenItRefuses) {
    // The pointer changes are chosen to hit one check each. Adding 2 to the input address breaks
    // the alignment of its floats, while adding 16 moves it by a whole float4, so it stays aligned
    // but its last pixel ends beyond the buffer. An offset of 1 makes the output end at column 65
    // of a 64-pixel input. The last row uses the scratch as state: it is device memory and large
    // enough, but holds no setup, so the call gets as far as the setup check.
    const InvokeCase cases[] = {
        {"no parameters", [](Invocation& i) { i.withParams = false; }, OPTIX_ERROR_INVALID_VALUE,
         "optixDenoiserInvoke: the parameters, guide layer or layers are missing"},
        {"two layers", [](Invocation& i) { i.layers = 2; }, OPTIX_ERROR_INVALID_VALUE, "one layer, not 2"},
        {"alpha denoised", [](Invocation& i) { i.params.denoiseAlpha = OPTIX_DENOISER_ALPHA_MODE_FULL_DENOISE_PASS; },
         OPTIX_ERROR_NOT_SUPPORTED, "alpha mode 2 is not supported"},
        {"no state", [](Invocation& i) { i.state = 0; }, OPTIX_ERROR_INVALID_VALUE, "the state memory is missing"},
        {"small state", [](Invocation& i) { --i.stateBytes; }, OPTIX_ERROR_INVALID_VALUE,
         "is smaller than the 64 bytes"},
        {"state on the host", [](Invocation& i) { i.state = reinterpret_cast<CUdeviceptr>(g_hostMemory); },
         OPTIX_ERROR_INVALID_VALUE, "the state memory (64 bytes at 0x"},
        {"small scratch", [](Invocation& i) { --i.scratchBytes; }, OPTIX_ERROR_INVALID_VALUE, "the scratch memory ("},
        {"half input", [](Invocation& i) { i.layer.input.format = OPTIX_PIXEL_FORMAT_HALF4; },
         OPTIX_ERROR_NOT_SUPPORTED, "the input has pixel format 0x2202"},
        {"input without data", [](Invocation& i) { i.layer.input.data = 0; }, OPTIX_ERROR_INVALID_VALUE,
         "the input is empty"},
        {"short rows", [](Invocation& i) { i.layer.input.rowStrideInBytes -= 16; }, OPTIX_ERROR_INVALID_VALUE,
         "the input has strides too small"},
        {"misaligned input", [](Invocation& i) { i.layer.input.data += 2; }, OPTIX_ERROR_INVALID_VALUE,
         "the input is not aligned"},
        {"input beyond its memory", [](Invocation& i) { i.layer.input.data += 16; }, OPTIX_ERROR_INVALID_VALUE,
         "the input does not lie in device memory"},
        {"output on the host", [](Invocation& i) { i.layer.output.data = reinterpret_cast<CUdeviceptr>(g_hostMemory); },
         OPTIX_ERROR_INVALID_VALUE, "the output does not lie in device memory"},
        {"output beyond the input", [](Invocation& i) { i.offsetX = 1; }, OPTIX_ERROR_INVALID_VALUE,
         "the output (64 x 48 pixels at offset 1, 0) reaches beyond the input (64 x 48)"},
        {"no albedo", [](Invocation& i) { i.guides.albedo = {}; }, OPTIX_ERROR_INVALID_VALUE,
         "the albedo guide is empty"},
        {"small normal guide", [](Invocation& i) { --i.guides.normal.height; }, OPTIX_ERROR_INVALID_VALUE,
         "the normal guide is 64 x 47 pixels, the input 64 x 48"},
        {"never set up", [](Invocation& i) { i.state = i.scratch; }, OPTIX_ERROR_DENOISER_NOT_INITIALIZED,
         "the state memory holds no setup of this denoiser"},
    };
    // Fills the output with -7 beforehand, so that a write of any other value shows up in the
    // comparison after the call.
    const std::vector<float4> sentinel(kWidth * kHeight, float4{-7.0f, -7.0f, -7.0f, -7.0f});
    for (const InvokeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Context context;
        const DenoiserRun run(context, {true, true}, kWidth, kHeight);
        // One guide image serves as both albedo and normal, since the rows test the description of
        // the guides and not their content.
        const DeviceImage input(kWidth, kHeight, std::vector<float4>(kWidth * kHeight, float4{0.5f, 0.5f, 0.5f, 1})),
            output(kWidth, kHeight, sentinel), guide(kWidth, kHeight, std::vector<float4>(kWidth * kHeight));
        // Designated initializers must follow the order of the fields; those left out keep their
        // defaults.
        Invocation invocation{.state = run.state(),
                              .stateBytes = run.sizes().stateSizeInBytes,
                              .scratch = run.scratch(),
                              .scratchBytes = run.sizes().withoutOverlapScratchSizeInBytes};
        invocation.layer.input = input.image();
        invocation.layer.output = output.image();
        invocation.guides.albedo = guide.image();
        invocation.guides.normal = guide.image();
        // Runs after every field has its valid value, since an assignment made later could undo
        // the change.
        c.spoil(invocation);
        // Must be worked out after the spoiler has run, because the spoiler decides whether the
        // parameters are passed.
        const OptixDenoiserParams* params = invocation.withParams ? &invocation.params : nullptr;
        EXPECT_EQ(optix().optixDenoiserInvoke(run.handle(), nullptr, params, invocation.state, invocation.stateBytes,
                                              &invocation.guides, &invocation.layer, invocation.layers,
                                              invocation.offsetX, 0, invocation.scratch, invocation.scratchBytes),
                  c.expected);
        EXPECT_NE(context.log().find(c.logged), std::string::npos) << context.log();
        // Compares all 49152 bytes, so even a single changed pixel counts as a write.
        EXPECT_EQ(std::memcmp(output.download().data(), sentinel.data(), sentinel.size() * sizeof(float4)), 0);
    }
}

TEST(DenoiserArguments, InvokeNeedsASetupOfTheSameDenoiserForAtLeastTheInputSize) {
    const Context context;
    const DenoiserRun run(context, {}, kWidth, kHeight), other(context, {}, kWidth, kHeight);
    // Set up for one row less than the input has, 47 instead of 48.
    const DenoiserRun smaller(context, {}, kWidth, kHeight - 1);
    const DeviceImage input(kWidth, kHeight, std::vector<float4>(kWidth * kHeight)), output(kWidth, kHeight);
    OptixDenoiserParams params{};
    OptixDenoiserGuideLayer guides{};
    OptixDenoiserLayer layer{};
    layer.input = input.image();
    layer.output = output.image();
    // Takes the state address apart from the run that supplies the sizes and the scratch, so a
    // call can swap the state alone.
    const auto invokeWithState = [&](const DenoiserRun& denoiser, CUdeviceptr state, const DenoiserRun& memory) {
        return optix().optixDenoiserInvoke(denoiser.handle(), nullptr, &params, state, memory.sizes().stateSizeInBytes,
                                           &guides, &layer, 1, 0, 0, memory.scratch(),
                                           memory.sizes().withoutOverlapScratchSizeInBytes);
    };
    // The valid call comes first: it shows that the layer and the memory are fine, so the refusals
    // below come from what they change.
    EXPECT_EQ(invokeWithState(run, run.state(), run), OPTIX_SUCCESS);
    // This state has the right size and holds a setup, but one made by another denoiser of the
    // same options.
    EXPECT_EQ(invokeWithState(run, other.state(), run), OPTIX_ERROR_DENOISER_NOT_INITIALIZED);
    // Borrows the scratch of the larger run, so that a scratch too small for 48 rows cannot be the
    // reason for the refusal.
    EXPECT_EQ(invokeWithState(smaller, smaller.state(), run), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_NE(context.log().find("the input (64 x 48 pixels) is larger than the size set up (64 x 47)"),
              std::string::npos)
        << context.log();
}

}  // namespace
}  // namespace qr7test
