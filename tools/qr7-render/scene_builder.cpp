/*
 * Turns parsed scene documents into library calls on one tracer. Each document in turn sends its
 * variables, adds its lights to a shared list and registers its textures, materials and
 * geometries; texture and material ids are kept by name in one SceneNames that spans the
 * documents. What exists once per scene, such as the camera or the background, is set after that
 * loop, because it may name a texture from whichever document. The helpers read JSON fields into
 * flat arrays or records before they call the library. A bad field throws out of the build, and
 * what was set up before it stays in the tracer.
 */
#include "scene_builder.h"

#include "geometry_builder.h"
#include "png_image.h"
#include "scene_error.h"
#include "scene_names.h"

#include <quillray7/quillray7.h>
#include <quillray7/records.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace qr7render {

namespace {

constexpr const char* kPinholeCamera = "camera.cu::__raygen__pinhole";
constexpr const char* kAmbientMiss = "miss.cu::__miss__ambient";
constexpr const char* kDiffuse = "diffuse.cu::__closesthit__diffuse";
constexpr const char* kOcclusion = "diffuse.cu::__closesthit__occlusion";

// Name/value arrays in the layout of the library's variable and parameter calls.
template <typename T>
struct NamedValues {
    // One entry per variable, while `values` holds all components end to end: path_seg_range {2,
    // 5} adds one name and two values.
    std::vector<std::string> names;
    std::vector<T> values;

    // No width is stored, so all calls on one instance must pass the same number of components;
    // that is why float and float3 values are gathered in separate instances.
    void add(const std::string& name, std::initializer_list<T> value) {
        names.push_back(name);
        values.insert(values.end(), value);
    }
    // The pointers lead into `names`: call this after the last add(), which could move the
    // strings, and keep the object alive until the library call has returned.
    std::vector<const char*> pointers() const {
        std::vector<const char*> result;
        for (const std::string& name : names)
            result.push_back(name.c_str());
        return result;
    }
    // Counts names, not values: two float3 variables give 2, though `values` then holds 6 floats.
    uint64_t count() const { return names.size(); }
};

// Camera textures 0 and 1 (the thin lens's focus map is texture 0), by name.
std::vector<uint32_t> cameraTextures(const JsonField& camera, const SceneNames& names) {
    const std::optional<JsonField> field = camera.optionalMember("textures");
    if (!field)
        return {};
    if (field->size() > 2)
        field->fail("expected at most 2 texture names (camera textures 0 and 1)");
    // The position in the list is the camera texture number, so the order of the scene file is
    // kept: ["a", "b"] makes "a" texture 0 and "b" texture 1.
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < field->size(); ++i)
        ids.push_back(names.texture(field->at(i)));
    return ids;
}

// Runs after the textures of all documents are registered, since cameraTextures() turns names into
// ids.
void setupCamera(const Tracer& tracer, const JsonField& camera, const SceneNames& names) {
    const std::array<float, 3> eye = camera.member("eye").vec3(), target = camera.member("target").vec3();
    const std::array<float, 3> up = vec3Or(camera, "up", {0.0f, 1.0f, 0.0f});
    // The default for "focus" is the distance to the target: eye (0, 0, 5) and target (0, 0, 0)
    // give 5.
    const float distance = std::hypot(target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]);
    const std::string program = stringOr(camera, "program", kPinholeCamera);
    const std::array<float, 3> values = vec3Or(camera, "values", {0.0f, 0.0f, 0.0f});
    const std::vector<uint32_t> textures = cameraTextures(camera, names);
    // The three `values` are not adjacent in this call: the first goes before the focus, the other
    // two after it.
    const uint32_t id = ApiSetupCamera(tracer.id(), program.c_str(), eye.data(), target.data(), up.data(),
                                       numberOr(camera, "fov", 45.0f), numberOr(camera, "aperture", 0.0f), values[0],
                                       numberOr(camera, "focus", distance), values[1], values[2], 1.0f, 0,
                                       textures.empty() ? nullptr : textures.data(), textures.size());
    ErrorText error;
    // An id of 0 counts as a failure, and the && then keeps ApiSetCurrentCamera from being called
    // with it.
    check(id != 0 && ApiSetCurrentCamera(tracer.id(), id, error) == 1, camera.path(), error);
}

