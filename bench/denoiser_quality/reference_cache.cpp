/*
 * Keeps rendered reference images on disk as raw float4 pixels behind a short text header, and
 * hands one back only when that header matches the key. The key and version go both into the file
 * name, through `fileOf`, and into the contents, through `header`. `store` writes magic, header
 * line and pixels in the order in which `load` reads them, so the two must change together.
 * `referenceVersion` supplies the version string that the constructor takes.
 */
#include "reference_cache.h"

#include <quillray7/quillray7.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qr7bench {
namespace {

namespace fs = std::filesystem;

// Eight bytes without a terminating null, so its length must come from `sizeof` and not from a
// string function.
constexpr char kMagic[8] = {'Q', 'R', '7', 'R', 'E', 'F', '1', '\n'};

// FNV-1a, 64 bits: enough to tell builds of the device programs apart.
class Fnv1a {
public:
    void add(const char* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            m_hash ^= static_cast<unsigned char>(bytes[i]);
            m_hash *= 0x100000001b3ull;
        }
    }
    uint64_t value() const { return m_hash; }

private:
    uint64_t m_hash = 0xcbf29ce484222325ull;
};

// `dladdr` reports which loaded image holds the address of a library function, so the folder is
// found without regard to the working directory.
fs::path libraryDirectory() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&ApiSetupLibraryDir), &info) || !info.dli_fname)
        throw std::runtime_error("cannot find the directory of libquillray7.so");
    return fs::path(info.dli_fname).parent_path();
}

std::string header(const ReferenceKey& key, const std::string& version) {
    return key.scene + " " + std::to_string(key.width) + "x" + std::to_string(key.height) + " " +
           std::to_string(key.samplesPerPixel) + "spp " + version + "\n";
}

}  // namespace

ReferenceCache::ReferenceCache(fs::path directory, std::string version)
    : m_directory(std::move(directory)), m_version(std::move(version)) {}

fs::path ReferenceCache::fileOf(const ReferenceKey& key) const {
    return m_directory / (key.scene + "-" + std::to_string(key.width) + "x" + std::to_string(key.height) + "-" +
                          std::to_string(key.samplesPerPixel) + "spp-" + m_version + ".ref");
}

std::optional<std::vector<float4>> ReferenceCache::load(const ReferenceKey& key) const {
    std::ifstream in(fileOf(key), std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string expected = header(key, m_version);
    // The key fixes the header's length, so exactly that many bytes are read. A shorter file fails
    // the read and counts as a miss, like a differing header.
    std::string found(sizeof(kMagic) + expected.size(), '\0');
    in.read(found.data(), std::streamsize(found.size()));
    if (!in || found != std::string(kMagic, sizeof(kMagic)) + expected)
        return std::nullopt;
    std::vector<float4> pixels(size_t(key.width) * key.height);
    in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size() * sizeof(float4)));
    // The file must end right after the last pixel: a longer one is refused just as a short one
    // is.
    if (!in || in.peek() != std::ifstream::traits_type::eof())
        return std::nullopt;
    return pixels;
}

void ReferenceCache::store(const ReferenceKey& key, const std::vector<float4>& pixels) const {
    fs::create_directories(m_directory);
    // Written beside and renamed into place: an interrupted run leaves no truncated reference.
    const fs::path file = fileOf(key), partial = file.string() + ".partial";
    {
        // The inner scope closes the stream, and so flushes it, before the rename below.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        const std::string text = header(key, m_version);
        out.write(kMagic, sizeof(kMagic));
        out.write(text.data(), std::streamsize(text.size()));
        out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * sizeof(float4)));
        if (!out)
            throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, file);
}

std::string referenceVersion(const char* scenesVersion, std::span<const char* const> modules) {
    Fnv1a hash;
    for (const char* name : modules) {
        const fs::path image = libraryDirectory() / "cuda" / name;
        std::ifstream in(image, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + image.string());
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The hash depends on the order of its input, so a renamed module or another order of the
        // list also gives a new version.
        hash.add(name, std::char_traits<char>::length(name));
        hash.add(bytes.data(), bytes.size());
    }
    // Sixteen zero-padded hex digits and the terminating null.
    char hex[17];
    std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash.value()));
    return std::string(scenesVersion) + "-" + hex;
}

}  // namespace qr7bench
