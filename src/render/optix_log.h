// The log callback installed on every OptiX device context.
#pragma once

namespace quillray {

// Writes "[<level>][<tag>]: <message>" to standard error, level right-aligned in 2 characters
// and tag in 12.
void optixLogCallback(unsigned int level, const char* tag, const char* message, void* cbdata);

}  // namespace quillray
