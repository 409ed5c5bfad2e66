// Programs for the tests of the launch loop: every sample slot counts its subframes.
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

extern "C" void __miss__none() {}
