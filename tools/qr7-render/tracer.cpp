/*
 * Ties a library path tracer to the lifetime of a C++ object and turns failed library calls into
 * SceneErrors.
 */
#include "tracer.h"

#include "scene_error.h"

#include <quillray7/quillray7.h>

namespace qr7render {

namespace {
constexpr uint32_t kReadbackRgba8 = 1;
}

void check(bool ok, const std::string& where, const ErrorText& error) {
    if (!ok)
        throw SceneError(where, error.text[0] ? error.text : "the library refused it");
}

Tracer::Tracer(uint32_t width, uint32_t height, const std::vector<uint32_t>& devices)
    : m_width(width), m_height(height) {
    ErrorText error;
    m_id = ApiCreatePathTracer(width, height, kReadbackRgba8, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                               nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                               devices.empty() ? nullptr : devices.data(), static_cast<uint32_t>(devices.size()), 0,
                               error);
    // If this throws, the destructor doesn't run, so ApiDestroyPathTracer isn't called with an id
    // of 0.
    check(m_id != 0, "creating the path tracer", error);
}

Tracer::~Tracer() {
    ApiDestroyPathTracer(m_id, nullptr);
}

}  // namespace qr7render