// Without a "miss" member there is no JSON path to blame, so an error on the default program is
// reported under "miss program".
void setupMiss(const Tracer& tracer, const std::optional<JsonField>& miss) {
    const std::string program = miss ? miss->string() : kAmbientMiss;
    ErrorText error;
    check(ApiSetMissProgram(tracer.id(), program.c_str(), error) == 1, miss ? miss->path() : "miss program", error);
}

// The type decides how a JSON value is read and which of the library's name/value groups it joins.
enum class VariableType { Int, Int2, Float, Float3 };

// Both the list of accepted names and their types: a name that is not here is refused in
// setupVariables(). A new entry of an existing type needs no other change in this file. The table
// is built on the first call and shared afterwards.
const std::map<std::string, VariableType>& sceneVariables() {
    static const std::map<std::string, VariableType> variables = {
        {"denoiser_kind", VariableType::Int},        {"path_seg_range", VariableType::Int2},
        {"scene_epsilon", VariableType::Float},      {"tonemap_gamma", VariableType::Float},
        {"tonemap_exposure", VariableType::Float},   {"denoiser_blend", VariableType::Float},
        {"ambient_color", VariableType::Float3},     {"bg_color", VariableType::Float3},
        {"bad_color", VariableType::Float3},         {"levels_low_range", VariableType::Float3},
        {"levels_high_range", VariableType::Float3}, {"sample_offset", VariableType::Int},
        {"clamp_direct", VariableType::Float},       {"clamp_indirect", VariableType::Float},
        {"filter_glossy", VariableType::Float},      {"emissive_sampling", VariableType::Int},
        {"light_tree", VariableType::Int},
    };
    return variables;
}

void setupVariables(const Tracer& tracer, const JsonField& variables) {
    variables.expectObject();
    // ints and int2s have the same element type but must stay apart, because the library gets them
    // as separate groups with a different number of components per name.
    NamedValues<int32_t> ints, int2s;
    NamedValues<float> floats, float3s;
    for (const auto& [name, json] : variables.json().items()) {
        const JsonField field(json, variables.path() + "." + name);
        const auto known = sceneVariables().find(name);
        if (known == sceneVariables().end())
            field.fail("unknown scene variable");
        switch (known->second) {
        case VariableType::Int: ints.add(name, {field.integer()}); break;
        case VariableType::Int2: {
            const auto value = field.int2();
            int2s.add(name, {value[0], value[1]});
            break;
        }
        case VariableType::Float: floats.add(name, {field.number()}); break;
        case VariableType::Float3: {
            const auto value = field.vec3();
            float3s.add(name, {value[0], value[1], value[2]});
            break;
        }
        }
    }
    const auto intNames = ints.pointers(), int2Names = int2s.pointers(), floatNames = floats.pointers(),
               float3Names = float3s.pointers();
    // Groups that no scene variable uses are passed as null with a count of 0. The counts are
    // numbers of names, so the value arrays must hold exactly the matching number of components.
    ApiUpdateVariables(tracer.id(), intNames.data(), ints.values.data(), ints.count(), nullptr, nullptr, 0,
                       int2Names.data(), int2s.values.data(), int2s.count(), floatNames.data(), floats.values.data(),
                       floats.count(), nullptr, nullptr, 0, float3Names.data(), float3s.values.data(),
                       float3s.count());
}

quillray::float3 toFloat3(const std::array<float, 3>& value) {
    return {value[0], value[1], value[2]};
}

