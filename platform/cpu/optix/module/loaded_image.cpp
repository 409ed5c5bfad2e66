#include "module/loaded_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace qr7cpu::optix {
namespace {

// The name shown in /proc/self/maps for the memory of every loaded copy.
constexpr char kMemoryFileName[] = "qr7-module";

// Marks the memory file executable on kernels that restrict executing memory files (Linux 6.3+);
// older kernels reject the flag with EINVAL. Spelled out because older C headers lack it.
constexpr unsigned kMfdExec = 0x0010u;

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

ModuleError loadError(OptixResult result, const std::string& detail) {
    return {result, "cannot load the module image: " + detail};
}

ModuleError systemError(const char* call, int error) {
    if (outOfDescriptors(error))
        return loadError(OPTIX_ERROR_HOST_OUT_OF_MEMORY,
                         "out of file descriptors (EMFILE: every loaded module keeps one open)");
    return loadError(OPTIX_ERROR_INTERNAL_ERROR, std::string(call) + " failed: " + std::strerror(error));
}

int createMemoryFile() {
    const int file = memfd_create(kMemoryFileName, MFD_CLOEXEC | kMfdExec);
    if (file >= 0 || errno != EINVAL)
        return file;
    return memfd_create(kMemoryFileName, MFD_CLOEXEC);
}

// Closes the descriptor unless it was handed on.
class FileDescriptor {
public:
    explicit FileDescriptor(int file) : m_file(file) {}
    ~FileDescriptor() {
        if (m_file >= 0)
            close(m_file);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_file; }
    int release() { return std::exchange(m_file, -1); }

private:
    int m_file;
};

bool writeAll(int file, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(file, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

std::unique_ptr<LoadedImage> LoadedImage::load(std::span<const unsigned char> image, ModuleError& error) {
    FileDescriptor file(createMemoryFile());
    if (file.get() < 0) {
        error = systemError("memfd_create", errno);
        return nullptr;
    }
    if (!writeAll(file.get(), image)) {
        error = systemError("writing the image to memory", errno);
        return nullptr;
    }
    // dlopen opens /proc/self/fd/N, which takes a second descriptor while it loads; its own
    // error would not say clearly that there is none.
    if (const FileDescriptor probe(dup(file.get())); probe.get() < 0) {
        error = systemError("dup", errno);
        return nullptr;
    }
    char path[32];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", file.get());
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = loadError(OPTIX_ERROR_INVALID_PTX, reason ? reason : "dlopen failed");
        return nullptr;
    }
    return std::unique_ptr<LoadedImage>(new LoadedImage(file.release(), handle));
}

LoadedImage::~LoadedImage() {
    dlclose(m_handle);
    close(m_file);
}

void* LoadedImage::symbol(const char* name) const { return dlsym(m_handle, name); }

}  // namespace qr7cpu::optix
