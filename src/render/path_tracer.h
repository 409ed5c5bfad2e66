// A path-tracer instance: the scene of one host client rendered on a set of devices.
#pragma once

#include "foundation/variable_maps.h"
#include "output/cuda_output_buffer.h"
#include "postprocessing/postprocessing.h"
#include "postprocessing/postprocessing_params.h"
#include "postprocessing/postprocessing_texture.h"
#include "postprocessing/readback.h"
#include "programs/program_ref.h"
#include "render/camera.h"
#include "render/device_state.h"
#include "render/rebuild_flags.h"

#include <quillray7/records.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillray {

enum class VariableMode { Initial, Update };

// Per-pixel images in image order (top row first), pixelCount entries each.
struct AccumulationSums {
    const float4* colour = nullptr;  // required: colour and alpha summed over the samples
    uint32_t sampleCount = 0;        // samples per pixel in the sums, at least 1
    const float4* albedo = nullptr;  // required while albedo is gathered, else not read
    const float4* normal = nullptr;  // required while normals are gathered, else not read
    const float4* hitPositions = nullptr;  // first hits of sample 0; null keeps the current image
    const uint64_t* ids = nullptr;         // ids of sample 0; null keeps the current image
    uint64_t pixelCount = 0;
};

// Throws sutil::Exception naming the first float variable the library reads whose value is NaN
// or infinite: such a value (a gamma, a colour, a blend) would reach every pixel; likewise for a
// negative "sample_offset". Hosts' values are checked with it before they are applied.
void requireValidVariables(const SceneVariables& variables);

class PathTracer {
public:
    // Selects and prepares the devices. Throws sutil::Exception on failure, after releasing what
    // it had prepared.
    PathTracer(uint32_t width, uint32_t height, uint32_t readbackMode, const SceneVariables& variables,
               const std::vector<uint32_t>& requestedOrdinals, int optixLogLevel);
    ~PathTracer();

    PathTracer(const PathTracer&) = delete;
    PathTracer& operator=(const PathTracer&) = delete;

    // The CUDA ordinal of the k-th selected device (0 is the primary), or 0xFFFFFFFF when the
    // instance has fewer devices.
    uint32_t cudaOrdinal(uint32_t k) const;
    // The device that owns the host-visible images.
    uint32_t outputCudaOrdinal() const { return static_cast<uint32_t>(primary().device_idx); }

    // Applies scene variables to every device's launch parameters and to the post-processing
    // settings. Absent keys take their defaults (Initial) or keep their values (Update). Resets
    // the accumulation.
    void applyVariables(const SceneVariables& variables, VariableMode mode);

    // Textures: one id, a copy on every device. Returns the id, or 0 after a failure (reported on
    // standard output, the texture removed from every device).
    uint32_t setupTexture(uint32_t width, uint32_t height, uint32_t bits, uint32_t channels, int addressMode,
                          const void* data);
    bool updateTexture(uint32_t textureId, uint32_t width, uint32_t height, const void* data);

    // Materials. createMaterial throws sutil::Exception; the id is consumed all the same.
    uint32_t createMaterial(const std::string& radianceName, const std::string& occlusionName,
                            const MaterialVariables& variables, const MaterialTextureIds& textureIds,
                            uint32_t texCount);
    bool updateMaterial(uint32_t materialId, const MaterialVariables& variables,
                        const MaterialTextureIds& textureIds, uint32_t texCount);

    // Lights, miss program and background.
    void setupLights(const LightData* lights, uint32_t count);
    void uploadLights(DeviceState& state);
    // Next-event estimation's emitters (the lights and, with emissive_sampling, the primitives
    // of emissive materials) and their light tree, on every device; each geometry learns its
    // first emitter. Part of the compile, before the shader binding tables.
    void compileEmitters();
    // False for a name without a valid "::" split; throws when the program file is not found
    // (the file part is then already stored).
    bool setMissProgram(const std::string& name);
    void setBackgroundTexture(uint32_t textureId);

