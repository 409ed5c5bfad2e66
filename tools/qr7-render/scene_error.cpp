/*
 * Opens input files for reading and turns failures into a SceneError with a one-line reason.
 */
#include "scene_error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace qr7render {

std::string cannotOpen(const std::string& what, const std::filesystem::path& file, int error) {
    std::string reason = error != 0 ? std::strerror(error) : "cannot be read";
    if (!reason.empty())
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return "cannot open the " + what + " '" + file.string() + "': " + reason;
}

void refuseDirectory(const std::filesystem::path& file, const std::string& what, const std::string& where) {
    std::error_code ignored;
    // With an error code the query does not throw; if it fails, the file passes here and the open
    // reports the reason.
    if (std::filesystem::is_directory(file, ignored))
        throw SceneError(where, cannotOpen(what, file, EISDIR));
}

std::ifstream openToRead(const std::filesystem::path& file, const std::string& what, const std::string& where,
                         std::ios::openmode mode) {
    refuseDirectory(file, what, where);
    // Cleared so that an older error is not reported; if it stays 0, cannotOpen() says "cannot be
    // read".
    errno = 0;
    std::ifstream in(file, mode);
    if (!in)
        throw SceneError(where, cannotOpen(what, file, errno));
    return in;
}

}  // namespace qr7render
