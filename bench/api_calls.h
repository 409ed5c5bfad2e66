// What the benchmarks that drive the C interface share: error texts, a check that ends the run
// with the call that failed, a timed launch and the images of an instance.
#pragma once

#include <quillray7/quillray7.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <errno.h>

namespace qr7bench {

struct ErrorText {
    char text[16384] = "";
    operator char*() { return text; }
};

inline void check(bool ok, const char* what, const ErrorText& error = {}) {
    if (ok)
        return;
    std::fprintf(stderr, "%s: %s failed%s%s\n", program_invocation_short_name, what, error.text[0] ? ": " : "",
                 error.text);
    std::exit(1);
}

// Seconds of a launch of `subframes` subframes from the first frame on.
inline double timedLaunch(uint32_t tracer, uint32_t subframes) {
    ApiClearAccumulation(tracer);
    ErrorText error;
    const auto start = std::chrono::steady_clock::now();
    const uint32_t status = ApiLaunch(tracer, subframes, subframes, error);
    const auto end = std::chrono::steady_clock::now();
    check(status == 1, "launching", error);
    return std::chrono::duration<double>(end - start).count();
}

// An image of the instance as floats, four per pixel.
inline std::vector<float> imageOf(uint32_t tracer, uint32_t (*get)(uint32_t, void**, uint32_t*, char*)) {
    void* pixels = nullptr;
    uint32_t bytes = 0;
    ErrorText error;
    check(get(tracer, &pixels, &bytes, error) == 1 && pixels, "reading an image", error);
    const auto* values = static_cast<const float*>(pixels);
    return {values, values + bytes / sizeof(float)};
}

}  // namespace qr7bench