    // Geometry: one id (process-wide), a copy on every device (src/geometry). Creation throws
    // sutil::Exception ("Material not found.", "IS program name not valid.", a buffer id above 6);
    // the id is consumed all the same, except for a bad buffer id. The other operations return
    // false for a geometry a device does not have; devices already changed keep their changes.
    uint32_t createTriangles(uint32_t kind, const BufferDeclaration& declaration, uint32_t materialId);
    uint32_t createBSplines(uint32_t kind, const BufferDeclaration& declaration, uint32_t materialId);
    uint32_t createPrimitives(uint32_t kind, const std::string& intersectionProgram,
                              const BufferDeclaration& declaration, uint32_t materialId);
    // Mesh vertices (buffer 0) and faces (buffer 2); a count of 0 leaves that buffer alone.
    bool uploadMeshFaces(uint32_t geometryId, const void* vertices, uint32_t vertexCount, const void* faces,
                         uint32_t faceCount);
    // Two arrays for the hit programs: normals in buffers 3 and 4, texture coordinates in 5 and 6.
    bool uploadMeshAttributes(uint32_t geometryId, uint64_t firstBufferId, const void* first, uint32_t firstCount,
                              const void* second, uint32_t secondCount);
    bool uploadBSplineIndices(uint32_t geometryId, const void* indices, uint32_t count);
    // Every buffer, by ascending id, on every device, with the same element count. False (with
    // "upload failed." on standard output) for a buffer the geometry did not declare.
    bool uploadGeometryBuffers(uint32_t geometryId, uint32_t count, const std::map<uint64_t, const void*>& buffers);
    // Runs an upload of `bufferIds` that goes to every device in turn. When it fails part way the
    // later devices never received the data: the buffers are marked failed on every copy, so no
    // device builds from them until they are uploaded again.
    template <class Upload>
    bool uploadEverywhere(uint32_t geometryId, const std::vector<uint64_t>& bufferIds, Upload&& upload);
    // Custom primitives only (their kernels change some buffers in place), from the first device.
    bool downloadGeometryBuffer(uint32_t geometryId, uint64_t bufferId, void* data);
    bool freeGeometryBuffer(uint32_t geometryId, uint64_t bufferId);
    bool setGeometryConstColor(uint32_t geometryId, const float3& color);
    bool setGeometryMaterial(uint32_t geometryId, uint32_t materialId);
    // Custom primitives only; false when a device lacks the texture.
    bool setDisplacementTexture(uint32_t geometryId, uint32_t textureId);
    bool deleteGeometry(uint32_t geometryId);

    // The scene compile: false (after one of its console lines) when geometry or pipelines could
    // not be built; GPU failures throw.
    bool compile();
    // Renders `count` subframes unless the accumulation already holds `limit`: 0 rendered, 1
    // rendered and the limit reached, 2 nothing to do, 0x901 the compile failed.
    uint32_t launch(uint32_t count, uint32_t limit);
    // From a second thread while a launch runs: 1 when a break is (now) requested, else 0.
    uint32_t breakLaunch();
    // One activity at a time: a launch, or a host call that frees what a launch uses (`call`
    // names it in the refusal). The library is called from one thread at a time; this turns such
    // a call from a second thread during a launch into a thrown sutil::Exception instead of a use
    // after free. A call that destroys the instance never ends its activity.
    void beginExclusive(const char* call);
    void endExclusive() noexcept;

    // Cameras.
    uint32_t setupCamera(const CameraData& camera);
    bool setCurrentCamera(uint32_t cameraId, char* errorText);
    bool updateCamera();
    CameraData* findCamera(uint32_t cameraId);
    bool isCurrentCamera(uint32_t cameraId) const { return cameraId == m_currentCamera && m_cameras.count(cameraId); }
    CameraOrbit& orbit() { return m_orbit; }

    // Image size and the per-device sample buffers. A failed resize keeps the previous size
    // (or, should that fail too, none: see restoreSize).
    void resize(uint32_t width, uint32_t height);
    void allocSampleBuffers(DeviceState& state, size_t deviceCount);
    void allocAndFillSampleBuffers(DeviceState& state, size_t deviceCount);
    // False while a device lacks a sample buffer its launch reads (a failed allocation).
    bool sampleBuffersComplete(const DeviceState& state) const;
    // Waits for every device and reports the first error one of them raised.
    void syncAllDevices();
    void clearAccumulation() { m_accumFrames = 0; }
    // Makes `sums` (added up elsewhere, for example over sample ranges rendered by other
    // processes) the accumulation, as if one launch had rendered them: the gather, the
    // post-processing chain and the readback run as after a launch. Throws sutil::Exception for
    // sums that do not fit the instance, changing nothing.
    void loadAccumulation(const AccumulationSums& sums);

