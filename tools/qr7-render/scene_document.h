// The documents a scene file stands for. A scene may include other scene files ("include": a path
// or an array of paths, relative to the including file): each included file comes before the
// file that includes it, and each file once, so a shared stage (camera, lights, ground) can be
// written once and used by many scenes.
#pragma once

#include "json_field.h"
#include "scene_files.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace qr7render {

struct SceneDocument {
    nlohmann::json json;
    std::string rootPath;  // "scene" for the file given; "<file>: scene" for a file it includes
    SceneFiles files;      // resolves the paths written in this document

    JsonField root() const { return JsonField(json, rootPath); }
};

// The included documents first, the scene file itself last. Throws a SceneError for a file that
// cannot be read or parsed, a bad "include" and a file that includes itself.
std::vector<SceneDocument> loadScene(const std::filesystem::path& file);

// JSON text as strictly as scene files are parsed (at most 256 levels deep); errors name `file`.
nlohmann::json parseJsonText(const std::string& text, const std::filesystem::path& file);

}  // namespace qr7render
