// The shared cases of the scene readers (tests/scene_cases/cases.json), which the Python reader's
// tests read too: each case is the files of a scene, and either the error line both readers
// give for it, "{dir}" standing for the scene's folder, or none when the scene loads.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

struct SceneCase {
    std::string name;
    std::map<std::string, std::string> files;  // name -> bytes; "scene.json" is the scene
    std::optional<std::string> error;

    // The files written into `directory`, and the error with {dir} replaced by it.
    void write(const std::filesystem::path& directory) const {
        for (const auto& [file, bytes] : files)
            std::ofstream(directory / file, std::ios::binary) << bytes;
    }
    std::string errorIn(const std::filesystem::path& directory) const {
        std::string text = error.value_or("");
        for (size_t at; (at = text.find("{dir}")) != std::string::npos;)
            text.replace(at, 5, directory.string());
        return text;
    }
};

inline void PrintTo(const SceneCase& scene, std::ostream* out) {
    *out << scene.name;
}

inline std::string bytesOfHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// A file's contents: text as it is, or {"hex": "..."} for binary files.
inline std::string fileBytes(const nlohmann::json& contents) {
    return contents.is_string() ? contents.get<std::string>() : bytesOfHex(contents.at("hex").get<std::string>());
}

inline std::vector<SceneCase> loadSceneCases(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot open " + file.string());
    std::vector<SceneCase> cases;
    for (const nlohmann::json& entry : nlohmann::json::parse(in)) {
        SceneCase each{entry.at("name").get<std::string>(), {}, std::nullopt};
        for (const auto& [name, contents] : entry.at("files").items())
            each.files[name] = fileBytes(contents);
        if (!entry.at("error").is_null())
            each.error = entry.at("error").get<std::string>();
        cases.push_back(std::move(each));
    }
    return cases;
}
