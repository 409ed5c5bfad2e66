// Programs for the tests of the launch loop: every sample slot counts its subframes, or faults.
#include <device_program.h>

#include <dlfcn.h>

namespace {

using SubframeHook = void (*)(unsigned subframe);

// The test executable may export a hook that launch index 0 calls at the start of every
// subframe, so a test can act at a known point of a launch.
SubframeHook subframeHook() {
    static const auto hook = reinterpret_cast<SubframeHook>(dlsym(RTLD_DEFAULT, "qr7_test_subframe_hook"));
    return hook;
}

}  // namespace

extern "C" void __raygen__count() {
    const unsigned slot = optixGetLaunchIndex().x;
    if (slot == 0)
        if (const SubframeHook hook = subframeHook())
            hook(params.subframe);
    quillray::float4& sum = params.sample_accum[slot];
    if (params.subframe == 0)
        sum = {0.0f, 0.0f, 0.0f, 0.0f};
    sum = {sum.x + 1.0f, sum.y + 2.0f, sum.z + 3.0f, sum.w + 1.0f};
}

// A fault of the programs as a GPU meets one: every slot traces a handle that names no
// acceleration structure.
extern "C" void __raygen__trace_nowhere() {
    constexpr OptixTraversableHandle kNoStructure = 0x1234;
    optixTrace(kNoStructure, quillray::float3{0.0f, 0.0f, 5.0f}, quillray::float3{0.0f, 0.0f, -1.0f}, 0.0f, 1e30f,
               0.0f, 1u, OPTIX_RAY_FLAG_NONE, quillray::RAY_TYPE_RADIANCE, quillray::RAY_TYPE_COUNT,
               quillray::RAY_TYPE_RADIANCE);
}

extern "C" void __miss__none() {}
