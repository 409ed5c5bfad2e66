#include "render/optix_loader.h"

#include "foundation/optix_api.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace quillray {

OptixFunctionTable g_optixFunctionTable{};

namespace {

constexpr const char* kOptixLibraryName = "libqr7optix.so";

// The directory this library was loaded from, with a trailing slash, or "" when unknown.
std::string ownDirectory() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&loadOptixFunctionTable), &info) || !info.dli_fname)
        return {};
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void* openOptixLibrary() {
    constexpr int flags = RTLD_NOW | RTLD_LOCAL;
    if (const char* configured = std::getenv("QUILLRAY_OPTIX_LIBRARY"); configured && *configured)
        return dlopen(configured, flags);
    if (const std::string dir = ownDirectory(); !dir.empty())
        if (void* handle = dlopen((dir + kOptixLibraryName).c_str(), flags))
            return handle;
    return dlopen(kOptixLibraryName, flags);
}

}  // namespace

OptixResult loadOptixFunctionTable(OptixFunctionTable& table) {
    table = OptixFunctionTable{};
    // The driver library stays loaded for the life of the process: its objects outlive any
    // instance still registered when the process exits.
    void* library = openOptixLibrary();
    if (!library)
        return qr7cpu::OPTIX_ERROR_LIBRARY_NOT_FOUND;
    void* symbol = dlsym(library, "optixQueryFunctionTable");
    if (!symbol)
        return qr7cpu::OPTIX_ERROR_ENTRY_SYMBOL_NOT_FOUND;
    auto* query = reinterpret_cast<qr7cpu::OptixQueryFunctionTableFn*>(symbol);
    const OptixResult result =
        query(qr7cpu::OPTIX_ABI_VERSION, 0, nullptr, nullptr, &table, sizeof(OptixFunctionTable));
    if (result != OPTIX_SUCCESS)
        table = OptixFunctionTable{};
    return result;
}

}  // namespace quillray
