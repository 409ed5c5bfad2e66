// The one error type of qr7-render: every message names where it comes from (a JSON path such as
// "scene.geometries[2].radii", a file, or an option), so a user can fix the input at once.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace qr7render {

class SceneError : public std::runtime_error {
public:
    // An empty `where` leaves the message as it is, for a message that names its file itself.
    SceneError(const std::string& where, const std::string& message)
        : std::runtime_error(where.empty() ? message : where + ": " + message) {}
};

// "cannot open the <what> '<file>': <reason>", the reason being the C library's words for the errno
// value `error`, starting in lower case ("no such file or directory"). The Python package's scene
// reader words it the same.
std::string cannotOpen(const std::string& what, const std::filesystem::path& file, int error);

// Throws SceneError(where, cannotOpen(...)) when `file` is a directory, which the C library opens
// and refuses only at the first read.
void refuseDirectory(const std::filesystem::path& file, const std::string& what, const std::string& where);

// `file` opened to read, or SceneError(where, cannotOpen(...)) saying why it cannot be.
std::ifstream openToRead(const std::filesystem::path& file, const std::string& what, const std::string& where = {},
                         std::ios::openmode mode = std::ios::in);

}  // namespace qr7render
