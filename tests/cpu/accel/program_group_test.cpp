// Program groups: raygen, miss and hit groups resolved to their entry points, empty miss groups,
// the built-in curve intersection, missing entries reported in the caller's log, and groups that
// belong to their context.
#include "accel_support.h"

#include "program_group/program_group_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace qr7test {
namespace {

// Turns program descriptions into program groups through the OptiX function table and checks the
// result code, the log text and the object behind the handle. The builders raygen, miss and
// hitGroup fill a description, create submits it and gathers what came back, and findProgramGroup
// gives access to what was resolved. The ProgramGroups fixture supplies a context and two modules
// loaded in it; a group and its modules must belong to the same context. The last two tests make
// their own context, one to destroy it midway and one to set the environment before it exists.
std::string readImage(const char* path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    // Stream-buffer iterators skip nothing, so whitespace and zero bytes in the image are kept.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Used for the loaded and the built-in modules alike, so both are compiled with the same pipeline
// options.
OptixPipelineCompileOptions pipelineOptions() {
    OptixPipelineCompileOptions options{};
    options.traversableGraphFlags = OPTIX_TRAVERSABLE_GRAPH_FLAG_ALLOW_SINGLE_LEVEL_INSTANCING;
    options.numPayloadValues = 4;
    options.numAttributeValues = 6;
    options.pipelineLaunchParamsVariableName = "params";
    options.usesPrimitiveTypeFlags = 0x8000000Fu;
    return options;
}

// The image string is gone on return, so module creation has to take what it needs during the
// call. A failure is recorded with EXPECT, and the caller may get a null module.
OptixModule loadModule(const Context& context, const char* path) {
    const std::string image = readImage(path);
    const OptixModuleCompileOptions compile{};
    const OptixPipelineCompileOptions pipeline = pipelineOptions();
    OptixModule module = nullptr;
    EXPECT_EQ(optix().optixModuleCreateFromPTX(context.handle(), &compile, &pipeline, image.data(), image.size(),
                                               nullptr, nullptr, &module),
              OPTIX_SUCCESS);
    return module;
}

// The module is meant for the intersection slot of a hit group without an entry name; its type
// then becomes the primitive type of the group.
OptixModule curveModule(const Context& context, OptixPrimitiveType type) {
    const OptixModuleCompileOptions compile{};
    const OptixPipelineCompileOptions pipeline = pipelineOptions();
    const OptixBuiltinISOptions options{type, 0, 0, 0};
    OptixModule module = nullptr;
    EXPECT_EQ(optix().optixBuiltinISModuleGet(context.handle(), &compile, &pipeline, &options, &module), OPTIX_SUCCESS);
    return module;
}

// The description is zeroed first because nonzero flags are refused. It stores the name as a
// pointer, so the string must live until the group is created; the tests pass literals.
OptixProgramGroupDesc raygen(OptixModule module, const char* name) {
    OptixProgramGroupDesc description{};
    description.kind = OPTIX_PROGRAM_GROUP_KIND_RAYGEN;
    description.raygen = {module, name};
    return description;
}

OptixProgramGroupDesc miss(OptixModule module, const char* name) {
    OptixProgramGroupDesc description{};
    description.kind = OPTIX_PROGRAM_GROUP_KIND_MISS;
    description.miss = {module, name};
    return description;
}

// The intersection arguments settle the primitive type of the group: none means triangles, a
// module with a name means custom primitives, and a built-in module without a name means that
// module's curve type.
OptixProgramGroupDesc hitGroup(OptixModule closestHit, const char* closestHitName, OptixModule intersection = nullptr,
                               const char* intersectionName = nullptr) {
    OptixProgramGroupDesc description{};
    description.kind = OPTIX_PROGRAM_GROUP_KIND_HITGROUP;
    description.hitgroup.moduleCH = closestHit;
    description.hitgroup.entryFunctionNameCH = closestHitName;
    description.hitgroup.moduleIS = intersection;
    description.hitgroup.entryFunctionNameIS = intersectionName;
    return description;
}

// logSize goes in as the capacity of the log buffer and comes back as the length of the whole
// message with its terminator, even if the buffer was too short for it.
struct Creation {
    OptixResult result;
    OptixProgramGroup group = nullptr;
    std::string log;
    size_t logSize;
};

Creation create(const Context& context, const OptixProgramGroupDesc& description, size_t logCapacity = 8192) {
    // The '#' filling makes a missing terminator visible: the text would run on into the filling.
    // The buffer has one byte more than the call is told about.
    std::vector<char> log(logCapacity + 1, '#');
    Creation creation{};
    creation.logSize = logCapacity;
    const OptixProgramGroupOptions options{};
    creation.result = optix().optixProgramGroupCreate(context.handle(), &description, 1, &options, log.data(),
                                                      &creation.logSize, &creation.group);
    // The search for the end stops at the stated capacity, so an unterminated log is not read past
    // it.
    creation.log = std::string(log.data(), strnlen(log.data(), logCapacity));
    return creation;
}

// The context is declared before the modules because their initialisers use it. GoogleTest makes a
// new fixture for each test, so a test may destroy a module without affecting the others.
class ProgramGroups : public ::testing::Test {
protected:
    Context m_context;
    OptixModule m_probe = loadModule(m_context, QR7_PROBE_IMAGE);
    OptixModule m_chit = loadModule(m_context, QR7_DUMMY_CHIT_IMAGE);
};

TEST_F(ProgramGroups, GroupsResolveTheirEntryPoints) {
    const Creation ray = create(m_context, raygen(m_probe, "__raygen__launch_index"));
    ASSERT_EQ(ray.result, OPTIX_SUCCESS) << ray.log;
    EXPECT_EQ(ray.log, "");
    // An empty log still has its terminator, hence 1 and not 0.
    EXPECT_EQ(ray.logSize, 1u);
    const std::shared_ptr<ProgramGroup> rayGroup = findProgramGroup(ray.group);
    ASSERT_TRUE(rayGroup);
    EXPECT_EQ(rayGroup->kind(), OPTIX_PROGRAM_GROUP_KIND_RAYGEN);
    EXPECT_EQ(rayGroup->entry().function, rayGroup->entry().module->findEntry("__raygen__launch_index"));
    // Without this check the comparison above would also pass if both lookups had returned null.
    EXPECT_NE(rayGroup->entry().function, nullptr);

    // Closest hit and intersection come from different modules, so each name has to be looked up
    // in its own module.
    const Creation custom =
        create(m_context, hitGroup(m_chit, "__closesthit__dummy", m_probe, "__intersection__report_three"));
    ASSERT_EQ(custom.result, OPTIX_SUCCESS) << custom.log;
    const std::shared_ptr<ProgramGroup> customGroup = findProgramGroup(custom.group);
    EXPECT_EQ(customGroup->kind(), OPTIX_PROGRAM_GROUP_KIND_HITGROUP);
    EXPECT_EQ(customGroup->primitiveType(), OPTIX_PRIMITIVE_TYPE_CUSTOM);
    EXPECT_TRUE(customGroup->closestHit());
    EXPECT_TRUE(customGroup->intersection());
    EXPECT_EQ(customGroup->intersection().function,
              customGroup->intersection().module->findEntry("__intersection__report_three"));

    const Creation triangles = create(m_context, hitGroup(m_chit, "__closesthit__dummy"));
    ASSERT_EQ(triangles.result, OPTIX_SUCCESS) << triangles.log;
    EXPECT_EQ(findProgramGroup(triangles.group)->primitiveType(), OPTIX_PRIMITIVE_TYPE_TRIANGLE);
    // Triangles need no intersection program, so the group has none to call.
    EXPECT_FALSE(findProgramGroup(triangles.group)->intersection());

    for (const OptixPrimitiveType type : {OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR,
                                          OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE,
                                          OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE}) {
        const OptixModule builtin = curveModule(m_context, type);
        const Creation curves = create(m_context, hitGroup(m_chit, "__closesthit__dummy", builtin));
        ASSERT_EQ(curves.result, OPTIX_SUCCESS) << curves.log;
        EXPECT_EQ(findProgramGroup(curves.group)->primitiveType(), type);
        // The built-in module contributes only its primitive type; the group gets no callable
        // intersection entry from it.
        EXPECT_FALSE(findProgramGroup(curves.group)->intersection());
    }

    // A hit group with no programs is valid, and its closest hit simply tests false.
    const Creation withoutClosestHit = create(m_context, hitGroup(nullptr, nullptr));
    ASSERT_EQ(withoutClosestHit.result, OPTIX_SUCCESS);
    EXPECT_FALSE(findProgramGroup(withoutClosestHit.group)->closestHit());
}

TEST_F(ProgramGroups, AMissGroupWithoutAModuleIsEmpty) {
    const Creation empty = create(m_context, miss(nullptr, nullptr));
    ASSERT_EQ(empty.result, OPTIX_SUCCESS);
    EXPECT_FALSE(findProgramGroup(empty.group)->entry());
    EXPECT_EQ(findProgramGroup(empty.group)->kind(), OPTIX_PROGRAM_GROUP_KIND_MISS);
    // A name without a module is a contradiction and is refused; only leaving out both makes an
    // empty group.
    EXPECT_EQ(create(m_context, miss(nullptr, "__miss__none")).result, OPTIX_ERROR_INVALID_VALUE);
}

TEST_F(ProgramGroups, RefusalsNameTheProblemInTheCallersLogAndTheContextsLog) {
    const OptixModule curves = curveModule(m_context, OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR);
    // This description and `flagged` below start out valid and get one change each, so the refusal
    // can only come from that change.
    OptixProgramGroupDesc anyHit = hitGroup(m_chit, "__closesthit__dummy");
    anyHit.hitgroup.moduleAH = m_chit;
    anyHit.hitgroup.entryFunctionNameAH = "__anyhit__dummy";
    OptixProgramGroupDesc flagged = raygen(m_probe, "__raygen__launch_index");
    flagged.flags = 1;
    OptixProgramGroupDesc exception{};
    exception.kind = OPTIX_PROGRAM_GROUP_KIND_EXCEPTION;
    struct Case {
        const char* name;
        OptixProgramGroupDesc description;
        OptixResult result;
        const char* logText;
    };
    // The result codes follow a pattern: a well-formed name that the module lacks gives
    // INVALID_FUNCTION_USE, a malformed description gives INVALID_VALUE, and any-hit and exception
    // programs give NOT_SUPPORTED.
    const Case cases[] = {
        {"missing raygen", raygen(m_probe, "__raygen__nowhere"), OPTIX_ERROR_INVALID_FUNCTION_USE,
         "entry function \"__raygen__nowhere\" not found in the ray-generation module"},
        {"missing miss", miss(m_probe, "__miss__nowhere"), OPTIX_ERROR_INVALID_FUNCTION_USE, "\"__miss__nowhere\""},
        {"missing closest hit", hitGroup(m_chit, "__closesthit__nowhere"), OPTIX_ERROR_INVALID_FUNCTION_USE,
         "\"__closesthit__nowhere\" not found in the closest-hit module"},
        {"missing intersection", hitGroup(m_chit, "__closesthit__dummy", m_probe, "__intersection__nowhere"),
         OPTIX_ERROR_INVALID_FUNCTION_USE, "\"__intersection__nowhere\" not found in the intersection module"},
        {"entry of another kind", raygen(m_probe, "__closesthit__hit_info"), OPTIX_ERROR_INVALID_VALUE,
         "does not begin with \"__raygen__\""},
        {"no entry name", raygen(m_probe, nullptr), OPTIX_ERROR_INVALID_VALUE, "no entry name"},
        {"no raygen module", raygen(nullptr, "__raygen__launch_index"), OPTIX_ERROR_INVALID_VALUE, "needs a module"},
        {"built-in module with a name", hitGroup(m_chit, "__closesthit__dummy", curves, "__intersection__x"),
         OPTIX_ERROR_INVALID_VALUE, "takes no entry name"},
        {"built-in module as closest hit", hitGroup(curves, "__closesthit__dummy"), OPTIX_ERROR_INVALID_VALUE,
         "built-in intersection module"},
        {"dead module", raygen(reinterpret_cast<OptixModule>(0xC2000001000000FFull), "__raygen__launch_index"),
         OPTIX_ERROR_INVALID_VALUE, "names no live module"},
        {"any hit", anyHit, OPTIX_ERROR_NOT_SUPPORTED, "any-hit"},
        {"flags", flagged, OPTIX_ERROR_INVALID_VALUE, "flags must be 0"},
        {"exception", exception, OPTIX_ERROR_NOT_SUPPORTED, "not supported"},
    };
    for (const Case& c : cases) {
        const Creation creation = create(m_context, c.description);
        EXPECT_EQ(creation.result, c.result) << c.name;
        EXPECT_NE(creation.log.find(c.logText), std::string::npos) << c.name << ": " << creation.log;
        // Holds only while the message fits into the default 8192 bytes; with a shorter buffer the
        // size would exceed the text received.
        EXPECT_EQ(creation.logSize, creation.log.size() + 1) << c.name;
        // The caller's text must appear in the context's log as a whole, not just the fragment
        // looked for above.
        EXPECT_NE(m_context.log().find(creation.log), std::string::npos) << c.name << ": " << m_context.log();
    }
}

TEST_F(ProgramGroups, AShortLogBufferGetsTheStartOfTheTextAndTheSizeOfAllOfIt) {
    const Creation full = create(m_context, raygen(m_probe, "__raygen__nowhere"));
    const Creation cut = create(m_context, raygen(m_probe, "__raygen__nowhere"), 10);
    // A capacity of 10 leaves room for nine characters and the terminator, while the reported size
    // still covers the full text, so a caller can tell how large a buffer to provide.
    EXPECT_EQ(cut.log, full.log.substr(0, 9));
    EXPECT_EQ(cut.logSize, full.log.size() + 1);
}

TEST_F(ProgramGroups, AModuleOfAnotherContextIsRefused) {
    Context other;
    // The image is the same one the fixture loads, so only the owning context can cause the
    // refusal.
    const OptixModule foreign = loadModule(other, QR7_PROBE_IMAGE);
    const Creation creation = create(m_context, raygen(foreign, "__raygen__launch_index"));
    EXPECT_EQ(creation.result, OPTIX_ERROR_INVALID_VALUE);
    EXPECT_NE(creation.log.find("another device context"), std::string::npos) << creation.log;
}

TEST_F(ProgramGroups, AFailedBatchHandsOutNoGroup) {
    // The first description is valid and the second is not. The first group must not be handed out
    // either, as the caller sees only an error and would not know to destroy it.
    const OptixProgramGroupDesc descriptions[] = {raygen(m_probe, "__raygen__launch_index"),
                                                  miss(m_probe, "__miss__nowhere")};
    OptixProgramGroup groups[2] = {nullptr, nullptr};
    const OptixProgramGroupOptions options{};
    EXPECT_EQ(optix().optixProgramGroupCreate(m_context.handle(), descriptions, 2, &options, nullptr, nullptr, groups),
              OPTIX_ERROR_INVALID_FUNCTION_USE);
    EXPECT_EQ(groups[0], nullptr);
    EXPECT_EQ(groups[1], nullptr);
}

TEST_F(ProgramGroups, InvalidArguments) {
    const OptixProgramGroupDesc description = raygen(m_probe, "__raygen__launch_index");
    const OptixProgramGroupOptions options{};
    OptixProgramGroup group = nullptr;
    // These calls start from a valid one and spoil a single argument each: the context, the
    // descriptions, the count and the output pointer.
    EXPECT_EQ(optix().optixProgramGroupCreate(nullptr, &description, 1, &options, nullptr, nullptr, &group),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixProgramGroupCreate(m_context.handle(), nullptr, 1, &options, nullptr, nullptr, &group),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixProgramGroupCreate(m_context.handle(), &description, 0, &options, nullptr, nullptr, &group),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixProgramGroupCreate(m_context.handle(), &description, 1, &options, nullptr, nullptr, nullptr),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixProgramGroupDestroy(nullptr), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixProgramGroupDestroy(reinterpret_cast<OptixProgramGroup>(m_probe)),
              OPTIX_ERROR_INVALID_VALUE);  // a handle of another kind
}

TEST_F(ProgramGroups, DestroyInvalidatesTheHandleAndAGroupKeepsItsModulesLoaded) {
    const Creation creation = create(m_context, raygen(m_probe, "__raygen__launch_index"));
    ASSERT_EQ(creation.result, OPTIX_SUCCESS);
    // This reference keeps the group object alive past the destruction of its handle, but it does
    // not keep the handle valid: the lookup below finds nothing and a second destroy is refused.
    const std::shared_ptr<ProgramGroup> group = findProgramGroup(creation.group);
    // Destroying the module gives up its handle only. The group still refers to the module, so the
    // image stays loaded and the entry point remains usable.
    ASSERT_EQ(optix().optixModuleDestroy(m_probe), OPTIX_SUCCESS);
    EXPECT_NE(group->entry().module->imageHandle(), nullptr);
    EXPECT_EQ(optix().optixProgramGroupDestroy(creation.group), OPTIX_SUCCESS);
    EXPECT_FALSE(findProgramGroup(creation.group));
    EXPECT_EQ(optix().optixProgramGroupDestroy(creation.group), OPTIX_ERROR_INVALID_VALUE);
}

TEST(ProgramGroupContext, DestroyingTheContextReleasesItsGroups) {
    // Held by pointer so that the context can be destroyed in the middle of the test.
    auto context = std::make_unique<Context>();
    const OptixModule chit = loadModule(*context, QR7_DUMMY_CHIT_IMAGE);
    const Creation creation = create(*context, hitGroup(chit, "__closesthit__dummy"));
    ASSERT_EQ(creation.result, OPTIX_SUCCESS);
    // A weak pointer lets the test watch the group without keeping it alive; a shared one would
    // stop it from ever expiring.
    std::weak_ptr<ProgramGroup> group = findProgramGroup(creation.group);
    context.reset();
    EXPECT_TRUE(group.expired());
    EXPECT_EQ(optix().optixProgramGroupDestroy(creation.group), OPTIX_ERROR_INVALID_VALUE);
}

TEST(ProgramGroupFaults, CreateAndDestroyTakeInjectedFaults) {
    // Set before the context is created. The numbers after the equals signs are OptiX result
    // codes: 7900 is OPTIX_ERROR_CUDA_ERROR and 7001 is OPTIX_ERROR_INVALID_VALUE. The create
    // fault strikes the first call only, so the same request succeeds the second time.
    setenv("QUILLRAY_OPTIX_FAULTS", "optixProgramGroupCreate@0#1=7900,optixProgramGroupDestroy@0=7001", 1);
    Context context;
    const OptixModule chit = loadModule(context, QR7_DUMMY_CHIT_IMAGE);
    EXPECT_EQ(create(context, hitGroup(chit, "__closesthit__dummy")).result, OPTIX_ERROR_CUDA_ERROR);
    const Creation creation = create(context, hitGroup(chit, "__closesthit__dummy"));
    ASSERT_EQ(creation.result, OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixProgramGroupDestroy(creation.group), OPTIX_ERROR_INVALID_VALUE);
    // The injected failure leaves the group registered, so a failed destroy has not half removed
    // it.
    EXPECT_TRUE(findProgramGroup(creation.group));
}

}  // namespace
}  // namespace qr7test
