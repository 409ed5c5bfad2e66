// Converged reference images on disk, so that a rerun of the benchmark skips their rendering.
//
// A reference is named by its scene, size, samples per pixel and a version: the scenes' own
// version and a hash of the device-program images the scenes load (from the `cuda` folder next to
// libquillray7.so), so that a change of the scenes or of the device programs renders it again.
// The CPU device's libraries are left out, so that work on the denoiser keeps the references; a
// change of its traversal or texture sampling needs the cache deleted.
#pragma once

#include <qr7cpu/vector_types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qr7bench {

using qr7cpu::float4;

struct ReferenceKey {
    std::string scene;
    uint32_t width;
    uint32_t height;
    uint32_t samplesPerPixel;
};

class ReferenceCache {
public:
    ReferenceCache(std::filesystem::path directory, std::string version);

    const std::string& version() const { return m_version; }

    // The cached pixels, or nothing when the file is missing or does not match the key.
    std::optional<std::vector<float4>> load(const ReferenceKey& key) const;
    void store(const ReferenceKey& key, const std::vector<float4>& pixels) const;

    std::filesystem::path fileOf(const ReferenceKey& key) const;

private:
    std::filesystem::path m_directory;
    std::string m_version;
};

// The scenes' version followed by a hash of the named images in the library's `cuda` folder.
std::string referenceVersion(const char* scenesVersion, std::span<const char* const> modules);

}  // namespace qr7bench
