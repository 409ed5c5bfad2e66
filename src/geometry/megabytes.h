// Sizes in the console messages of acceleration-structure builds.
#pragma once

#include <cstddef>
#include <string>

namespace quillray {

// Whole MiB, rounded down, followed by " MB": 1048575 bytes read "0 MB".
inline std::string megabytes(size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

}  // namespace quillray
