/*
 * Compiles device programs into OptiX modules and keeps each one for reuse until destroy. Modules
 * made from PTX text sit in a map under the key moduleKey returns, the built-in curve intersection
 * modules in three slots filled on first request. Both kinds are built with the compile options
 * set in the constructor. setContext has to come before the first creation, and destroy has to run
 * while that context still exists.
 */
#include "programs/modules.h"

#include "foundation/checks.h"
#include "foundation/optix_api.h"

#include <quillray7/records.h>

#include <iostream>

namespace quillray {
namespace {

// The length test comes first and is strict, which keeps the subtraction from wrapping on a name
// shorter than the suffix.
bool endsWith(const std::string& name, const char* suffix, size_t length) {
    return name.size() > length && name.compare(name.size() - length, length, suffix) == 0;
}

qr7cpu::OptixPrimitiveType builtinCurveType(uint32_t kind) {
    switch (kind) {
    case KindBSplineQuadratic: return qr7cpu::OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE;
    case KindBSplineCubic: return qr7cpu::OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE;
    default: return qr7cpu::OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR;
    }
}

}  // namespace

// Strips one extension at most: "a.ptx.cu" becomes "a.ptx".
std::string moduleKey(const std::string& fileName) {
    if (endsWith(fileName, ".cu", 3) || endsWith(fileName, ".ir", 3))
        return fileName.substr(0, fileName.size() - 3);
    if (endsWith(fileName, ".ptx", 4))
        return fileName.substr(0, fileName.size() - 4);
    return fileName;
}

Modules::Modules() {
    m_pipeline_compile_options.usesMotionBlur = 0;
    m_pipeline_compile_options.traversableGraphFlags = qr7cpu::OPTIX_TRAVERSABLE_GRAPH_FLAG_ALLOW_SINGLE_LEVEL_INSTANCING;
    m_pipeline_compile_options.numPayloadValues = 4;
    m_pipeline_compile_options.numAttributeValues = 6;
    m_pipeline_compile_options.exceptionFlags = qr7cpu::OPTIX_EXCEPTION_FLAG_NONE;
    // Has to match the name of the launch-parameter variable in the device programs.
    m_pipeline_compile_options.pipelineLaunchParamsVariableName = "params";
    m_pipeline_compile_options.usesPrimitiveTypeFlags = 0;

    m_module_compile_options.maxRegisterCount = 0;
    m_module_compile_options.optLevel = qr7cpu::OPTIX_COMPILE_OPTIMIZATION_DEFAULT;
    m_module_compile_options.debugLevel = qr7cpu::OPTIX_COMPILE_DEBUG_LEVEL_MINIMAL;
}

Modules::~Modules() {
    // destroy throws when an OptiX call fails, and an exception leaving a destructor would end the
    // program.
    try {
        destroy();
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::flush;
    }
}

OptixModule Modules::getModule(const std::string& fileName, const std::string& ptx) {
    const std::string key = moduleKey(fileName);
    if (const auto it = m_modules.find(key); it != m_modules.end())
        return it->second;
    char log[8192];
    size_t sizeof_log = sizeof(log);
    // A creation that fails throws before the insertion below, so the key stays free and the next
    // request compiles again.
    OptixModule mnew = nullptr;
    // clang-format off
    OPTIX_CHECK_LOG(optixModuleCreateFromPTX( m_context, &m_module_compile_options, &m_pipeline_compile_options, ptx.data(), ptx.size(), log, &sizeof_log, &mnew ));
    // clang-format on
    m_modules.emplace(key, mnew);
    return mnew;
}

OptixModule& Modules::builtinModuleSlot(uint32_t kind) {
    switch (kind) {
    case KindBSplineQuadratic: return m_module_bspline_quad_is;
    case KindBSplineCubic: return m_module_bspline_cube_is;
    default: return m_module_bspline_lin_is;
    }
}

// Kinds 11 and 14 share the linear slot, so whichever is asked for first creates the module for
// both.
OptixModule Modules::bsplineModule(uint32_t kind) {
    if (kind < KindCurvesLinear || kind > 14)
        return nullptr;
    // A reference to the member, not a copy: the switch below fills that same member, so returning
    // slot hands out the new module.
    OptixModule& slot = builtinModuleSlot(kind);
    if (slot)
        return slot;
    qr7cpu::OptixBuiltinISOptions builtinISOptions{};
    builtinISOptions.builtinISModuleType = builtinCurveType(kind);
    builtinISOptions.usesMotionBlur = 0;
    builtinISOptions.buildFlags = 0;
    builtinISOptions.curveEndcapFlags = 0;
    // clang-format off
    switch (kind) {
    case KindBSplineQuadratic:
        OPTIX_CHECK(optixBuiltinISModuleGet(m_context, &m_module_compile_options, &m_pipeline_compile_options, &builtinISOptions, &m_module_bspline_quad_is));
        break;
    case KindBSplineCubic:
        OPTIX_CHECK(optixBuiltinISModuleGet(m_context, &m_module_compile_options, &m_pipeline_compile_options, &builtinISOptions, &m_module_bspline_cube_is));
        break;
    default:
        OPTIX_CHECK(optixBuiltinISModuleGet(m_context, &m_module_compile_options, &m_pipeline_compile_options, &builtinISOptions, &m_module_bspline_lin_is));
        break;
    }
    // clang-format on
    return slot;
}

void Modules::destroy() {
    // clang-format off
    for (const auto& m : m_modules)
        OPTIX_CHECK(optixModuleDestroy(m.second));
    // Emptying the map here and nulling the slots at the end lets a second call find nothing to
    // destroy.
    m_modules.clear();
    if (m_module_bspline_lin_is)
        OPTIX_CHECK(optixModuleDestroy(m_module_bspline_lin_is));
    if (m_module_bspline_quad_is)
        OPTIX_CHECK(optixModuleDestroy(m_module_bspline_quad_is));
    if (m_module_bspline_cube_is)
        OPTIX_CHECK(optixModuleDestroy(m_module_bspline_cube_is));
    // clang-format on
    m_module_bspline_lin_is = m_module_bspline_quad_is = m_module_bspline_cube_is = nullptr;
}

}  // namespace quillray
