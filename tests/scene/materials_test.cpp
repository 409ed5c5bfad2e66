// Materials: parameters, sampler arrays on every device, updates, and the failure messages.
#include "foundation/exception.h"
#include "scene_fixture.h"

#include <bit>
#include <vector>

namespace quillray {
namespace {

using qr7cpu::float3;
using qr7cpu::float4;

// Checks that createMaterial() and updateMaterial() bring parameters, program names and sampler
// arrays to the devices, and that bad input is reported with the right message. A material is
// known by one id, but each device holds its own copy with its own samplers, so the tests pick a
// device through on() and compare with that device's textures. Texture ids come in four lists
// (colour, roughness, metalness, normal) plus one count that sets the length of all four sampler
// arrays. Updates work on top of what the material already holds.
class MaterialsTest : public SceneTest {
protected:
    // The pixel's content does not matter; tests that call this twice rely on getting two
    // different ids.
    uint32_t texture() {
        const unsigned char pixel[4] = {};
        return tracer->setupTexture(1, 1, 8, 4, 0, pixel);
    }
    // The two programs have different entries, a for radiance and b for occlusion, so swapping
    // them would be noticed.
    uint32_t create(const MaterialVariables& v = {}, const MaterialTextureIds& ids = {}, uint32_t count = 0) {
        return tracer->createMaterial("scene_test_mat.cu::__closesthit__a", "scene_test_mat.cu::__closesthit__b", v, ids, count);
    }
    // at() throws for an unknown id, so a material missing from one device fails the test instead
    // of being created empty.
    const Material& on(size_t device, uint32_t id) { return tracer->states()[device].materials.at(id); }

