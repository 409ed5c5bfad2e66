// Files a scene refers to: relative paths resolve against the scene file's directory, so a scene
// renders the same from any working directory.
#pragma once

#include "json_field.h"

#include <filesystem>

namespace qr7render {

class SceneFiles {
public:
    explicit SceneFiles(const std::filesystem::path& sceneFile)
        : m_directory(std::filesystem::absolute(sceneFile).parent_path()) {}

    std::filesystem::path resolve(const JsonField& pathField) const {
        const std::filesystem::path path = pathField.string();
        return path.is_absolute() ? path : (m_directory / path).lexically_normal();
    }

private:
    std::filesystem::path m_directory;
};

}  // namespace qr7render
