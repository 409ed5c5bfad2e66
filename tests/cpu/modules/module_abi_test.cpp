// The module-image ABI seen from the loader: each loaded copy has its own launch parameters,
// entry points are exactly the exported entry functions, programs read the state the launch sets
// through the trampoline, and the device-API table handles what needs libqr7optix.
#include "loaded_module.h"

#include <qr7cpu/cuda.h>
#include <quillray7/records.h>

#include <gtest/gtest.h>

#include <bit>
#include <dlfcn.h>

// Exported by the test program: without -Bsymbolic, a module's references to its own `params`
// would bind to this one.
__attribute__((visibility("default"))) quillray::Params params;

namespace qr7test {
namespace {

using namespace qr7cpu;

// Gives typed access to the variable inside the loaded image, so writes through the reference are
// what the module's programs read. The reference is good only while the module stays loaded. The
// size is compared first because the cast relies on both sides having the same Params layout.
quillray::Params& launchParamsOf(const Module& module) {
    EXPECT_EQ(module.launchParams().size, sizeof(quillray::Params));
    return *static_cast<quillray::Params*>(module.launchParams().address);
}

TEST(ModuleAbi, EveryLoadedCopyHasItsOwnLaunchParameters) {
    // Two copies share file and device and the third is on another device, so neither the same
    // path nor the same device may lead to a shared variable.
    const std::shared_ptr<Module> copies[] = {
        loadImageFile(QR7_PROBE_IMAGE, 0),
        loadImageFile(QR7_PROBE_IMAGE, 0),
        loadImageFile(QR7_PROBE_IMAGE, 1),
    };
    // A marker value in the test program's own variable: a module bound to it would overwrite the
    // 99 below.
    params.subframe = 99;
    // All copies are written before the first one is read. If they shared one variable, each would
    // read back the last values written, 12 and 642, instead of its own.
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(dlsym(copies[i]->imageHandle(), "params"), copies[i]->launchParams().address);
        launchParamsOf(*copies[i]).subframe = 10 + i;
        launchParamsOf(*copies[i]).width = 640 + i;
    }
    for (unsigned i = 0; i < 3; ++i) {
        RayState state = rayState();
        callEntry(*copies[i], "__closesthit__read_params", state);
        EXPECT_EQ(state.payload[0], 10 + i) << "copy " << i << " reads its own params";
        EXPECT_EQ(state.payload[1], 640 + i);
    }
    EXPECT_EQ(params.subframe, 99u) << "the host's symbol of the same name is untouched";
}

TEST(ModuleAbi, EntryPointsAreTheExportedEntryFunctionsOnly) {
    const std::shared_ptr<Module> module = loadImageFile(QR7_PROBE_IMAGE);
    // The probe image defines eight programs; its other exports, such as params and the init
    // function, must not be counted.
    ASSERT_EQ(module->entries().size(), 8u);
    for (const Module::Entry& entry : module->entries()) {
        EXPECT_EQ(module->findEntry(entry.name), entry.function) << entry.name;
        EXPECT_EQ(reinterpret_cast<void*>(entry.function), dlsym(module->imageHandle(), entry.name.c_str()))
            << entry.name;
    }
    // These cover exports that are no entry points, a C library function that a symbol lookup
    // might find through the image's dependencies, a bare prefix, an unknown name, a name one
    // character short and an empty one.
    for (const char* notAnEntry : {"params", "qr7_module_init", "qr7_module_call", "malloc", "__closesthit__",
                                   "__closesthit__missing", "__raygen__launch_inde", ""})
        EXPECT_EQ(module->findEntry(notAnEntry), nullptr) << notAnEntry;
    EXPECT_FALSE(module->isBuiltin());
}

TEST(ModuleAbi, ProgramsReadTheStateTheLaunchSets) {
    const std::shared_ptr<Module> module = loadImageFile(QR7_PROBE_IMAGE);

    RayState launch = rayState();
    // Three different coordinates, so that swapped registers would show. The program multiplies
    // the dimensions into register 3: 8 * 2 * 1 = 16.
    launch.launchIndex = {3, 4, 5};
    launch.launchDimensions = {8, 2, 1};
    callEntry(*module, "__raygen__launch_index", launch);
    EXPECT_EQ(launch.payload[0], 3u);
    EXPECT_EQ(launch.payload[1], 4u);
    EXPECT_EQ(launch.payload[2], 5u);
    EXPECT_EQ(launch.payload[3], 16u);

    RayState hit = rayState();
    hit.primitiveIndex = 17;
    hit.instanceId = 23;
    hit.hitKind = qr7cpu::OPTIX_HIT_KIND_TRIANGLE_BACK_FACE;
    // Wider than 32 bits on purpose. The program casts the pointer to unsigned, so only the low
    // half, 0x34567820, reaches register 3.
    hit.sbtDataPointer = 0x1234567820ull;
    callEntry(*module, "__closesthit__hit_info", hit);
    EXPECT_EQ(hit.payload[0], 17u);
    EXPECT_EQ(hit.payload[1], 23u);
    EXPECT_EQ(hit.payload[2], 0xFFu);
    EXPECT_EQ(hit.payload[3], 0x34567820u);

    // Object space is world space shifted by (10, 20, 30) and scaled by 2.
    RayState instanced = rayState();
    // Three rows of four, with the translation in the last column. The program's point (1, 2, 3)
    // becomes (2*1 + 10, 2*2 + 20, 2*3 + 30) = (12, 24, 36), and the registers hold the bits of
    // these floats.
    const float objectToWorld[12] = {2, 0, 0, 10, 0, 2, 0, 20, 0, 0, 2, 30};
    std::copy(std::begin(objectToWorld), std::end(objectToWorld), instanced.objectToWorld);
    callEntry(*module, "__closesthit__transform_point", instanced);
    EXPECT_EQ(std::bit_cast<float>(instanced.payload[0]), 12.0f);
    EXPECT_EQ(std::bit_cast<float>(instanced.payload[1]), 24.0f);
    EXPECT_EQ(std::bit_cast<float>(instanced.payload[2]), 36.0f);
}

// A trace as the launch will run it: the closest-hit program of the trace runs in the same
// module, on the same thread, while the ray-generation program's call is still active.
const Module* g_tracedModule = nullptr;

// Runs the nested program on a ray state of its own, so the payload has to be copied in before the
// call and back into the request after it. The payload (1, 2, 3, 4) returns as (2, 3, 4, 5). The
// module comes from g_tracedModule, which must be set before a program traces.
void traceIntoIncrement(RayState* caller, qr7cpu::TraceRequest* request) {
    RayState traced = rayState(caller->device);
    std::copy(std::begin(request->payload), std::end(request->payload), traced.payload);
    callEntry(*g_tracedModule, "__closesthit__increment", traced);
    std::copy(std::begin(traced.payload), std::end(traced.payload), request->payload);
}

TEST(ModuleAbi, TheTrampolineRestoresTheCallersStateAfterANestedCall) {
    const std::shared_ptr<Module> module = loadImageFile(QR7_PROBE_IMAGE);
    // The two null members are not reached: neither the tracing program nor the one it calls
    // reports an intersection or uses a texture.
    const qr7cpu::DeviceApi tracing{
        .trace = traceIntoIncrement, .reportIntersection = nullptr, .textures = nullptr};
    // Hands the test's table to the module through its exported init function. This has to happen
    // before the program runs, so that its optixTrace ends up in traceIntoIncrement.
    reinterpret_cast<qr7cpu::ModuleInitFn>(dlsym(module->imageHandle(), qr7cpu::kModuleInitSymbol))(&tracing);
    g_tracedModule = module.get();

    RayState raygen = rayState();
    // Register 3 becomes 5 from the nested program plus 100 * 7, so 705. The nested state is given
    // no launch index of its own, so reading that state after the trace would lose the 700.
    raygen.launchIndex = {7, 0, 0};
    callEntry(*module, "__raygen__trace", raygen);
    EXPECT_EQ(raygen.payload[0], 2u);
    EXPECT_EQ(raygen.payload[1], 3u);
    EXPECT_EQ(raygen.payload[2], 4u);
    EXPECT_EQ(raygen.payload[3], 705u) << "after the trace the program sees its own launch index again";
}

TEST(ModuleAbi, TraceBeforeTheLaunchExistsIsAPendingError) {
    const std::shared_ptr<Module> module = loadImageFile(QR7_PROBE_IMAGE, 1);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    // Reading the last error also resets it, which is why the second read at the end of this test
    // expects success. Starting without an error ties the later one to this trace.
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    RayState raygen = rayState(1);
    raygen.launchIndex = {2, 0, 0};
    callEntry(*module, "__raygen__trace", raygen);
    EXPECT_EQ(raygen.payload[0], 1u) << "the payload comes back unchanged";
    // 4 + 100 * 2: the program carries on after the failed trace and still sees its own launch
    // index.
    EXPECT_EQ(raygen.payload[3], 204u);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNotSupported) << "reported on the program's device";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(ModuleAbi, ReportIntersectionKeepsTheClosestAcceptedHit) {
    const std::shared_ptr<Module> module = loadImageFile(QR7_PROBE_IMAGE);
    RayState state = rayState();
    // The reports then lie at 2.5, 1.5 and 3.5. The first lowers tmax from 100 to 2.5, the second
    // to 1.5, and the third is beyond that, which leaves bits 1 and 2 set.
    state.rayTmin = 0.5f;
    // The filler exposes registers that nobody writes. The first report sets all six and the
    // closer one passes only 70, so the other five must end as 0, neither filler nor left over
    // from the first report.
    std::fill(std::begin(state.attributes), std::end(state.attributes), 0xDEADu);
    callEntry(*module, "__intersection__report_three", state);
    EXPECT_EQ(state.payload[0], 0b011u) << "the first two reports are accepted, the farther third is not";
    EXPECT_EQ(state.rayTmax, 1.5f);
    EXPECT_EQ(state.hitKind, 7u);
    const unsigned attributes[6] = {70, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(attributes), std::end(attributes), state.attributes))
        << "the closest hit's attributes, unused registers cleared";
    EXPECT_TRUE(state.control & qr7cpu::kRayHitReported);

