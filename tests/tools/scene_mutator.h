// Deterministic mutations of scene files for fuzzing the scene readers: byte changes, deleted,
// repeated and spliced runs, and tokens that the readers' formats give meaning to (JSON syntax,
// numbers at the edges of their types, file names, .npy shapes). The same seed gives the same
// sequence of inputs.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

class SceneMutator {
public:
    using Files = std::map<std::string, std::string>;

    explicit SceneMutator(uint64_t seed) : m_random(seed) {}

private:
    size_t below(size_t bound) { return bound == 0 ? 0 : std::uniform_int_distribution<size_t>(0, bound - 1)(m_random); }

    template <typename Map>
    auto& pick(Map& files) {
        if (files.count("scene.json") && below(2) == 0)
            return files.at("scene.json");
        auto entry = files.begin();
        std::advance(entry, below(files.size()));
        return entry->second;
    }

    void mutateOnce(std::string& bytes, const std::string& other) {
        static const std::vector<std::string> tokens = {
            "{", "}", "[", "]", "\"", ",", ":", "0", "-1", "-0.5", "1e400", "1e39", "NaN", "Infinity", "null",
            "true", "4294967295", "4294967296", "18446744073709551616", "\"\\ud800\"", "\"a\\u0000b\"",
            "\"include\": \"scene.json\", ", "\"file\"", "\"/dev/zero\"", "\".\"", "\"c.npy\"", "\"t.png\"",
            "\"radii\"", "\"centres\"", "\"geometries\"", "\"textures\"", "\"kind\": \"mesh\"", "[[[[[[[[",
            "\xEF\xBB\xBF", "(4294967296, 4294967296)", "(99999999,)", "'<f8'", "\xFF\xFF\xFF\x7F"};
        const size_t at = below(bytes.size() + 1);
        switch (below(6)) {
        case 0:
            if (!bytes.empty())
                bytes[below(bytes.size())] ^= static_cast<char>(1u << below(8));
            break;
        case 1:
            if (!bytes.empty())
                bytes[below(bytes.size())] = static_cast<char>(below(256));
            break;
        case 2: bytes.erase(at, 1 + below(16)); break;
        case 3: bytes.insert(at, bytes.substr(below(bytes.size() + 1), 1 + below(32))); break;
        case 4: bytes.insert(at, tokens[below(tokens.size())]); break;
        case 5: bytes.insert(at, other.substr(below(other.size() + 1), 1 + below(64))); break;
        }
    }

    std::mt19937_64 m_random;

public:
    // `files` with one to four mutations of one of them (the scene itself half the time).
    Files mutate(Files files, const std::vector<Files>& corpus) {
        std::string& target = pick(files);
        for (size_t count = 1 + below(4); count > 0; --count)
            mutateOnce(target, pick(corpus[below(corpus.size())]));
        return files;
    }
};
