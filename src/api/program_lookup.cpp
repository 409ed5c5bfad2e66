// Exported functions for the process-wide settings of the device-program lookup.
#include "api/boundary.h"
#include "programs/program_name.h"
#include "programs/ptx_lookup.h"

#include <quillray7/quillray7.h>

#include <cstring>

using namespace quillray;

// The architecture name is part of every lookup path, so one that leaves the cuda folder is
// refused; the function has no error buffer, so the refusal goes to standard error.
QR7_API void ApiSetupGpuArchitecture(const char* name) {
    // ApiGpuArchitectureCfg copies the name into a buffer of the documented capacity.
    if (!name || strnlen(name, QR7_ARCHITECTURE_NAME_CAPACITY) == QR7_ARCHITECTURE_NAME_CAPACITY)
        return;
    containedCall(__func__, [&] {
        std::string& architecture = programLookupSettings().architecture;
        if (const std::optional<std::string> fault = folderNameFault(name)) {
            std::cerr << "ApiSetupGpuArchitecture: architecture folder name refused (" << name << "): " << *fault
                      << "; keeping \"" << architecture << "\"." << std::endl;
            return;
        }
        architecture = name;
    });
}

QR7_API void ApiGpuArchitectureCfg(char* out) {
    if (!out)
        return;
    const std::string& name = programLookupSettings().architecture;
    std::memcpy(out, name.c_str(), name.size() + 1);
}

QR7_API void ApiSetupIncludeDir(const char* dir) {
    if (!dir)
        return;
    containedCall(__func__, [&] { programLookupSettings().includeArgs.push_back(std::string("-I") + dir); });
}

QR7_API void ApiSetupLibraryDir(const char* dir) {
    if (!dir)
        return;
    containedCall(__func__, [&] { programLookupSettings().libraryDir = dir; });
}

QR7_API int32_t ApiCompileToPtx(const char* fileName, char* errorText) {
    return guardedCall(__func__, 1, errorText, ErrorEcho::None, [&] {
        loadPtx(fileName ? fileName : "");
        return 0;
    });
}