    RayState missed = rayState();
    missed.rayTmin = 0.5f;
    // Of 2.5, 1.5 and 3.5 only the second lies within tmax 2, so just bit 2 is set.
    missed.rayTmax = 2.0f;
    callEntry(*module, "__intersection__report_three", missed);
    EXPECT_EQ(missed.payload[0], 0b010u) << "tmin + 2 lies beyond tmax 2";
}

TEST(ModuleAbi, ACustomHitKindAbove127IsRefusedAndReported) {
    const std::shared_ptr<Module> module = loadImageFile(QR7_PROBE_IMAGE);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    RayState state = rayState();
    // A start value other than 0 shows that the program ran and stored the refusal itself.
    state.payload[0] = 7;
    callEntry(*module, "__intersection__bad_hit_kind", state);
    EXPECT_EQ(state.payload[0], 0u);
    // A refused report must leave the ray as it was: no hit flag and the old tmax.
    EXPECT_FALSE(state.control & qr7cpu::kRayHitReported);
    EXPECT_EQ(state.rayTmax, 100.0f);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
}

TEST(ModuleAbi, ABuiltinModuleHoldsNoCode) {
    auto context = std::make_shared<qr7cpu::optix::DeviceContext>(0, qr7cpu::optix::LogCallback{});
    // Built straight from a primitive type, with no image behind it. Its trampoline and
    // launch-parameter address are therefore null, and code that handles both sorts of module has
    // to ask isBuiltin before calling.
    const Module builtin(context, qr7cpu::OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE);
    EXPECT_TRUE(builtin.isBuiltin());
    EXPECT_EQ(builtin.builtinType(), qr7cpu::OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE);
    EXPECT_TRUE(builtin.entries().empty());
    EXPECT_EQ(builtin.findEntry("__intersection__curve"), nullptr);
    EXPECT_EQ(builtin.call(), nullptr);
    EXPECT_EQ(builtin.launchParams().address, nullptr);
    EXPECT_EQ(&builtin.context(), context.get());
}

}  // namespace
}  // namespace qr7test
