// The per-device registry of device-program modules: one module per source file, the built-in
// curve intersection modules on demand, and the compile options every module and the device's
// pipeline share.
#pragma once

#include "foundation/gpu.h"

#include <map>
#include <string>

namespace quillray {

// The module key of a file name: the name without ".cu", ".ir" or ".ptx", so that a.cu and
// a.ptx share one module. Case-sensitive; a name that is only the extension keeps it.
std::string moduleKey(const std::string& fileName);

class Modules {
public:
    Modules();
    ~Modules();

    Modules(const Modules&) = delete;
    Modules& operator=(const Modules&) = delete;

    OptixDeviceContext Context() const { return m_context; }
    void setContext(OptixDeviceContext context) { m_context = context; }

    const OptixPipelineCompileOptions& pipelineCompileOptions() const { return m_pipeline_compile_options; }
    // Pipeline creation widens the primitive types to all of them and narrows them again when
    // the pipeline is destroyed.
    void setUsesPrimitiveTypeFlags(unsigned int flags) { m_pipeline_compile_options.usesPrimitiveTypeFlags = flags; }

    // The module of a source file, created from `ptx` on first use; later requests for the
    // same key return it without looking at the text.
    OptixModule getModule(const std::string& fileName, const std::string& ptx);

    // The built-in intersection module for a curve geometry kind (11 and 14 linear, 12 quadratic,
    // 13 cubic), created on first use; null for any other kind.
    OptixModule bsplineModule(uint32_t kind);

    // Destroys every module held; harmless when empty or called twice.
    void destroy();

private:
    OptixModule& builtinModuleSlot(uint32_t kind);

    OptixPipelineCompileOptions m_pipeline_compile_options{};
    OptixModuleCompileOptions m_module_compile_options{};
    std::map<std::string, OptixModule> m_modules;
    OptixModule m_module_bspline_lin_is = nullptr;
    OptixModule m_module_bspline_quad_is = nullptr;
    OptixModule m_module_bspline_cube_is = nullptr;
    OptixDeviceContext m_context = nullptr;
};

}  // namespace quillray
