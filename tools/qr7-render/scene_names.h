// The ids the library gave a scene's named materials and textures, looked up by the fields that
// name them.
#pragma once

#include "json_field.h"

#include <cstdint>
#include <map>
#include <string>

namespace qr7render {

// Maps texture and material names to library ids in two separate tables, so a texture and a
// material may share a name. Entries are added as resources are created and must exist before a
// field refers to them.
class SceneNames {
public:
    // Overwrites an existing entry silently, so callers ask hasTexture() first.
    void addTexture(const std::string& name, uint32_t id) { m_textures[name] = id; }
    void addMaterial(const std::string& name, uint32_t id) { m_materials[name] = id; }

    bool hasTexture(const std::string& name) const { return m_textures.count(name) != 0; }
    bool hasMaterial(const std::string& name) const { return m_materials.count(name) != 0; }

    uint32_t texture(const JsonField& nameField) const { return find(m_textures, nameField, "texture"); }
    uint32_t material(const JsonField& nameField) const { return find(m_materials, nameField, "material"); }

private:
    // An unknown name fails at the field that used it, with `what` telling which table was
    // searched.
    static uint32_t find(const std::map<std::string, uint32_t>& ids, const JsonField& nameField, const char* what) {
        const std::string name = nameField.string();
        const auto found = ids.find(name);
        if (found == ids.end())
            nameField.fail(std::string("no ") + what + " named \"" + name + "\"");
        return found->second;
    }

    std::map<std::string, uint32_t> m_textures;
    std::map<std::string, uint32_t> m_materials;
};

}  // namespace qr7render
