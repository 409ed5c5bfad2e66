// Small conveniences for calling the exported interface from tests.
#pragma once

#include <quillray7/quillray7.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qr7test {

// Creates an instance with no scene variables on the given ordinals (empty: every device).
inline uint32_t createTracer(const std::vector<uint32_t>& devices = {}, std::string* error = nullptr,
                             uint32_t width = 64, uint32_t height = 48) {
    std::vector<char> text(16384, 'x');
    const uint32_t id = ApiCreatePathTracer(width, height, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                            nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                            devices.empty() ? nullptr : devices.data(),
                                            static_cast<uint32_t>(devices.size()), 0, text.data());
    if (error)
        *error = text.data();
    return id;
}

// Runs `work` and returns what it wrote to standard output.
template <class Work>
std::string capturedStdout(Work&& work) {
    testing::internal::CaptureStdout();
    work();
    return testing::internal::GetCapturedStdout();
}

}  // namespace qr7test
