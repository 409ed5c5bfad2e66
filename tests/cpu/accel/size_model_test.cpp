// The size model: the inequalities the library's build fallbacks rely on, growth with the
// primitive count, compaction that pays off, and what optixAccelComputeMemoryUsage reports.
#include "accel_support.h"

#include "accel/size_model.h"

#include <gtest/gtest.h>

namespace qr7test {
namespace {

// Checks the size model by comparing its results with each other, so that apart from a zero update
// size no test pins a byte figure. Most tests go through sizesOf, which models a build with a
// single input, over a grid of primitive classes and counts. The ComputeMemoryUsage tests then
// call the OptiX entry point with a context and compare what it reports with the same model, or
// check the error it returns.
constexpr PrimitiveClass kClasses[] = {PrimitiveClass::Triangles,   PrimitiveClass::LinearCurves,
                                       PrimitiveClass::QuadraticCurves, PrimitiveClass::CubicCurves,
                                       PrimitiveClass::CustomPrimitives, PrimitiveClass::Instances};
// Must stay in ascending order, because the growth test compares each count with the one before
// it. The 0 brings in the empty input.
constexpr uint64_t kCounts[] = {0, 1, 7, 1000, 1000000};

constexpr unsigned kFastTrace = OPTIX_BUILD_FLAG_PREFER_FAST_TRACE;
constexpr unsigned kFastTraceCompacting = OPTIX_BUILD_FLAG_PREFER_FAST_TRACE | OPTIX_BUILD_FLAG_ALLOW_COMPACTION;

AccelSizes sizesOf(PrimitiveClass primitiveClass, uint64_t count, unsigned flags) {
    const BuildShape shape{primitiveClass, count};
    return modelAccelSizes({&shape, 1}, flags);
}

TEST(SizeModel, FastTraceAloneNeedsLessTempAndNoMoreOutputThanWithCompaction) {
    for (const PrimitiveClass primitiveClass : kClasses)
        for (const uint64_t count : kCounts) {
            const AccelSizes alone = sizesOf(primitiveClass, count, kFastTrace);
            const AccelSizes compacting = sizesOf(primitiveClass, count, kFastTraceCompacting);
            // Strict even for a count of 0, so allowing compaction has to cost temp memory for an
            // empty input too. The output size may be equal.
            EXPECT_LT(alone.temp, compacting.temp) << int(primitiveClass) << " x " << count;
            EXPECT_LE(alone.output, compacting.output) << int(primitiveClass) << " x " << count;
        }
}

TEST(SizeModel, SizesGrowWithThePrimitiveCountAndStayAligned) {
    for (const PrimitiveClass primitiveClass : kClasses)
        for (size_t i = 1; i < std::size(kCounts); ++i) {
            const AccelSizes smaller = sizesOf(primitiveClass, kCounts[i - 1], kFastTraceCompacting);
            const AccelSizes larger = sizesOf(primitiveClass, kCounts[i], kFastTraceCompacting);
            // Strict from 0 to 1 and from 1 to 7 as well, so rounding up to the alignment must not
            // swallow the growth of a few primitives.
            EXPECT_LT(smaller.output, larger.output);
            EXPECT_LT(smaller.temp, larger.temp);
            // The compacted size may stay level between two counts, but must not fall.
            EXPECT_LE(smaller.compacted, larger.compacted);
            EXPECT_EQ(larger.output % kAccelBufferAlignment, 0u);
            EXPECT_EQ(larger.temp % kAccelBufferAlignment, 0u);
            EXPECT_EQ(larger.compacted % kAccelBufferAlignment, 0u);
        }
}

TEST(SizeModel, CompactionShrinksLargeStructuresAndNeverGrowsAny) {
    for (const PrimitiveClass primitiveClass : kClasses) {
        for (const uint64_t count : kCounts)
            EXPECT_LE(sizesOf(primitiveClass, count, kFastTraceCompacting).compacted,
                      sizesOf(primitiveClass, count, kFastTraceCompacting).output);
        // Small structures may compact to their full output size; at 1000 primitives every class
        // has to save something.
        const AccelSizes large = sizesOf(primitiveClass, 1000, kFastTraceCompacting);
        EXPECT_LT(large.compacted, large.output);
    }
}

TEST(SizeModel, InputsAddUp) {
    // Exact equality means that splitting 1000 triangles into 500 and 500 costs nothing: a fixed
    // overhead or a rounding step charged per input would break it.
    const BuildShape two[] = {{PrimitiveClass::Triangles, 500}, {PrimitiveClass::Triangles, 500}};
    const AccelSizes split = modelAccelSizes(two, kFastTraceCompacting);
    const AccelSizes whole = sizesOf(PrimitiveClass::Triangles, 1000, kFastTraceCompacting);
    EXPECT_EQ(split.output, whole.output);
    EXPECT_EQ(split.temp, whole.temp);
}

TEST(SizeModel, UpdateTempOnlyWhenUpdatesAreAllowed) {
    EXPECT_EQ(sizesOf(PrimitiveClass::Triangles, 100, kFastTrace).tempUpdate, 0u);
    EXPECT_GT(sizesOf(PrimitiveClass::Triangles, 100, kFastTrace | OPTIX_BUILD_FLAG_ALLOW_UPDATE).tempUpdate, 0u);
}

TEST(ComputeMemoryUsage, ReportsTheModelForTheInput) {
    Context context;
    CustomInput custom(std::vector<OptixAabb>(1000, OptixAabb{0, 0, 0, 1, 1, 1}));
    const OptixAccelBuildOptions options{kFastTraceCompacting, OPTIX_BUILD_OPERATION_BUILD, {}};
    OptixAccelBufferSizes sizes{};
    ASSERT_EQ(optix().optixAccelComputeMemoryUsage(context.handle(), &options, &custom.input, 1, &sizes),
              OPTIX_SUCCESS);
    // The model gets the number of boxes and the flags, not their bounds, so 1000 identical boxes
    // serve as well as distinct ones.
    const AccelSizes model = sizesOf(PrimitiveClass::CustomPrimitives, 1000, kFastTraceCompacting);
    EXPECT_EQ(sizes.outputSizeInBytes, model.output);
    EXPECT_EQ(sizes.tempSizeInBytes, model.temp);
    // Zero because the options lack OPTIX_BUILD_FLAG_ALLOW_UPDATE.
    EXPECT_EQ(sizes.tempUpdateSizeInBytes, 0u);
}

TEST(ComputeMemoryUsage, RefusesWhatABuildWouldRefuseWithALogLine) {
    Context context;
    // Two points, two radii and one segment index are consistent with each other, which leaves the
    // type of 0 as the reason for the refusal, as the log text confirms.
    CurveInput curves(OptixPrimitiveType(0), {{0, 0, 0}, {1, 0, 0}}, {0.1f, 0.1f}, {0});
    const OptixAccelBuildOptions options{kFastTraceCompacting, OPTIX_BUILD_OPERATION_BUILD, {}};
    OptixAccelBufferSizes sizes{};
    EXPECT_EQ(optix().optixAccelComputeMemoryUsage(context.handle(), &options, &curves.input, 1, &sizes),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_NE(context.log().find("curve type 0x0"), std::string::npos) << context.log();

    EXPECT_EQ(optix().optixAccelComputeMemoryUsage(context.handle(), &options, nullptr, 1, &sizes),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixAccelComputeMemoryUsage(context.handle(), &options, &curves.input, 1, nullptr),
              OPTIX_ERROR_INVALID_VALUE);
    // The input is still the refused curve, so this code comes back only if the context is checked
    // first.
    EXPECT_EQ(optix().optixAccelComputeMemoryUsage(nullptr, &options, &curves.input, 1, &sizes),
              OPTIX_ERROR_INVALID_DEVICE_CONTEXT);
}

}  // namespace
}  // namespace qr7test
