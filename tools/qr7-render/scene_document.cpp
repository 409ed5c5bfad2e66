#include "scene_document.h"

#include "scene_error.h"

#include <algorithm>
#include <fstream>

namespace qr7render {

namespace {

// A file that cannot be opened is blamed on `where`, the include naming it (none for the scene given).
nlohmann::json readSceneFile(const std::filesystem::path& file, const std::string& where) {
    std::ifstream in = openToRead(file, "scene file", where);
    try {
        return nlohmann::json::parse(in);
    } catch (const nlohmann::json::parse_error& error) {
        throw SceneError(file.string(), error.what());
    }
}

class SceneLoader {
public:
    std::vector<SceneDocument> load(const std::filesystem::path& file) {
        add(file, "scene", {});
        return std::move(m_documents);
    }

private:
    void add(const std::filesystem::path& file, const std::string& rootPath, const std::string& includedAt) {
        const std::filesystem::path identity = std::filesystem::weakly_canonical(file);
        m_opened.push_back(identity);
        SceneDocument document{readSceneFile(file, includedAt), rootPath, SceneFiles(file)};
        const JsonField root = document.root();
        root.expectObject();
        if (const auto include = root.optionalMember("include"))
            addIncludes(*include, document.files);
        m_opened.pop_back();
        m_loaded.push_back(identity);
        m_documents.push_back(std::move(document));
    }

    void addIncludes(const JsonField& include, const SceneFiles& files) {
        if (include.json().is_string()) {
            addInclude(include, files);
            return;
        }
        if (!include.json().is_array())
            include.fail("expected a file name or an array of file names");
        for (size_t i = 0; i < include.size(); ++i)
            addInclude(include.at(i), files);
    }

    void addInclude(const JsonField& name, const SceneFiles& files) {
        const std::filesystem::path file = files.resolve(name);
        const std::filesystem::path identity = std::filesystem::weakly_canonical(file);
        if (contains(m_opened, identity))
            name.fail("includes " + file.string() + ", which includes this file");
        if (!contains(m_loaded, identity))
            add(file, file.string() + ": scene", name.path());
    }

    static bool contains(const std::vector<std::filesystem::path>& files, const std::filesystem::path& file) {
        return std::find(files.begin(), files.end(), file) != files.end();
    }

    std::vector<std::filesystem::path> m_opened;  // the chain of files being read, outermost first
    std::vector<std::filesystem::path> m_loaded;
    std::vector<SceneDocument> m_documents;
};

}  // namespace

std::vector<SceneDocument> loadScene(const std::filesystem::path& file) {
    return SceneLoader().load(file);
}

}  // namespace qr7render