    // The samplers of one array, read back from device memory.
    static std::vector<TextureObject> samplers(const TextureObject* array, uint32_t count) {
        std::vector<TextureObject> values(count);
        EXPECT_EQ(qr7cpu::cudaSuccess, qr7cpu::cudaMemcpy(values.data(), array, count * sizeof(TextureObject),
                                                          qr7cpu::cudaMemcpyDeviceToHost));
        return values;
    }
};

TEST_F(MaterialsTest, DefaultsOnEveryDevice) {
    const uint32_t id = create();
    for (size_t device = 0; device < 3; ++device) {
        const MaterialParams& p = on(device, id).params();
        EXPECT_EQ(1.0f, p.base_color.w);
        // Compares the bits, so even a neighbouring float would fail.
        EXPECT_EQ(0x3FB47AE1u, std::bit_cast<uint32_t>(p.refraction_index.y)) << "1.41";
        EXPECT_EQ(2u, p.flags);
        EXPECT_EQ(0, p.priority);
        EXPECT_EQ(1.0f, p.reflectivity_index);
        EXPECT_EQ(0u, p.tex_count);
        EXPECT_EQ("scene_test_mat.cu", on(device, id).radianceProgram().file);
        EXPECT_EQ("__closesthit__b", on(device, id).occlusionProgram().entry);
    }
}

TEST_F(MaterialsTest, KeysOfEveryKindAndBaseColorAsTripleOrQuadruple) {
    MaterialVariables v;
    v.ints["flags"] = 5;
    v.ints["priority"] = -3;
    v.floats["base_roughness"] = 0.3f;
    v.floats["surface_albedo"] = 9.0f;  // wrong kind: ignored
    v.float3s["subsurface_color"] = float3{0.1f, 0.2f, 0.3f};
    v.float3s["base_color"] = float3{0.5f, 0.5f, 0.5f};
    // The reference points into the device's stored material, so it outlives the create() call.
    const MaterialParams& triple = on(0, create(v)).params();
    EXPECT_EQ(5u, triple.flags);
    EXPECT_EQ(-3, triple.priority);
    EXPECT_EQ(0.3f, triple.base_roughness);
    EXPECT_EQ(1.0f, triple.surface_albedo.x);
    EXPECT_EQ(0.2f, triple.subsurface_color.y);
    EXPECT_EQ(0.5f, triple.base_color.x);
    // A triple sets x, y and z only; w keeps its default of 1.
    EXPECT_EQ(1.0f, triple.base_color.w);

    // The triple is still in v, so both forms are now given and the quadruple wins: x is 0.25, not
    // 0.5.
    v.float4s["base_color"] = float4{0.25f, 0.25f, 0.25f, 0.75f};
    const MaterialParams& quadruple = on(0, create(v)).params();
    EXPECT_EQ(0.25f, quadruple.base_color.x);
    EXPECT_EQ(0.75f, quadruple.base_color.w);
}

TEST_F(MaterialsTest, TextureCountDecidesHowManyIdsAreUsed) {
    const uint32_t a = texture(), b = texture();
    // Count 0: no lookup, so even an id that names no texture is ignored.
    const uint32_t none = create({}, MaterialTextureIds{{12345}, {}, {}, {}}, 0);
    EXPECT_EQ(0u, on(0, none).params().tex_count);

    // With a count of 2 the third colour id is dropped, and lists that are too short are filled up
    // with 0. Id 0 means no texture and gives sampler 0 without an error, so {0, b} becomes {0,
    // sampler of b}.
    const uint32_t id = create({}, MaterialTextureIds{{a, b, a}, {0, b}, {}, {a}}, 2);
    for (size_t device = 0; device < 3; ++device) {
        const MaterialParams& p = on(device, id).params();
        const auto& textures = tracer->states()[device].textures;
        EXPECT_EQ(2u, p.tex_count);
        EXPECT_EQ((std::vector<TextureObject>{textures.at(a).sampler(), textures.at(b).sampler()}),
                  samplers(p.color_tex, 2));
        EXPECT_EQ((std::vector<TextureObject>{0, textures.at(b).sampler()}), samplers(p.roughness_tex, 2));
        EXPECT_EQ((std::vector<TextureObject>{0, 0}), samplers(p.metalness_tex, 2));
        EXPECT_EQ((std::vector<TextureObject>{textures.at(a).sampler(), 0}), samplers(p.normal_tex, 2));
    }
}

TEST_F(MaterialsTest, MissingTexturesAndBadNamesAreReported) {
    // The first four rows put the unknown id 77 in one list each, to show which list the message
    // names. The last three have no ids and fail on the radiance name: no separator, no file, no
    // entry.
    const struct {
        const char* radiance;
        MaterialTextureIds ids;
        const char* message;
    } cases[] = {
        {"scene_test_mat.cu::x", {{77}, {}, {}, {}}, "Base color texture not found."},
        {"scene_test_mat.cu::x", {{}, {77}, {}, {}}, "Roughness texture not found."},
        {"scene_test_mat.cu::x", {{}, {}, {77}, {}}, "Metalness texture not found."},
        {"scene_test_mat.cu::x", {{}, {}, {}, {77}}, "Normal texture not found."},
        {"scene_test_mat.cu", {}, "Radiance program name not valid."},
        {"::x", {}, "Radiance program name not valid."},
        {"scene_test_mat.cu::", {}, "Radiance program name not valid."},
    };
    for (const auto& c : cases) {
        try {
            // The count must be at least 1 here: with 0 the ids would not be looked up and the
            // first four rows would not throw.
            tracer->createMaterial(c.radiance, "scene_test_mat.cu::y", {}, c.ids, 1);
            ADD_FAILURE() << c.message;
        } catch (const sutil::Exception& error) {
            EXPECT_STREQ(c.message, error.what());
        }
    }
    // A single colon is not a separator, so the occlusion name is refused as well.
    EXPECT_THROW(tracer->createMaterial("scene_test_mat.cu::x", "scene_test_mat.cu:y", {}, {}, 0), sutil::Exception);
    try {
        tracer->createMaterial("scene_test_mat.cu::x", "", {}, {}, 0);
    } catch (const sutil::Exception& error) {
        EXPECT_STREQ("Occlusion program name not valid.", error.what());
    }
}

TEST_F(MaterialsTest, UpdateNeverShrinksAndKeepsIdsNotGiven) {
    const uint32_t a = texture(), b = texture();
    const uint32_t id = create({}, MaterialTextureIds{{a, a, a}, {}, {}, {}}, 3);
    // Taken from device 1 because the arrays compared with them below are read from device 1.
    const TextureObject sa = tracer->states()[1].textures.at(a).sampler();
    const TextureObject sb = tracer->states()[1].textures.at(b).sampler();

    // A count of 1 is below the current 3, so the length stays 3: b replaces the first colour and
    // the other two slots keep a.
    ASSERT_TRUE(tracer->updateMaterial(id, {}, MaterialTextureIds{{b}, {}, {}, {}}, 1));
    const MaterialParams& p = on(1, id).params();
    EXPECT_EQ(3u, p.tex_count);
    EXPECT_EQ((std::vector<TextureObject>{sb, sa, sa}), samplers(p.color_tex, 3));
    // The id lists are kept in step with the samplers, so a later update can start from them.
    EXPECT_EQ((std::vector<uint32_t>{b, a, a}), on(1, id).textureIds().color);

    // Growing to 5 while giving normal ids alone lengthens the other lists too: colour becomes b,
    // a, a, 0, 0, and roughness, which never had an id, becomes five zeros.
    ASSERT_TRUE(tracer->updateMaterial(id, {}, MaterialTextureIds{{}, {}, {}, {b, b, b, b, b}}, 5));
    EXPECT_EQ(5u, on(2, id).params().tex_count);
    EXPECT_EQ((std::vector<TextureObject>{0, 0, 0, 0, 0}), samplers(on(2, id).params().roughness_tex, 5));
    EXPECT_EQ((std::vector<uint32_t>{b, a, a, 0, 0}), on(2, id).textureIds().color);
}

TEST_F(MaterialsTest, UpdateChangesGivenKeysOnlyAndUnknownIdsFail) {
    MaterialVariables v;
    v.floats["light_emission"] = 4.0f;
    const uint32_t id = create(v);
    MaterialVariables change;
    change.float3s["refraction_index"] = float3{1.5f, 1.6f, 1.7f};
    ASSERT_TRUE(tracer->updateMaterial(id, change, {}, 0));
    // Not among the changed keys, so it keeps the 4 given at creation instead of falling back to
    // its default.
    EXPECT_EQ(4.0f, on(2, id).params().light_emission);
    EXPECT_EQ(1.6f, on(2, id).params().refraction_index.y);
    // Changed material parameters mark the shader binding table as out of date, and the
    // accumulated frame count reads 0.
    EXPECT_TRUE(tracer->flags().m_sbt_dirty);
    EXPECT_EQ(0u, tracer->accumFrames());
    // An unknown id is answered with false, unlike an unknown texture, which throws.
    EXPECT_FALSE(tracer->updateMaterial(id + 100, change, {}, 0));
}

}  // namespace
}  // namespace quillray
