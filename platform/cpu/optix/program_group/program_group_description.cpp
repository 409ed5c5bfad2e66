/*
 * Turns one OptixProgramGroupDesc into a program group, or into the first error found.
 * createProgramGroup clears the error, rejects nonzero flags and picks the builder for the kind.
 * The builders resolve each module and name pair through one ProgramResolver, which writes into
 * the caller's error. That shared error doubles as the failure state: an empty Program can be a
 * legitimate result, so builders ask failed() before they create a group.
 */
#include "program_group/program_group_description.h"

#include "module/module_registry.h"

#include <string_view>

namespace qr7cpu::optix {
namespace {

constexpr std::string_view kRaygenPrefix = "__raygen__";
constexpr std::string_view kMissPrefix = "__miss__";
constexpr std::string_view kClosestHitPrefix = "__closesthit__";
constexpr std::string_view kIntersectionPrefix = "__intersection__";

// Resolves one (module, entry name) pair of a description. Reports errors through `error` and
// returns an empty program then.
class ProgramResolver {
public:
    ProgramResolver(const DeviceContext& context, ProgramGroupError& error) : m_context(context), m_error(error) {}

    // Failure is sticky: once any step has stored an error, this stays true for the rest of the
    // description.
    bool failed() const { return m_error.result != OPTIX_SUCCESS; }

    // Checks run from module to name to lookup, each relying on the one before. `role` is used
    // only in messages, while `prefix` decides which names are accepted.
    Program resolve(OptixModule handle, const char* name, std::string_view prefix, const char* role) {
        const std::shared_ptr<Module> module = liveModule(handle, role);
        if (!module)
            return {};
        // Built-in modules are accepted only as the intersection of a hit group, and
        // intersectionOf handles those without coming here.
        if (module->isBuiltin()) {
            fail(OPTIX_ERROR_INVALID_VALUE, std::string("the ") + role + " module is a built-in intersection module");
            return {};
        }
        // Must precede the prefix test, since a string_view cannot be built from a null pointer.
        if (!name) {
            fail(OPTIX_ERROR_INVALID_VALUE, std::string("the ") + role + " program has a module but no entry name");
            return {};
        }
        // A name of the wrong kind is refused before any lookup. As a closest-hit entry,
        // "__miss__sky" gives OPTIX_ERROR_INVALID_VALUE even if the module exports it, whereas a
        // correctly prefixed but absent name gives OPTIX_ERROR_INVALID_FUNCTION_USE below.
        if (!std::string_view(name).starts_with(prefix)) {
            fail(OPTIX_ERROR_INVALID_VALUE, std::string("the ") + role + " entry \"" + name +
                                                "\" does not begin with \"" + std::string(prefix) + "\"");
            return {};
        }
        const ProgramFn function = module->findEntry(name);
        if (!function) {
            fail(OPTIX_ERROR_INVALID_FUNCTION_USE,
                 std::string("entry function \"") + name + "\" not found in the " + role + " module");
            return {};
        }
        // The Program shares ownership of the module, so the module object lives as long as the
        // function pointer taken from it.
        return {module, function};
    }

    // Looks the handle up and checks that the module belongs to the group's context, comparing
    // contexts by address.
    std::shared_ptr<Module> liveModule(OptixModule handle, const char* role) {
        const std::shared_ptr<Module> module = findModule(handle);
        if (!module)
            fail(OPTIX_ERROR_INVALID_VALUE, std::string("the ") + role + " module handle names no live module");
        else if (&module->context() != &m_context)
            fail(OPTIX_ERROR_INVALID_VALUE,
                 std::string("the ") + role + " module belongs to another device context");
        // Also null when an earlier step failed, even if this module is fine, so callers must not
        // read null as proof of a bad handle.
        return failed() ? nullptr : module;
    }

    // An entry name given where the description has no module.
    void requireNoName(const char* name, const char* what) {
        if (name)
            fail(OPTIX_ERROR_INVALID_VALUE, std::string(what) + " without a module");
    }