quillray::LightData light(const JsonField& field) {
    // Zeroed first, so the fields a kind does not use have a defined value: u and v stay zero for
    // a sphere, the radius for a parallelogram.
    quillray::LightData light{};
    const std::string kind = field.member("kind").string();
    if (kind == "sphere") {
        light.kind = quillray::LIGHT_SPHERE;
        light.position = toFloat3(field.member("position").vec3());
        const JsonField radius = field.member("radius");
        light.radius = radius.number();
        // Negated rather than written as radius <= 0, so that a NaN is refused as well as zero and
        // negative values.
        if (!(light.radius > 0.0f))
            radius.fail("radius must be positive");
    } else if (kind == "parallelogram") {
        light.kind = quillray::LIGHT_PARALLELOGRAM;
        light.position = toFloat3(field.member("corner").vec3());
        light.u = toFloat3(field.member("u").vec3());
        light.v = toFloat3(field.member("v").vec3());
    } else {
        field.member("kind").fail("unknown light kind \"" + kind + "\" (expected \"sphere\" or \"parallelogram\")");
    }
    light.color = toFloat3(vec3Or(field, "color", {1.0f, 1.0f, 1.0f}));
    light.intensity = numberOr(field, "intensity", 1.0f);
    return light;
}

// Appends, so the lights of several documents end up in one list, in document order.
void addLights(std::vector<quillray::LightData>& records, const JsonField& lights) {
    for (size_t i = 0; i < lights.size(); ++i)
        records.push_back(light(lights.at(i)));
}

// Hands over the lights of all documents in a single call; buildScene() leaves it out when there
// are none.
void setupLights(const Tracer& tracer, const std::vector<quillray::LightData>& records) {
    check(ApiSetupLights(tracer.id(), records.data(), static_cast<uint32_t>(records.size())) == 1, "lights", {});
}

// A texture without "address" gets 0, the same mode as "wrap".
int32_t addressMode(const JsonField& texture) {
    const std::optional<JsonField> field = texture.optionalMember("address");
    if (!field)
        return 0;
    static const std::map<std::string, int32_t> modes = {{"wrap", 0}, {"clamp", 1}, {"mirror", 2}, {"border", 3}};
    const auto mode = modes.find(field->string());
    if (mode == modes.end())
        field->fail("unknown address mode (expected \"wrap\", \"clamp\", \"mirror\" or \"border\")");
    return mode->second;
}

void setupTextures(const Tracer& tracer, const JsonField& textures, const SceneFiles& files, SceneNames& names) {
    textures.expectObject();
    for (const auto& [name, json] : textures.json().items()) {
        const JsonField texture(json, textures.path() + "." + name);
        // `names` spans the documents, so a name taken by an included file clashes too. The test
        // comes before the PNG is read, so a duplicate costs no decoding.
        if (names.hasTexture(name))
            texture.fail("a texture of this name is defined already");
        const PngImage image = files.read(texture.member("file"), readPng);
        ErrorText error;
        const uint32_t id = ApiSetupTexture(tracer.id(), image.width, image.height, image.bitsPerChannel,
                                            image.channels, addressMode(texture), image.pixels.data(), error);
        // Both 0 and 0xFFFFFFFF count as failures. The name is registered only after this check,
        // so materials cannot pick up a failed id.
        check(id != 0 && id != 0xFFFFFFFFu, texture.path(), error);
        names.addTexture(name, id);
    }
}

// These two lists decide which group a parameter joins, and with it how many numbers its field
// must have: one here, three in the list below.
const std::vector<std::string> kMaterialFloats = {"light_emission",     "base_roughness",   "reflectivity_index",
                                                  "reflectivity_range", "radiation_length", "normaltilt_iar"};
const std::vector<std::string> kMaterialFloat3s = {"surface_albedo", "refraction_index", "subsurface_color"};

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The three float groups differ only in components per name: 1, 3 and 4.
struct MaterialParameters {
    NamedValues<int32_t> ints;
    NamedValues<float> floats, float3s, float4s;
};

