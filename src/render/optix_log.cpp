/*
 * Prints each OptiX log message as one line on standard error, padding level and tag so that
 * successive lines align.
 */
#include "render/optix_log.h"

#include <iomanip>
#include <iostream>

namespace quillray {

void optixLogCallback(unsigned int level, const char* tag, const char* message, void* /*cbdata*/) {
    std::cerr << "[" << std::setw(2) << level << "][" << std::setw(12) << tag << "]: " << message << "\n";
}

}  // namespace quillray