    void fail(OptixResult result, std::string message) {
        if (failed())
            return;  // the first problem is the one reported
        m_error = {result, std::move(message)};
    }

private:
    const DeviceContext& m_context;
    ProgramGroupError& m_error;
};

std::shared_ptr<ProgramGroup> raygenGroup(const std::shared_ptr<DeviceContext>& context,
                                          const OptixProgramGroupSingleModule& raygen, ProgramResolver& resolver) {
    if (!raygen.module) {
        resolver.fail(OPTIX_ERROR_INVALID_VALUE, "a ray-generation group needs a module");
        return nullptr;
    }
    // The result is held until failed() has been asked, so an unresolved program never reaches a
    // group.
    Program program = resolver.resolve(raygen.module, raygen.entryFunctionName, kRaygenPrefix, "ray-generation");
    return resolver.failed() ? nullptr : ProgramGroup::raygen(context, std::move(program));
}

std::shared_ptr<ProgramGroup> missGroup(const std::shared_ptr<DeviceContext>& context,
                                        const OptixProgramGroupSingleModule& miss, ProgramResolver& resolver) {
    if (!miss.module) {
        // A miss group may lack a module, but a name without one is an error rather than being
        // ignored.
        resolver.requireNoName(miss.entryFunctionName, "a miss entry name");
        return resolver.failed() ? nullptr : ProgramGroup::miss(context, {});
    }
    Program program = resolver.resolve(miss.module, miss.entryFunctionName, kMissPrefix, "miss");
    return resolver.failed() ? nullptr : ProgramGroup::miss(context, std::move(program));
}

// The intersection of a hit group: a program of a module, a built-in curve module, or neither
// (triangles).
Program intersectionOf(const OptixProgramGroupHitgroup& hit, ProgramResolver& resolver,
                       OptixPrimitiveType& primitiveType) {
    // Triangles are the default and remain the answer when the hit group names no intersection
    // module.
    primitiveType = OPTIX_PRIMITIVE_TYPE_TRIANGLE;
    if (!hit.moduleIS) {
        resolver.requireNoName(hit.entryFunctionNameIS, "an intersection entry name");
        return {};
    }
    const std::shared_ptr<Module> module = resolver.liveModule(hit.moduleIS, "intersection");
    // Null lands here too. resolve() then repeats the module check and returns an empty program,
    // and the first error stays in place because fail() ignores later ones.
    if (!module || !module->isBuiltin()) {
        primitiveType = OPTIX_PRIMITIVE_TYPE_CUSTOM;
        return resolver.resolve(hit.moduleIS, hit.entryFunctionNameIS, kIntersectionPrefix, "intersection");
    }
    if (hit.entryFunctionNameIS)
        resolver.fail(OPTIX_ERROR_INVALID_VALUE, "a built-in intersection module takes no entry name");
    // The built-in module supplies only the primitive type; the program stays empty because
    // traversal does the intersection. After the error above this value is still set, but hitGroup
    // discards it.
    primitiveType = module->builtinType();
    return {};
}

std::shared_ptr<ProgramGroup> hitGroup(const std::shared_ptr<DeviceContext>& context,
                                       const OptixProgramGroupHitgroup& hit, ProgramResolver& resolver) {
    // Either field alone is enough to refuse the group, before any other program is resolved.
    if (hit.moduleAH || hit.entryFunctionNameAH) {
        resolver.fail(OPTIX_ERROR_NOT_SUPPORTED, "any-hit programs are not supported on the CPU device");
        return nullptr;
    }
    Program closestHit;
    if (hit.moduleCH)
        closestHit = resolver.resolve(hit.moduleCH, hit.entryFunctionNameCH, kClosestHitPrefix, "closest-hit");
    else
        resolver.requireNoName(hit.entryFunctionNameCH, "a closest-hit entry name");
    OptixPrimitiveType primitiveType;
    // Runs even if the closest-hit program failed; the single check below covers both steps. It
    // sets primitiveType on every path.
    Program intersection = intersectionOf(hit, resolver, primitiveType);
    if (resolver.failed())
        return nullptr;
    return ProgramGroup::hitGroup(context, std::move(closestHit), std::move(intersection), primitiveType);
}

}  // namespace

std::shared_ptr<ProgramGroup> createProgramGroup(const std::shared_ptr<DeviceContext>& context,
                                                 const OptixProgramGroupDesc& description, ProgramGroupError& error) {
    // Required before the resolver is used: failed() reads this field, and the caller passes in an
    // error whose result has not been set.
    error = {OPTIX_SUCCESS, {}};
    ProgramResolver resolver(*context, error);
    if (description.flags != 0) {
        resolver.fail(OPTIX_ERROR_INVALID_VALUE, "program-group flags must be 0");
        return nullptr;
    }
    switch (description.kind) {
    case OPTIX_PROGRAM_GROUP_KIND_RAYGEN: return raygenGroup(context, description.raygen, resolver);
    case OPTIX_PROGRAM_GROUP_KIND_MISS: return missGroup(context, description.miss, resolver);
    case OPTIX_PROGRAM_GROUP_KIND_HITGROUP: return hitGroup(context, description.hitgroup, resolver);
    case OPTIX_PROGRAM_GROUP_KIND_EXCEPTION:
    case OPTIX_PROGRAM_GROUP_KIND_CALLABLES:
        resolver.fail(OPTIX_ERROR_NOT_SUPPORTED, "exception and callable programs are not supported on the CPU device");
        return nullptr;
    }
    // Reached only for a kind value that matches no case, since every case returns.
    resolver.fail(OPTIX_ERROR_INVALID_VALUE, "unknown program-group kind");
    return nullptr;
}

}  // namespace qr7cpu::optix
