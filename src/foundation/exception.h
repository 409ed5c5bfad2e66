// The one exception type of the library. Its text is the only error information that reaches the
// host: exported functions with an error-text buffer copy it out.
#pragma once

#include "foundation/gpu.h"

#include <stdexcept>
#include <string>

namespace sutil {

class Exception : public std::runtime_error {
public:
    explicit Exception(const char* message) : std::runtime_error(message) {}
    explicit Exception(const std::string& message) : std::runtime_error(message) {}

    // The text becomes "<name of result>: <message>".
    Exception(quillray::OptixResult result, const char* message);
    Exception(quillray::OptixResult result, const std::string& message)
        : Exception(result, message.c_str()) {}

    // The name of an OptiX result: OptiX's own once its function table is loaded, a fixed table of
    // the loader's codes before that.
    static const char* resultName(quillray::OptixResult result);
};

}  // namespace sutil
