/*
 * Refuses, opens and measures files, and words the failures. openToRead first passes the path
 * through requireRegularFile, so a folder or device is turned away before the ifstream touches it,
 * then takes the reason for a failed open from errno. Both throw the sentence cannotOpen builds.
 * fileNameProblem judges the text of a name alone and does not look at the file system.
 */
#include "input_file.h"

#include "scene_error.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace qr7render {

std::string cannotOpen(const std::string& what, const std::filesystem::path& file, const std::string& reason) {
    return "cannot open the " + what + " '" + file.string() + "': " + reason;
}

std::string errnoReason(int error) {
    std::string reason = error != 0 ? std::strerror(error) : "cannot be read";
    if (!reason.empty())
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

void requireRegularFile(const std::filesystem::path& file, const std::string& what, const std::string& where) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    // A path whose status cannot be read, for want of permission say, has an unknown type, which
    // exists() counts as absent. It goes on to the opening too, whose errno gives the reason.
    if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status))
        return;
    const std::string reason = std::filesystem::is_directory(status) ? errnoReason(EISDIR) : "not a regular file";
    throw SceneError(where, cannotOpen(what, file, reason));
}

std::ifstream openToRead(const std::filesystem::path& file, const std::string& what, const std::string& where,
                         std::ios::openmode mode) {
    requireRegularFile(file, what, where);
    // Cleared so that a failed open cannot report an earlier call's error; if it stays 0,
    // errnoReason falls back to its own words.
    errno = 0;
    std::ifstream in(file, mode);
    if (!in)
        throw SceneError(where, cannotOpen(what, file, errnoReason(errno)));
    return in;
}

uintmax_t regularFileSize(const std::filesystem::path& file) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        throw SceneError(file.string(), "cannot read the file's size (" + error.message() + ")");
    return size;
}

std::string fileNameProblem(const std::string& name) {
    if (name.find('\0') != std::string::npos)
        return "a file name cannot contain a NUL character";
    if (name.size() > kMaxPathBytes)
        return "a file name is at most " + std::to_string(kMaxPathBytes) + " bytes long";
    // For "a/b" the parts are [0, 1) and [2, 3); min turns the npos after the last slash into the
    // name's length.
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (end - start > kMaxNameBytes)
            return "a file name's parts between slashes are at most " + std::to_string(kMaxNameBytes) + " bytes long";
        start = end + 1;
    }
    return "";
}

}  // namespace qr7render
