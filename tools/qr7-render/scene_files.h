// Files a scene refers to: relative paths resolve against the scene file's directory, so a scene
// renders the same from any working directory. A name no file can have is refused at its field.
#pragma once

#include "input_file.h"
#include "json_field.h"
#include "scene_error.h"

#include <filesystem>

namespace qr7render {

class SceneFiles {
public:
    explicit SceneFiles(const std::filesystem::path& sceneFile)
        : m_directory(std::filesystem::absolute(sceneFile).parent_path()) {}

    std::filesystem::path resolve(const JsonField& pathField) const {
        const std::filesystem::path path = pathField.string();
        std::filesystem::path resolved = path.is_absolute() ? path : (m_directory / path).lexically_normal();
        if (!resolved.has_filename() && resolved != resolved.root_path())
            resolved = resolved.parent_path();  // "folder/" names the folder, as "folder" does
        if (const std::string problem = fileNameProblem(resolved.string()); !problem.empty())
            pathField.fail(problem);
        return resolved;
    }

    // `read(path)` on the file the field names; its errors also name the field.
    template <typename Reader>
    auto read(const JsonField& pathField, Reader read) const {
        const std::filesystem::path file = resolve(pathField);
        try {
            return read(file);
        } catch (const SceneError& error) {
            throw SceneError(pathField.path(), error.what());
        }
    }

private:
    std::filesystem::path m_directory;
};

}  // namespace qr7render
