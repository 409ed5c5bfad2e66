// The checks every file a scene reads passes before it is opened. Only a regular file has a size
// that bounds what reading it yields: a device such as /dev/zero never ends and a FIFO blocks, so
// both are refused. Names are bounded by what a Linux file system takes, and a NUL would cut a
// name short, so a different file would be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qr7render {

constexpr size_t kMaxPathBytes = 4095;  // PATH_MAX less its terminating NUL
constexpr size_t kMaxNameBytes = 255;   // NAME_MAX: one component

// Throws a SceneError naming `file` when it exists and is not a regular file (after symbolic
// links); a file that does not exist is left to the caller's "cannot open".
void requireRegularFile(const std::filesystem::path& file);

// The size in bytes of a regular file that was opened.
uintmax_t regularFileSize(const std::filesystem::path& file);

// The reason a file name cannot name a file, or an empty string when it can.
std::string fileNameProblem(const std::string& name);

}  // namespace qr7render
