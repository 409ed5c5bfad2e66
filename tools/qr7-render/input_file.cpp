#include "input_file.h"

#include "scene_error.h"

#include <system_error>

namespace qr7render {

void requireRegularFile(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status))
        return;
    throw SceneError(file.string(), "not a regular file");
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
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (end - start > kMaxNameBytes)
            return "a file name's parts between slashes are at most " + std::to_string(kMaxNameBytes) + " bytes long";
        start = end + 1;
    }
    return "";
}

}  // namespace qr7render
