// optixGetErrorName and optixGetErrorString.
#include "common/entry_points.h"

#include <array>

namespace qr7cpu::optix {
namespace {

// One row of the lookup table. Both strings are literals, so a row owns nothing and its pointers
// stay valid for as long as the library is loaded.
struct ErrorText {
    // The search key. The search stops at the first match, so a second row with the same code
    // would never be reached.
    OptixResult code;
    // The enumerator's spelling, for example "OPTIX_ERROR_INVALID_PTX", as optixGetErrorName
    // returns it.
    const char* name;
    // The text for people, for example "Invalid PTX input or module image", as optixGetErrorString
    // returns it.
    const char* description;
};

// Names are exactly the enumerators, so the macro stringizes them rather than repeating them.
#define QR7_ERROR_TEXT(code, description) ErrorText{code, #code, description}
// The array's length is deduced from the rows, so adding a code takes one new line and no count to
// update. The compiler does not notice an enumerator without a row; such a code gets the fallback
// text at run time. The order of the rows does not affect the result, because the search compares
// codes and does not index by them.
constexpr std::array kErrorTexts = {
    QR7_ERROR_TEXT(OPTIX_SUCCESS, "Success"),
    QR7_ERROR_TEXT(OPTIX_ERROR_INVALID_VALUE, "Invalid value"),
    QR7_ERROR_TEXT(OPTIX_ERROR_HOST_OUT_OF_MEMORY, "Host is out of memory"),
    QR7_ERROR_TEXT(OPTIX_ERROR_INVALID_OPERATION, "Invalid operation"),
    QR7_ERROR_TEXT(OPTIX_ERROR_FILE_IO_ERROR, "File I/O error"),
    QR7_ERROR_TEXT(OPTIX_ERROR_INVALID_FILE_FORMAT, "Invalid file format"),
    QR7_ERROR_TEXT(OPTIX_ERROR_DISK_CACHE_INVALID_PATH, "Invalid path to the disk cache"),
    QR7_ERROR_TEXT(OPTIX_ERROR_DISK_CACHE_PERMISSION_ERROR, "No permission to use the disk cache"),
    QR7_ERROR_TEXT(OPTIX_ERROR_DISK_CACHE_DATABASE_ERROR, "Disk cache database error"),
    QR7_ERROR_TEXT(OPTIX_ERROR_DISK_CACHE_INVALID_DATA, "Invalid data in the disk cache"),
    QR7_ERROR_TEXT(OPTIX_ERROR_LAUNCH_FAILURE, "Launch failure"),
    QR7_ERROR_TEXT(OPTIX_ERROR_INVALID_DEVICE_CONTEXT, "Invalid device context"),
    QR7_ERROR_TEXT(OPTIX_ERROR_CUDA_NOT_INITIALIZED, "CUDA is not initialized"),
    QR7_ERROR_TEXT(OPTIX_ERROR_VALIDATION_FAILURE, "Validation failure"),
    QR7_ERROR_TEXT(OPTIX_ERROR_INVALID_PTX, "Invalid PTX input or module image"),
    QR7_ERROR_TEXT(OPTIX_ERROR_INVALID_LAUNCH_PARAMETER, "Invalid launch parameter"),
    QR7_ERROR_TEXT(OPTIX_ERROR_INVALID_PAYLOAD_ACCESS, "Invalid payload access"),
    QR7_ERROR_TEXT(OPTIX_ERROR_INVALID_ATTRIBUTE_ACCESS, "Invalid attribute access"),
    QR7_ERROR_TEXT(OPTIX_ERROR_INVALID_FUNCTION_USE, "Invalid use of a device function"),
    QR7_ERROR_TEXT(OPTIX_ERROR_INVALID_FUNCTION_ARGUMENTS, "Invalid arguments to a device function"),
    QR7_ERROR_TEXT(OPTIX_ERROR_PIPELINE_OUT_OF_CONSTANT_MEMORY, "Pipeline is out of constant memory"),
    QR7_ERROR_TEXT(OPTIX_ERROR_PIPELINE_LINK_ERROR, "Pipeline link error"),
    QR7_ERROR_TEXT(OPTIX_ERROR_ILLEGAL_DURING_TASK_EXECUTE, "Illegal call during task execution"),
    QR7_ERROR_TEXT(OPTIX_ERROR_INTERNAL_COMPILER_ERROR, "Internal compiler error"),
    QR7_ERROR_TEXT(OPTIX_ERROR_DENOISER_MODEL_NOT_SET, "Denoiser model is not set"),
    QR7_ERROR_TEXT(OPTIX_ERROR_DENOISER_NOT_INITIALIZED, "Denoiser is not initialized"),
    QR7_ERROR_TEXT(OPTIX_ERROR_ACCEL_NOT_COMPATIBLE, "Acceleration structure is not compatible"),
    QR7_ERROR_TEXT(OPTIX_ERROR_PAYLOAD_TYPE_MISMATCH, "Payload type mismatch"),
    QR7_ERROR_TEXT(OPTIX_ERROR_PAYLOAD_TYPE_RESOLUTION_FAILED, "Payload type could not be resolved"),
    QR7_ERROR_TEXT(OPTIX_ERROR_PAYLOAD_TYPE_ID_INVALID, "Invalid payload type id"),
    QR7_ERROR_TEXT(OPTIX_ERROR_NOT_SUPPORTED, "Not supported"),
    QR7_ERROR_TEXT(OPTIX_ERROR_UNSUPPORTED_ABI_VERSION, "Unsupported ABI version"),
    QR7_ERROR_TEXT(OPTIX_ERROR_FUNCTION_TABLE_SIZE_MISMATCH, "Function table size mismatch"),
    QR7_ERROR_TEXT(OPTIX_ERROR_INVALID_ENTRY_FUNCTION_OPTIONS, "Invalid options for the entry function"),
    QR7_ERROR_TEXT(OPTIX_ERROR_LIBRARY_NOT_FOUND, "Library not found"),
    QR7_ERROR_TEXT(OPTIX_ERROR_ENTRY_SYMBOL_NOT_FOUND, "Entry symbol not found"),
    QR7_ERROR_TEXT(OPTIX_ERROR_LIBRARY_UNLOAD_FAILURE, "Library could not be unloaded"),
    QR7_ERROR_TEXT(OPTIX_ERROR_DEVICE_OUT_OF_MEMORY, "Device is out of memory"),
    QR7_ERROR_TEXT(OPTIX_ERROR_CUDA_ERROR, "CUDA error"),
    QR7_ERROR_TEXT(OPTIX_ERROR_INTERNAL_ERROR, "Internal error"),
    QR7_ERROR_TEXT(OPTIX_ERROR_UNKNOWN, "Unknown error"),
};
#undef QR7_ERROR_TEXT

// Shared fallback of both functions, so that a caller can print the result without a null check.
constexpr const char* kUnknownCode = "Unknown OptixResult code";

// Returns a pointer into kErrorTexts, or null for a code without a row.
const ErrorText* findErrorText(OptixResult result) {
    // A linear scan, because OptixResult values are not used as indices here. The loop variable
    // must stay a reference: with a copy, the returned address would dangle.
    for (const ErrorText& text : kErrorTexts)
        if (text.code == result)
            return &text;
    // Reached for values outside the list, such as an integer cast to OptixResult; both callers
    // turn the null into kUnknownCode.
    return nullptr;
}

}  // namespace

// For OPTIX_SUCCESS this gives "OPTIX_SUCCESS", where optixGetErrorString gives "Success".
const char* optixGetErrorName(OptixResult result) {
    const ErrorText* text = findErrorText(result);
    return text ? text->name : kUnknownCode;
}

// Uses the same row as optixGetErrorName, so the two strings for a code cannot come from different
// entries.
const char* optixGetErrorString(OptixResult result) {
    const ErrorText* text = findErrorText(result);
    return text ? text->description : kUnknownCode;
}

}  // namespace qr7cpu::optix
