// The scene of the fault sweep, run in a process of its own (fault settings are read once per
// process): a small typical scene set up through the exported interface — instance, camera, miss
// program, a light, a texture, a material, particles, a mesh and a curve, compile, two subframes,
// readback, destroy — and then the same scene once more in a fresh instance. With the argument
// "count" only the first instance runs (the counting run of the sweep, QUILLRAY_CPU_FAULT_COUNTS).
//
// Every step goes on whatever the earlier ones returned, as a careless host would, except those
// that name what a failed step did not create (uploads into a geometry that does not exist). The program
// checks what must hold after any single failed call and writes one "sweep: ..." line per broken
// rule on standard error, exiting with 3:
//  - a step that fails says why (its error text, or what it printed);
//  - nothing stays allocated once the instance is destroyed (with the second argument "release",
//    the failing call frees memory, and the one allocation it refused to free may stay);
//  - a run in which no step failed renders the reference picture (FNV-1a hash of the RGBA8 image,
//    given in hexadecimal as the argument);
//  - the fresh instance afterwards sets up and renders the reference picture.
// The library's own console output goes to a temporary file so that each step's lines can be
// told apart; it is copied to standard output at the end.
#include <quillray7/quillray7_host.h>
#include <quillray7/records.h>

#include <qr7cpu/runtime.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using quillray::float3;

constexpr uint32_t kSize = 16;
constexpr uint32_t kNoGeometry = 0xFFFFFFFFu;

// What the library prints on standard output, step by step.
class Console {
public:
    Console() : m_file(std::tmpfile()) {
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        dup2(fileno(m_file), STDOUT_FILENO);
    }
    ~Console() {
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        std::fputs(m_all.c_str(), stdout);
        std::fclose(m_file);
    }

    // What was printed since the last call.
    std::string take() {
        std::fflush(stdout);
        std::string text;
        char chunk[4096];
        std::fseek(m_file, static_cast<long>(m_all.size()), SEEK_SET);
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, m_file)) > 0;)
            text.append(chunk, n);
        m_all += text;
        return text;
    }

private:
    std::FILE* m_file;
    int m_saved;
    std::string m_all;
};

struct ErrorText {
    char text[16384] = "";
    operator char*() { return text; }
};

// Runs the steps of one instance and keeps count of the failures and the broken rules.
class SceneRun {
public:
    SceneRun(Console& console, const char* name) : m_console(console), m_name(name) {}

    // Records a step: a failure must come with a reason, in `error` or on the console.
    void step(const char* what, bool ok, const char* error = "") {
        const std::string printed = m_console.take();
        if (ok)
            return;
        ++m_failures;
        std::fprintf(stderr, "%s: %s failed: %s%s\n", m_name, what, error, printed.c_str());
        if (!*error && printed.empty())
            broken(std::string(what) + " failed without a reason");
    }

    void broken(const std::string& rule) {
        ++m_broken;
        std::fprintf(stderr, "sweep: %s: %s\n", m_name, rule.c_str());
    }

    int failures() const { return m_failures; }
    int brokenRules() const { return m_broken; }

private:
    Console& m_console;
    const char* m_name;
    int m_failures = 0;
    int m_broken = 0;
};

