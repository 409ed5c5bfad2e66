#include "scene_document.h"

#include "input_file.h"
#include "scene_error.h"

#include <algorithm>
#include <fstream>

namespace qr7render {

namespace {

// Deeper documents are refused before they are built: the Python reader's parser recurses, and
// no scene needs more than a few levels.
constexpr int kMaxNesting = 256;

struct TooDeep {};

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest is the reason.
std::string parserReason(const nlohmann::json::exception& error) {
    const std::string text = error.what();
    const size_t end = text.find("] ");
    return text.starts_with('[') && end != std::string::npos ? text.substr(end + 2) : text;
}

// JSON with nesting bounded; errors name `file`.
template <typename Input>
nlohmann::json parseJson(Input&& input, const std::filesystem::path& file) {
    const auto limitNesting = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        using Event = nlohmann::json::parse_event_t;
        if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxNesting)
            throw TooDeep{};
        return true;
    };
    try {
        return nlohmann::json::parse(std::forward<Input>(input), limitNesting);
    } catch (const TooDeep&) {
        throw SceneError(file.string(), "arrays and objects nest deeper than " + std::to_string(kMaxNesting) + " levels");
    } catch (const nlohmann::json::exception& error) {
        // Parse errors, and numbers beyond a double (1e400), which nlohmann reports apart.
        throw SceneError(file.string(), "not a JSON file: " + parserReason(error));
    }
}

// A file that cannot be opened is blamed on `where`, the include naming it (none for the scene given).
nlohmann::json readSceneFile(const std::filesystem::path& file, const std::string& where) {
    std::ifstream in = openToRead(file, "scene file", where);
    return parseJson(in, file);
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

nlohmann::json parseJsonText(const std::string& text, const std::filesystem::path& file) {
    return parseJson(text, file);
}

std::vector<SceneDocument> loadScene(const std::filesystem::path& file) {
    return SceneLoader().load(file);
}

}  // namespace qr7render
