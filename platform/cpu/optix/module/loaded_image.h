// One loaded copy of a module image: the bytes written to an anonymous memory file and opened
// with dlopen through /proc/self/fd/N.
//
// The memory file stays open as long as the copy is loaded: the dynamic loader hands back an
// already loaded object when a path repeats, so every copy needs a path of its own. Loading the
// same bytes twice therefore gives two independent copies, each with its own globals.
#pragma once

#include "module/module_error.h"

#include <memory>
#include <span>

namespace qr7cpu::optix {

class LoadedImage {
public:
    // Loads a new copy of `image` (which passed checkModuleImage); null with `error` set when the
    // memory file cannot be made or the dynamic loader refuses the image.
    static std::unique_ptr<LoadedImage> load(std::span<const unsigned char> image, ModuleError& error);

    ~LoadedImage();
    LoadedImage(const LoadedImage&) = delete;
    LoadedImage& operator=(const LoadedImage&) = delete;

    // The address of an exported symbol of this copy, or null.
    void* symbol(const char* name) const;

    // The dlopen handle of this copy.
    void* handle() const { return m_handle; }

private:
    LoadedImage(int file, void* handle) : m_file(file), m_handle(handle) {}

    const int m_file;
    void* const m_handle;
};

}  // namespace qr7cpu::optix