uint64_t fnv1a(const unsigned char* bytes, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

uint32_t material(SceneRun& run, uint32_t id) {
    const char* floatNames[] = {"light_emission"};
    const float emission = 0.0f;
    const char* float3Names[] = {"base_color"};
    const float3 colour{0.7f, 0.5f, 0.3f};
    ErrorText error;
    const uint32_t materialId =
        ApiSetupMaterial(id, "diffuse.cu::__closesthit__diffuse", "diffuse.cu::__closesthit__occlusion", nullptr,
                         nullptr, 0, floatNames, &emission, 1, float3Names, &colour.x, 1, nullptr, nullptr, 0, nullptr,
                         0, nullptr, 0, nullptr, 0, nullptr, 0, 0, error);
    run.step("ApiSetupMaterial", materialId != 0, error);
    return materialId;
}

void particles(SceneRun& run, uint32_t id, uint32_t materialId) {
    const float3 centres[] = {{-0.5f, 0.3f, 0.0f}, {0.5f, 0.3f, 0.0f}};
    const float radii[] = {0.3f, 0.2f};
    const uint32_t ids[] = {0, 4}, sizes[] = {sizeof(float3), sizeof(float)};
    const void* data[] = {centres, radii};
    ErrorText error;
    const uint32_t geometry = ApiSetupPrimitivesGeometry(
        id, quillray::KindParticleSet, "primitives.cu::__intersection__sphere", ids, sizes, 2, materialId, error);
    run.step("ApiSetupPrimitivesGeometry", geometry != kNoGeometry, error);
    if (geometry == kNoGeometry)
        return;
    run.step("ApiUploadGeometryBuffers (particles)",
             ApiUploadGeometryBuffers(id, geometry, 2, ids, data, 2, error) == 1, error);
}

void mesh(SceneRun& run, uint32_t id, uint32_t materialId) {
    const float3 vertices[] = {
        {-1.0f, -0.8f, -0.5f}, {1.0f, -0.8f, -0.5f}, {1.0f, -0.2f, -0.5f}, {-1.0f, -0.2f, -0.5f}};
    const uint32_t faces[] = {0, 1, 2, 0, 2, 3};
    const uint32_t ids[] = {0, 2}, sizes[] = {sizeof(float3), 3 * sizeof(uint32_t)};
    ErrorText error;
    const uint32_t geometry = ApiSetupTrianglesGeometry(id, quillray::KindMesh, ids, sizes, 2, materialId, error);
    run.step("ApiSetupTrianglesGeometry", geometry != kNoGeometry, error);
    if (geometry == kNoGeometry)
        return;
    run.step("ApiUploadGeometryMeshFaces", ApiUploadGeometryMeshFaces(id, geometry, vertices, 4, faces, 2, error) == 1,
             error);
}

void curve(SceneRun& run, uint32_t id, uint32_t materialId) {
    const float3 points[] = {{-0.8f, 0.8f, 0.0f}, {0.8f, 0.8f, 0.0f}};
    const float widths[] = {0.1f, 0.1f};
    const uint32_t segments[] = {0};
    const uint32_t ids[] = {0, 2, 4}, sizes[] = {sizeof(float3), sizeof(uint32_t), sizeof(float)};
    ErrorText error;
    const uint32_t geometry =
        ApiSetupBSplinesGeometry(id, quillray::KindCurvesLinear, ids, sizes, 3, materialId, error);
    run.step("ApiSetupBSplinesGeometry", geometry != kNoGeometry, error);
    if (geometry == kNoGeometry)
        return;
    const uint32_t pointIds[] = {0, 4};
    const void* pointData[] = {points, widths};
    run.step("ApiUploadGeometryBuffers (curve)",
             ApiUploadGeometryBuffers(id, geometry, 2, pointIds, pointData, 2, error) == 1, error);
    run.step("ApiUploadGeometryBSplineIdx", ApiUploadGeometryBSplineIdx(id, geometry, segments, 1, error) == 1, error);
}

void sceneAround(SceneRun& run, uint32_t id) {
    ErrorText error;
    const float eye[3] = {0.0f, 0.0f, 5.0f}, target[3] = {0.0f, 0.0f, 0.0f}, up[3] = {0.0f, 1.0f, 0.0f};
    const uint32_t camera = ApiSetupCamera(id, "camera.cu::__raygen__pinhole", eye, target, up, 35.0f, 0.0f, 0.0f, 1.0f,
                                           0.0f, 0.0f, 1.0f, 0, nullptr, 0);
    run.step("ApiSetupCamera", camera != 0);
    if (camera)
        run.step("ApiSetCurrentCamera", ApiSetCurrentCamera(id, camera, error) == 1, error);
    run.step("ApiSetMissProgram", ApiSetMissProgram(id, "miss.cu::__miss__background", error) == 1, error);

    quillray::LightData light{};
    light.kind = quillray::LIGHT_SPHERE;
    light.position = {1.0f, 2.0f, 3.0f};
    light.radius = 0.5f;
    light.intensity = 20.0f;
    light.color = {1.0f, 1.0f, 1.0f};
    run.step("ApiSetupLights", ApiSetupLights(id, &light, 1) == 1);

    const unsigned char texels[2 * 2 * 4] = {200, 10, 10, 255, 10, 200, 10, 255, 10, 10, 200, 255, 90, 90, 90, 255};
    const uint32_t texture = ApiSetupTexture(id, 2, 2, 8, 4, 0, texels, error);
    const bool uploaded = texture != 0 && texture != 0xFFFFFFFFu;
    run.step("ApiSetupTexture", uploaded, error);
    if (uploaded)
        run.step("ApiSetBackgroundTexture", ApiSetBackgroundTexture(id, texture) == 1);
}

// What a refused release may keep: the one allocation it did not free.
size_t g_toleratedAllocations = 0;

size_t liveDeviceBytes() {
    size_t bytes = 0;
    for (int device = 0; device < qr7cpu::deviceCount(); ++device)
        bytes += qr7cpu::liveDeviceBytes(device);
    return bytes;
}

void checkReleased(SceneRun& run) {
    const size_t live = qr7cpu::liveAllocationCount();
    if (live > g_toleratedAllocations)
        run.broken(std::to_string(live) + " allocations live after the destroy (" + std::to_string(liveDeviceBytes()) +
                   " device bytes, " + std::to_string(qr7cpu::liveHostBytes()) + " page-locked host bytes)");
    g_toleratedAllocations = live;  // the fresh instance may add nothing
}

// One instance from creation to destruction; returns the hash of its picture (0: none).
uint64_t renderScene(SceneRun& run) {
    ErrorText error;
    const uint32_t id =
        ApiCreatePathTracer(kSize, kSize, 1, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                            nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0, error);
    run.step("ApiCreatePathTracer", id != 0, error);
    if (!id) {
        checkReleased(run);
        return 0;
    }
    sceneAround(run, id);
    const uint32_t materialId = material(run, id);
    particles(run, id, materialId);
    mesh(run, id, materialId);
    curve(run, id, materialId);
    run.step("ApiCompile", ApiCompile(id, error) == 1, error);
    for (int launch = 0; launch < 2; ++launch) {
        const uint32_t status = ApiLaunch(id, 1, 2, error);
        run.step("ApiLaunch", status == 0 || status == 1, error);
    }
    void* pixels = nullptr;
    uint32_t bytes = 0;
    const bool read = ApiGetOutputBuffer(id, &pixels, &bytes, error) == 1;
    run.step("ApiGetOutputBuffer", read && pixels && bytes == kSize * kSize * 4, error);
    const uint64_t hash = read && pixels ? fnv1a(static_cast<const unsigned char*>(pixels), bytes) : 0;
    run.step("ApiDestroyPathTracer", ApiDestroyPathTracer(id, error) == 1, error);
    checkReleased(run);
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    qr7UseLibraryDirectory();
    const bool counting = argc > 1 && std::string(argv[1]) == "count";
    if (argc > 2 && std::string(argv[2]) == "release")
        g_toleratedAllocations = 1;
    const uint64_t reference = argc > 1 && !counting ? std::strtoull(argv[1], nullptr, 16) : 0;
    int broken = 0;
    {
        Console console;
        SceneRun first(console, "faulted instance");
        const uint64_t hash = renderScene(first);
        if (reference && first.failures() == 0 && hash != reference)
            first.broken("every step succeeded but the picture differs from the reference");
        if (counting) {
            std::fprintf(stderr, "sweep: picture %016llx\n", static_cast<unsigned long long>(hash));
            return first.failures() + first.brokenRules() ? 3 : 0;
        }
        SceneRun fresh(console, "fresh instance");
        const uint64_t freshHash = renderScene(fresh);
        if (fresh.failures() != 0)
            fresh.broken("a step of the fresh instance failed");
        else if (reference && freshHash != reference)
            fresh.broken("the fresh instance's picture differs from the reference");
        std::fprintf(stderr, "sweep: picture %016llx, %d failed steps\n", static_cast<unsigned long long>(hash),
                     first.failures());
        broken = first.brokenRules() + fresh.brokenRules();
    }
    return broken ? 3 : 0;
}