    // Post-processing (src/postprocessing): stages run in chain order over the image on the
    // primary device after every launch's gather. Kinds 2 to 6 append their correction stage,
    // 7 puts a denoiser at the front, any other kind appends a levels stage.
    void addPostprocessing(uint32_t kind);
    // Gamma and exposure also reach every device's launch parameters; the accumulation goes on.
    void setPostprocessingGamma(float gamma, float exposure);
    void setPostprocessingLevels(const float3& low, const float3& high);
    // Takes the texture from the primary device and restarts the accumulation; throws
    // sutil::Exception ("TonemapGray texture not found." and so on) when the primary has no
    // texture of that id, changing nothing.
    void setPostprocessingTexture(PostprocessingTexture slot, uint32_t textureId);
    // The requested guide kind and blend; the kind takes effect when a denoiser is next added or
    // the scene variables are next applied.
    void setPostprocessingDenoiser(uint32_t kind, float blend);
    const std::vector<std::unique_ptr<Postprocessing>>& postprocessingChain() const { return m_postprocessing; }

    // Readback. setReadbackMode is false for a mode other than 0 to 4; readbackOnDemand converts
    // the current image into `mode` (1 to 6) and returns its host pixels, or null.
    bool setReadbackMode(uint32_t mode);
    void* readbackOnDemand(uint32_t mode);
    Readback& readback() { return *m_readback; }
    const Readback* onDemandReadback() const { return m_readbackOnDemand.get(); }
    CUDAOutputBuffer<float4>& outputBuffer() { return *m_outputBuffer; }
    // Auxiliary images. The save switches make every launch gather albedo or normals; picking
    // reads one pixel of the last launch's id or hit-position image (false outside the image).
    void resizeAuxBuffers(uint32_t width, uint32_t height);
    void setSaveAlbedo(bool save) { setSaveState(m_saveAlbedo, save); }
    void setSaveNormals(bool save) { setSaveState(m_saveNormals, save); }
    bool readGeomIdAtPoint(uint32_t x, uint32_t y, uint32_t out[4]);
    bool readHitPosAtPoint(uint32_t x, uint32_t y, float out[4]);
    CUDAOutputBuffer<float4>& albedoBuffer() { return *m_albedoBuffer; }
    CUDAOutputBuffer<float4>& normalBuffer() { return *m_normalBuffer; }
    CUDAOutputBuffer<float4>& hitPosBuffer() { return *m_hitPosBuffer; }
    CUDAOutputBuffer<uint64_t>& idBuffer() { return *m_idBuffer; }
    // Albedo and normal images are gathered when saved or when the denoiser needs them.
    bool albedoNeeded() const;
    bool normalNeeded() const;

    const std::vector<DeviceState>& states() const { return m_states; }
    std::vector<DeviceState>& states() { return m_states; }
    const RebuildFlags& flags() const { return m_flags; }
    const std::vector<LightData>& lights() const { return _lights; }
    const ProgramRef& raygenProgram() const { return m_raygen; }
    const ProgramRef& missProgram() const { return m_miss; }
    uint32_t placeholderMaterialId() const { return m_placeholderMaterialId; }
    const PostprocessingParams& postprocessingParams() const { return m_postprocParams; }
    uint32_t accumFrames() const { return m_accumFrames; }
    const DeviceState& primary() const { return m_states.front(); }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

private:
    class LaunchActivity;
    enum class Activity : uint8_t { Idle, Launching, Exclusive };
    void beginActivity(Activity activity, const char* call);

    // The device list has its final size from the start: device states own non-movable
    // registries, and the list never changes size.
    struct Selection {
        explicit Selection(std::vector<int> selected) : ordinals(std::move(selected)) {}
        std::vector<int> ordinals;
    };
    PathTracer(uint32_t width, uint32_t height, uint32_t readbackMode, const SceneVariables& variables,
               const Selection& selection, int optixLogLevel);

    void applySize(uint32_t width, uint32_t height);
    void restoreSize(uint32_t width, uint32_t height) noexcept;
    void prepareDevices(const std::vector<int>& ordinals, int optixLogLevel);
    void createOutputBuffers();
    void setSaveState(bool& saveSwitch, bool save);
    static void releaseSampleBuffers(DeviceState& state);
    void prepareDevice(DeviceState& state, int ordinal, int optixLogLevel);
    void release() noexcept;
    static void releaseDevice(DeviceState& state) noexcept;
    void removeTexture(uint32_t textureId) noexcept;

