// The one way a scene's files are opened. Only a regular file has a size that bounds what reading
// it yields: a device such as /dev/zero never ends and a FIFO blocks, so both are refused before
// they are opened, as is a folder, which the C library opens and refuses only at the first read.
// Names are bounded by what a Linux file system takes, and a NUL would cut a name short, so a
// different file would be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace qr7render {

constexpr size_t kMaxPathBytes = 4095;  // PATH_MAX less its terminating NUL
constexpr size_t kMaxNameBytes = 255;   // NAME_MAX: one component

// "cannot open the <what> '<file>': <reason>". The Python package's scene reader words it the same.
std::string cannotOpen(const std::string& what, const std::filesystem::path& file, const std::string& reason);

// The C library's words for the errno value `error`, starting in lower case ("no such file or
// directory").
std::string errnoReason(int error);

// Throws SceneError(where, cannotOpen(...)) when `file` exists and is not a regular file (after
// symbolic links): "is a directory" for a folder, "not a regular file" for anything else. A file
// that does not exist is left to the opening, which says so.
void requireRegularFile(const std::filesystem::path& file, const std::string& what, const std::string& where = {});

// The regular `file` opened to read, or SceneError(where, cannotOpen(...)) saying why it cannot be.
std::ifstream openToRead(const std::filesystem::path& file, const std::string& what, const std::string& where = {},
                         std::ios::openmode mode = std::ios::in);

// The size in bytes of a regular file that was opened.
uintmax_t regularFileSize(const std::filesystem::path& file);

// The reason a file name cannot name a file, or an empty string when it can.
std::string fileNameProblem(const std::string& name);

}  // namespace qr7render