// Sorts each parameter into the group of its width by name; only base_color is sorted by the
// length of its array.
MaterialParameters materialParameters(const JsonField& parameters) {
    parameters.expectObject();
    MaterialParameters result;
    for (const auto& [name, json] : parameters.json().items()) {
        const JsonField field(json, parameters.path() + "." + name);
        if (name == "flags" || name == "priority") {
            result.ints.add(name, {field.integer()});
        } else if (listed(kMaterialFloats, name)) {
            result.floats.add(name, {field.number()});
        } else if (listed(kMaterialFloat3s, name) || (name == "base_color" && json.is_array() && json.size() == 3)) {
            const auto value = field.vec3();
            result.float3s.add(name, {value[0], value[1], value[2]});
        } else if (name == "base_color") {
            // Arrays of three were taken by the branch above, so only four is left: [1, 0.5, 0]
            // goes to float3s, [1, 0.5, 0, 1] to float4s. The is_array() test is needed because
            // size() also counts the members of an object.
            if (!json.is_array() || json.size() != 4)
                field.fail("expected an array of 3 or 4 numbers");
            result.float4s.add(name, {field.at(0).number(), field.at(1).number(), field.at(2).number(),
                                      field.at(3).number()});
        } else {
            field.fail("unknown material parameter");
        }
    }
    return result;
}

// Texture ids per sampler set of a material, in the order of ApiSetupMaterial's lists.
struct MaterialTextures {
    std::array<std::vector<uint32_t>, 4> ids;
    // The length of the longest list: two color textures and one normal texture give 2, and a
    // material without textures gives 0.
    uint32_t slots() const {
        size_t slots = 0;
        for (const auto& list : ids)
            slots = std::max(slots, list.size());
        return static_cast<uint32_t>(slots);
    }
};

// The caller must have checked that `textures` is an object, as setupMaterial() does: items()
// would also walk an array, with its indices as names.
MaterialTextures materialTextures(const std::optional<JsonField>& textures, const SceneNames& names) {
    MaterialTextures result;
    if (!textures)
        return result;
    // The position here picks the list in MaterialTextures: "normal" is at 3 and fills ids[3].
    // Reorder it only together with the arguments of ApiSetupMaterial.
    static const std::array<std::string, 4> sets = {"color", "roughness", "metalness", "normal"};
    for (const auto& [name, json] : textures->json().items()) {
        const JsonField list(json, textures->path() + "." + name);
        const auto set = std::find(sets.begin(), sets.end(), name);
        if (set == sets.end())
            list.fail("unknown texture set (expected \"color\", \"roughness\", \"metalness\" or \"normal\")");
        for (size_t i = 0; i < list.size(); ++i)
            result.ids[set - sets.begin()].push_back(names.texture(list.at(i)));
    }
    return result;
}

// Creates the material and returns its id; setupMaterials() does the registering by name.
uint32_t setupMaterial(const Tracer& tracer, const JsonField& material, const SceneNames& names) {
    const std::string radiance = stringOr(material, "radiance", kDiffuse);
    const std::string occlusion = stringOr(material, "occlusion", kOcclusion);
    const std::optional<JsonField> parameterField = material.optionalMember("parameters");
    // Missing "parameters" become empty groups, which pass through the same library call with
    // counts of 0.
    const MaterialParameters parameters =
        parameterField ? materialParameters(*parameterField) : MaterialParameters{};
    const std::optional<JsonField> textureField = material.optionalMember("textures");
    if (textureField)
        textureField->expectObject();
    const MaterialTextures textures = materialTextures(textureField, names);
    // These arrays point into the strings of `parameters`, which therefore has to outlive the
    // ApiSetupMaterial call.
    const auto intNames = parameters.ints.pointers(), floatNames = parameters.floats.pointers(),
               float3Names = parameters.float3s.pointers(), float4Names = parameters.float4s.pointers();
    ErrorText error;
    const uint32_t id = ApiSetupMaterial(
        tracer.id(), radiance.c_str(), occlusion.c_str(), intNames.data(), parameters.ints.values.data(),
        parameters.ints.count(), floatNames.data(), parameters.floats.values.data(), parameters.floats.count(),
        float3Names.data(), parameters.float3s.values.data(), parameters.float3s.count(), float4Names.data(),
        parameters.float4s.values.data(), parameters.float4s.count(), textures.ids[0].data(), textures.ids[0].size(),
        textures.ids[1].data(), textures.ids[1].size(), textures.ids[2].data(), textures.ids[2].size(),
        textures.ids[3].data(), textures.ids[3].size(), textures.slots(), error);
    check(id != 0, material.path(), error);
    return id;
}

