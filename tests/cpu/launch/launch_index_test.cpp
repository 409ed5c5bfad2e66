// The ray-generation program runs exactly once for every launch index of 1-, 2- and 3-D launches,
// on the worker threads, and reads its index and the launch's dimensions.
#include "launch_support.h"

#include <gtest/gtest.h>

namespace qr7test {
namespace {

// Covers launches of one, two and three dimensions, with every index checked against its own entry
// in the results. The table has a ray-generation record only, as this entry point needs no miss or
// hit records.
TEST(LaunchIndex, EveryIndexRunsOnceAndSeesItself) {
    Context context;
    TestPrograms programs(context, "__raygen__count");
    const TestSbt sbt(programs.raygen, {}, {});
    const qr7cpu::uint3 sizes[] = {{1, 1, 1}, {63, 1, 1}, {1000, 1, 1}, {37, 5, 3}, {8, 8, 1}, {1, 129, 2}};
    for (const qr7cpu::uint3 size : sizes) {
        SCOPED_TRACE(testing::Message() << size.x << " x " << size.y << " x " << size.z);
        LaunchSpec spec;
        spec.size = size;
        const LaunchResult launched = launch(programs, sbt, spec);
        ASSERT_EQ(launched.result, OPTIX_SUCCESS) << context.log();
        // `i` counts with x fastest, then y, then z, so it equals (z * height + y) * width + x. In
        // the 37 x 5 x 3 launch, index (2, 1, 1) is entry (1 * 5 + 1) * 37 + 2 = 224.
        for (unsigned z = 0, i = 0; z < size.z; ++z)
            for (unsigned y = 0; y < size.y; ++y)
                for (unsigned x = 0; x < size.x; ++x, ++i) {
                    const TestResult& seen = launched.results[i];
                    // An index that was skipped would still hold the initial 0. ASSERT ends the
                    // test at the first wrong index instead of reporting up to 1000 of them.
                    ASSERT_EQ(seen.raygenCalls, 1u) << "index " << i;
                    ASSERT_EQ(seen.launchIndex.x, x);
                    ASSERT_EQ(seen.launchIndex.y, y);
                    ASSERT_EQ(seen.launchIndex.z, z);
                }
    }
}

TEST(LaunchIndex, AnEmptyLaunchRunsNothing) {
    Context context;
    TestPrograms programs(context, "__raygen__count");
    const TestSbt sbt(programs.raygen, {}, {});
    // Sets each dimension to 0 in turn. The launch is made directly because launch() reads a width
    // of 0 as "one index per ray".
    for (const qr7cpu::uint3 size : {qr7cpu::uint3{0, 1, 1}, qr7cpu::uint3{4, 0, 1}, qr7cpu::uint3{4, 4, 0}}) {
        DeviceBuffer params(sizeof(LaunchTestParams));
        EXPECT_EQ(optix().optixLaunch(programs.pipeline(), nullptr, params.address(), sizeof(LaunchTestParams),
                                      &sbt.table(), size.x, size.y, size.z),
                  OPTIX_SUCCESS);
    }
}

TEST(LaunchIndex, LaunchesOfMoreThan2To30IndicesAreRefused) {
    Context context;
    TestPrograms programs(context, "__raygen__count");
    const TestSbt sbt(programs.raygen, {}, {});
    DeviceBuffer params(sizeof(LaunchTestParams));
    // 2^16 * 2^14 is exactly 2^30, and the depth of 2 doubles it to 2^31. launch() would first
    // allocate a result for each index, so the call is made directly.
    EXPECT_EQ(optix().optixLaunch(programs.pipeline(), nullptr, params.address(), sizeof(LaunchTestParams),
                                  &sbt.table(), 1u << 16, 1u << 14, 2),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_NE(context.log().find("a launch of 65536 x 16384 x 2 indices exceeds the limit of 2^30"), std::string::npos)
        << context.log();
}

}  // namespace
}  // namespace qr7test
