/*
 * Builds exception texts that begin with the name of an OptiX result: the constructor goes through
 * prefixed to resultName, which takes the name from the loaded function table or, before loading,
 * from a fixed list of loader codes.
 */
#include "foundation/exception.h"

#include "foundation/optix_api.h"

#include <sstream>

namespace sutil {
namespace {

// The codes that can occur before OptiX itself is loaded: those of the loading procedure.
const char* fixedResultName(quillray::OptixResult result) {
    switch (static_cast<int>(result)) {
    case 0: return "OPTIX_SUCCESS";
    case 7001: return "OPTIX_ERROR_INVALID_VALUE";
    case 7801: return "OPTIX_ERROR_UNSUPPORTED_ABI_VERSION";
    case 7802: return "OPTIX_ERROR_FUNCTION_TABLE_SIZE_MISMATCH";
    case 7803: return "OPTIX_ERROR_INVALID_ENTRY_FUNCTION_OPTIONS";
    case 7804: return "OPTIX_ERROR_LIBRARY_NOT_FOUND";
    case 7805: return "OPTIX_ERROR_ENTRY_SYMBOL_NOT_FOUND";
    case 7806: return "OPTIX_ERROR_LIBRARY_UNLOAD_FAILURE";
    default: return "Unknown OptixResult code";
    }
}

std::string prefixed(quillray::OptixResult result, const char* message) {
    std::ostringstream out;
    out << Exception::resultName(result) << ": " << message;
    return out.str();
}

}  // namespace

// The text is complete before the base class is built; this works because resultName is static and
// needs no object.
Exception::Exception(quillray::OptixResult result, const char* message)
    : std::runtime_error(prefixed(result, message)) {}

const char* Exception::resultName(quillray::OptixResult result) {
    // The wrapper calls this table entry without a test, so a null entry has to be caught here.
    if (quillray::g_optixFunctionTable.optixGetErrorName)
        return quillray::optixGetErrorName(result);
    return fixedResultName(result);
}

}  // namespace sutil