void setupMaterials(const Tracer& tracer, const JsonField& materials, SceneNames& names) {
    materials.expectObject();
    for (const auto& [name, json] : materials.json().items()) {
        const JsonField material(json, materials.path() + "." + name);
        if (names.hasMaterial(name))
            material.fail("a material of this name is defined already");
        // The material is created before addMaterial() runs, so a name is registered only once its
        // id is known to be good.
        names.addMaterial(name, setupMaterial(tracer, material, names));
    }
}

void setupBackground(const Tracer& tracer, const JsonField& background, const SceneNames& names) {
    check(ApiSetBackgroundTexture(tracer.id(), names.texture(background)) == 1, background.path(), {});
}

// Stages in the order given; the denoiser goes first whatever its place and applies exposure and
// gamma itself.
void setupPostprocessing(const Tracer& tracer, const JsonField& stages) {
    static const std::map<std::string, uint32_t> kinds = {{"levels", 1}, {"gamma", 2}, {"denoiser", 7}};
    // Each entry makes its own library call, so a stage listed twice is added twice.
    for (size_t i = 0; i < stages.size(); ++i) {
        const JsonField stage = stages.at(i);
        const auto kind = kinds.find(stage.string());
        if (kind == kinds.end())
            stage.fail("unknown post-processing stage (expected \"levels\", \"gamma\" or \"denoiser\")");
        ApiAddPostprocessing(tracer.id(), kind->second);
    }
}

// What one document adds to the scene, in the order of its dependencies: textures before the
// materials that name them, materials before the geometries.
void addDocument(const Tracer& tracer, const SceneDocument& document, SceneNames& names,
                 std::vector<quillray::LightData>& lights) {
    // A document sees the names of the documents before it and its own, not those of later ones: a
    // material in an included file cannot use a texture that the including file defines.
    const JsonField scene = document.root();
    if (const auto variables = scene.optionalMember("variables"))
        setupVariables(tracer, *variables);
    if (const auto list = scene.optionalMember("lights"))
        addLights(lights, *list);
    if (const auto textures = scene.optionalMember("textures"))
        setupTextures(tracer, *textures, document.files, names);
    if (const auto materials = scene.optionalMember("materials"))
        setupMaterials(tracer, *materials, names);
    if (const auto geometries = scene.optionalMember("geometries"))
        for (size_t i = 0; i < geometries->size(); ++i)
            buildGeometry(tracer, geometries->at(i), document.files, names);
}

// The member of the last document that has it.
std::optional<JsonField> lastMember(const std::vector<SceneDocument>& documents, const std::string& name) {
    // Searches from the back, so the scene file itself wins over its includes. The member is taken
    // whole, not merged: a camera that gives only "eye" does not inherit "target" from an included
    // camera.
    for (auto document = documents.rbegin(); document != documents.rend(); ++document)
        if (auto member = document->root().optionalMember(name))
            return member;
    return std::nullopt;
}

}  // namespace

// `documents` must not be empty, since back() is used below; loadScene() returns at least the
// scene file itself.
void buildScene(const Tracer& tracer, const std::vector<SceneDocument>& documents) {
    SceneNames names;
    std::vector<quillray::LightData> lights;
    for (const SceneDocument& document : documents)
        addDocument(tracer, document, names, lights);
    const std::optional<JsonField> camera = lastMember(documents, "camera");
    // When no document has a camera, the last one is asked for it as a required member, so the
    // error carries that document's path.
    setupCamera(tracer, camera ? *camera : documents.back().root().member("camera"), names);
    setupMiss(tracer, lastMember(documents, "miss"));
    if (!lights.empty())
        setupLights(tracer, lights);
    if (const auto background = lastMember(documents, "background_texture"))
        setupBackground(tracer, *background, names);
    // An empty array counts as having the member, so a scene can drop the stages of a file it
    // includes with "postprocessing": [].
    if (const auto stages = lastMember(documents, "postprocessing"))
        setupPostprocessing(tracer, *stages);
}

}  // namespace qr7render
