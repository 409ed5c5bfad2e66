// An OptiX module on the CPU device: either native code loaded from a module image, or a
// built-in intersection module, which holds no code and only names the primitive type whose
// intersection the traversal provides.
//
// A module belongs to the context it was created on and keeps it alive. Everything a launch
// needs (entry points, the trampoline, the launch-parameter variable) is resolved when the
// module is created, so nothing is looked up per ray.
#pragma once

#include "context/device_context.h"
#include "module/loaded_image.h"

#include <qr7cpu/module_abi.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qr7cpu::optix {

class Module {
public:
    struct Entry {
        std::string name;
        ProgramFn function;
    };

    // The module's copy of the launch-parameter variable (null and 0 when there is none).
    struct LaunchParams {
        void* address = nullptr;
        size_t size = 0;
    };

    // A module of native code.
    Module(std::shared_ptr<DeviceContext> context, std::unique_ptr<LoadedImage> image, std::vector<Entry> entries,
           ModuleCallFn call, LaunchParams launchParams);
    // A built-in intersection module.
    Module(std::shared_ptr<DeviceContext> context, OptixPrimitiveType builtinType);

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    DeviceContext& context() const { return *m_context; }

    bool isBuiltin() const { return !m_image; }
    // The primitive type of a built-in module; OPTIX_PRIMITIVE_TYPE_CUSTOM for native code.
    OptixPrimitiveType builtinType() const { return m_builtinType; }

    // The entry point of that name (null if the module has none). Names without one of the four
    // entry prefixes are never entry points.
    ProgramFn findEntry(std::string_view name) const;
    const std::vector<Entry>& entries() const { return m_entries; }

    // The trampoline through which every program of this module is called (null if built-in).
    ModuleCallFn call() const { return m_call; }

    LaunchParams launchParams() const { return m_launchParams; }

    // The dlopen handle of the module's code (null if built-in), for tests.
    void* imageHandle() const { return m_image ? m_image->handle() : nullptr; }

private:
    const std::shared_ptr<DeviceContext> m_context;
    const std::unique_ptr<LoadedImage> m_image;
    const std::vector<Entry> m_entries;  // sorted by name
    const ModuleCallFn m_call = nullptr;
    const LaunchParams m_launchParams;
    const OptixPrimitiveType m_builtinType = OPTIX_PRIMITIVE_TYPE_CUSTOM;
};

}  // namespace qr7cpu::optix