    // Scene compile, pipelines, shader binding tables and instance structures, per device.
    // The non-empty geometries in geometry order (custom primitives, meshes, curves, each by id),
    // or the placeholder alone.
    static std::vector<GeometryBase*> geometryOrder(DeviceState& state);
    static void countNonEmptyGeometries(DeviceState& state);
    // False (with the faults on standard output) while the programs of a mesh or of curves would
    // read outside its buffers.
    bool meshAttributesInRange();
    bool buildGeometryPrimary();
    void warnOfLargeSceneEpsilon();
    bool buildGeometrySecondary(DeviceState& state, bool& allRelocated);
    void refreshMaterialTextures(DeviceState& state);
    void refreshDisplacementTextures(DeviceState& state);
    static Material& materialOf(DeviceState& state, const GeometryBase& geometry);
    static MaterialSamplers materialSamplers(const DeviceState& state, const MaterialTextureIds& ids, size_t count);
    void createRaygenGroup(DeviceState& state);
    void createMissGroups(DeviceState& state);
    void createGeometryHitGroups(DeviceState& state);
    static void destroyPipeline(DeviceState& state);
    bool createPipeline(DeviceState& state);
    static void buildSbt(DeviceState& state);
    static void buildIas(DeviceState& state, bool withRelocationInfo);
    static void relocateIas(DeviceState& srcState, DeviceState& dstState);
    void runSubframes(uint32_t count);
    void gather(DeviceState& state, float4* out, float4* albedoOut, float4* normalOut, float blend, uint32_t frames,
                uint32_t n);
    void finishLaunch(uint32_t n);
    // The gather of n subframes (frames accumulated in all), post-processing and readback.
    void gatherAndFinish(float blend, uint32_t frames, uint32_t n);
    void uploadToSlots(const float4* image, CUdeviceptr DeviceState::*sums);
    // Post-processing: the chain over the output image (primary device current), the chain's
    // texture objects taken again after textures were recreated, the guide images and
    // per-sample sums made to follow the active denoiser kind, and the chain's release.
    void runPostprocessing();
    void resolvePostprocessingTextures();
    void addDenoiser();
    void refreshGuideBuffers();
    void releasePostprocessing() noexcept;
    void setRaygenProgram(const std::string& name);
    std::vector<EmitterData> gatherEmitters();
    void appendEmissivePrimitives(GeometryBase& geometry, std::vector<EmitterData>& emitters);
    static void uploadEmitters(DeviceState& state, const std::vector<EmitterData>& emitters,
                               const std::vector<LightTreeNode>& tree);
    static void releaseEmitters(DeviceState& state);
    template <class Geometry, class... Extra>
    uint32_t createGeometry(std::map<uint32_t, Geometry> DeviceState::*geometries, uint32_t kind,
                            const BufferDeclaration& declaration, uint32_t materialId, const Extra&... extra);
    void createPlaceholderGeometries();
    // Throws for a corner index of buffer valuesId + 1 beyond the values of buffer valuesId.
    void checkAttributeIndices(uint32_t geometryId, uint64_t valuesId, uint32_t valueCount, const void* indices,
                               uint32_t indexCount);
    void flagEmptinessChange(uint32_t countBefore, uint32_t countAfter);

    // The host-visible images, on the primary device. Declared first: released last.
    std::unique_ptr<CUDAOutputBuffer<float4>> m_outputBuffer;
    std::unique_ptr<CUDAOutputBuffer<float4>> m_albedoBuffer;
    std::unique_ptr<CUDAOutputBuffer<float4>> m_normalBuffer;
    std::unique_ptr<CUDAOutputBuffer<float4>> m_hitPosBuffer;
    std::unique_ptr<CUDAOutputBuffer<uint64_t>> m_idBuffer;

    std::vector<DeviceState> m_states;  // primary first; never resized after construction
    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_accumFrames = 0;  // subframes accumulated since the last reset
    uint32_t m_totalFrames = 0;  // subframes launched since creation
    std::atomic<Activity> m_activity{Activity::Idle};
    std::atomic<bool> m_breakRequested{false};
    bool m_saveAlbedo = false;
    bool m_saveNormals = false;
    RebuildFlags m_flags;
    bool m_warnedOfSceneEpsilon = false;
    PostprocessingParams m_postprocParams;
    std::vector<std::unique_ptr<Postprocessing>> m_postprocessing;  // the denoiser, if any, first

    std::map<uint32_t, CameraData> m_cameras;
    uint32_t m_currentCamera = 0;
    CameraOrbit m_orbit;
    ProgramRef m_raygen;

    std::vector<LightData> _lights;
    bool m_emissiveSampling = true;  // scene variable emissive_sampling
    bool m_lightTree = true;         // scene variable light_tree: 0 chooses emitters uniformly
    ProgramRef m_miss;
    uint32_t m_placeholderMaterialId = 0;

    // Declared last: released first.
    std::unique_ptr<Readback> m_readback;
    std::unique_ptr<Readback> m_readbackOnDemand;
};

// Throws sutil::Exception unless both are at least 1.
void checkImageSize(uint32_t width, uint32_t height);

// Makes the state's device current; every per-device operation starts with it.
void setDevice(const DeviceState& state);

}  // namespace quillray
