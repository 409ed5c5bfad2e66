/*
 * Quillray 7: a progressive path-tracing library with a flat C interface.
 *
 * Conventions of every function:
 *  - Instances are addressed by an unsigned 32-bit id; 0 is never a valid id. A function called
 *    with an unknown id returns its "unknown instance" value at once and changes nothing.
 *  - Booleans are 8-bit values (non-zero = true); counts of name/value arrays are 64-bit.
 *  - Functions with an `errorText` parameter accept a caller-owned buffer of at least
 *    QR7_ERROR_TEXT_CAPACITY (16 KiB) bytes, or NULL. The buffer is set to "" on entry; on failure
 *    the error text (which may include an OptiX compile log of up to 8 KiB) is copied into it with
 *    its terminating zero, never more than QR7_ERROR_TEXT_CAPACITY bytes in all: caller input a
 *    text quotes (a program or file name) is cut to its first 256 bytes and an ellipsis (U+2026),
 *    and a text that is still too long is cut, never inside a UTF-8 sequence.
 *  - The library starts no threads and takes no locks: call it from one thread at a time. The
 *    single exception is ApiBreakLaunch, which may be called from a second thread during ApiLaunch.
 *    Misuse is refused rather than crashing where it is cheap to see: ApiDestroyPathTracer,
 *    ApiResize, ApiSetReadbackMode, ApiDeleteGeometry and ApiFreeGeometryBuffer fail with a text
 *    while the instance is launching on another thread, ApiLaunch fails (0x900) while one of them
 *    runs, and concurrent ApiCreatePathTracer / ApiDestroyPathTracer calls fail with a text.
 */
#ifndef QUILLRAY7_H
#define QUILLRAY7_H

#include <stdint.h>

#ifdef __cplusplus
#define QR7_EXTERN_C extern "C"
#else
#define QR7_EXTERN_C extern
#endif

#define QR7_API QR7_EXTERN_C __attribute__((visibility("default")))

/* Bytes of an errorText buffer, the terminating zero included. */
#define QR7_ERROR_TEXT_CAPACITY 16384
/* Bytes of the architecture sub-folder name with its terminating zero (ApiGpuArchitectureCfg). */
#define QR7_ARCHITECTURE_NAME_CAPACITY 256

/* ---- Instances and devices ------------------------------------------------------------------ */

/* Number of CUDA devices, or -1 when CUDA or OptiX could not be initialised. The first call
 * discovers the devices and prints their list on standard output. */
QR7_API int32_t ApiGetDeviceCount(void);

/* 10 x (10 x major + minor) of the device's compute capability (860 for 8.6); 0 when there is no
 * such device. */
QR7_API uint32_t ApiGpuArchitecture(uint32_t cudaOrdinal);

/* Creates an instance rendering width x height pixels (each at least 1), read back in `readbackMode`.
 *
 * The initial scene variables come as six name/value arrays (names are NUL-terminated strings,
 * values dense arrays, counts may be 0 with NULL arrays; a NULL array or a NULL name with a
 * non-zero count is refused with the reason); the first occurrence of a name wins:
 *   integers (int32), unsigned 32-bit values, integer pairs (2 x int32), floats,
 *   float pairs (2 x float), float triples (3 x float).
 * `devices` lists the CUDA ordinals to render on, primary first (deviceCount 0: every capable
 * device). `optixLogLevel` (0-4) selects the OptiX messages written to standard error.
 * Returns the new instance id, or 0 on failure with the reason in errorText. */
QR7_API uint32_t ApiCreatePathTracer(uint32_t width, uint32_t height, uint32_t readbackMode,
                                     const char* const* intNames, const int32_t* intValues, uint64_t intCount,
                                     const char* const* uintNames, const uint32_t* uintValues, uint64_t uintCount,
                                     const char* const* int2Names, const int32_t* int2Values, uint64_t int2Count,
                                     const char* const* floatNames, const float* floatValues, uint64_t floatCount,
                                     const char* const* float2Names, const float* float2Values,
                                     uint64_t float2Count, const char* const* float3Names,
                                     const float* float3Values, uint64_t float3Count, const uint32_t* devices,
                                     uint32_t deviceCount, int32_t optixLogLevel, char* errorText);

/* Destroys an instance: 1 when it existed, 0 for an unknown id or a refusal (reason in errorText). */
QR7_API uint32_t ApiDestroyPathTracer(uint32_t id, char* errorText);

/* The CUDA ordinal of the instance's k-th device (k = 0 is the primary); 0 for an unknown id,
 * 0xFFFFFFFF when k is not below the instance's device count. */
QR7_API uint32_t ApiCudaOrdinal(uint32_t id, uint32_t k);

/* The CUDA ordinal of the device that owns the instance's output images; 0xFFFFFFFF for an
 * unknown id. */
QR7_API uint32_t ApiOutputCudaOrdinal(uint32_t id);

/* Hybrid-graphics systems run the process's CUDA work on the discrete GPU when this word is 1. */
QR7_API uint32_t NvOptimusEnablementCuda;

/* ---- Scene variables ---------------------------------------------------------------------------
 * Integers:      "denoiser_kind" (3), "sample_offset" (0): added to the sample index of every
 *                path, so a process renders samples [offset, offset + n) of a larger image
 *                (negative values are refused), "emissive_sampling" (1): 0 leaves emissive
 *                primitives to the paths (not sampled by next-event estimation), "light_tree"
 *                (1): 0 chooses the light of each next-event sample uniformly instead of by
 *                importance
 * Integer pairs: "path_seg_range" (2, 6): segments before Russian roulette, most segments of a
 *                path; the device programs read values above 1024 as 1024
 * Floats:        "scene_epsilon" (0.001), "tonemap_gamma" (2.2), "tonemap_exposure" (1.0),
 *                "denoiser_blend" (0.0), "clamp_direct" (0.0), "clamp_indirect" (0.0): the most a
 *                scattered sample may add from the first hit's lighting and from later bounces,
 *                "filter_glossy" (0.0): the least metal roughness after a non-specular bounce;
 *                0 or less turns each of the last three off
 * Float triples: "ambient_color" (0.1, 0.1, 0.1), "bg_color" (0.01, 0.01, 0.01), "bad_color" (1, 0, 1),
 *                "levels_low_range" (0, 0, 0), "levels_high_range" (1, 1, 1)
 * Names are case-sensitive; a name in another type's array, or an unknown name, is ignored. */

/* Updates the variables given (absent ones keep their values) and restarts the accumulation.
 * The arrays are those of ApiCreatePathTracer. 1, or 0 for an unknown id, a refused array or a
 * NaN or infinite value of a float variable (the reason printed with "err: "; nothing changes).
 * Creation refuses such values too. */
QR7_API uint32_t ApiUpdateVariables(uint32_t id, const char* const* intNames, const int32_t* intValues,
                                    uint64_t intCount, const char* const* uintNames, const uint32_t* uintValues,
                                    uint64_t uintCount, const char* const* int2Names, const int32_t* int2Values,
                                    uint64_t int2Count, const char* const* floatNames, const float* floatValues,
                                    uint64_t floatCount, const char* const* float2Names, const float* float2Values,
                                    uint64_t float2Count, const char* const* float3Names, const float* float3Values,
                                    uint64_t float3Count);

/* ---- Image size, accumulation and output ------------------------------------------------------
 * Readback modes: 0 none, 1 RGBA8, 2 BGRA8, 3 RGBA16, 4 BGRA16 (instance modes); ApiGetOutputBuffer2
 * also converts to 5 RGBA32 and 6 BGRA32 (float). Pixels are dense rows, no padding. Returned
 * pointers point into the library's own mapped host memory: valid until the image is resized, the
 * readback mode changes or the instance is destroyed. */

/* Renders `subframeCount` subframes into the progressive image, unless `accumulationLimit`
 * subframes are accumulated already. 0 rendered (limit not reached), 1 rendered and the limit
 * reached, 2 nothing done (limit already reached), 0x500 unknown instance, 0x900 a failure (reason
 * in errorText), 0x901 the scene could not be compiled. Compiles the scene first. */
QR7_API uint32_t ApiLaunch(uint32_t id, uint32_t subframeCount, uint32_t accumulationLimit, char* errorText);
/* From another thread during ApiLaunch: the launch ends after the subframe it is running. 1 when a
 * break is requested, 0 when no launch runs, 0xFFFFFFFF for an unknown instance. */
QR7_API uint32_t ApiBreakLaunch(uint32_t id);
/* Brings the devices up to date with the scene: 1, 0 (a build failed; see standard output),
 * 0x500 unknown instance, 0x901 a failure (reason in errorText). */
QR7_API uint32_t ApiCompile(uint32_t id, char* errorText);

/* New image size (width and height at least 1): 1, or 0 (with the reason in errorText). Restarts the
 * accumulation. After a failure the instance keeps its previous size and renders on; should even
 * that size no longer be allocated, launches fail until a resize succeeds. */
QR7_API uint32_t ApiResize(uint32_t id, uint32_t width, uint32_t height, char* errorText);
/* The next launch starts a new image: 1, or 0 for an unknown instance. */
QR7_API uint32_t ApiClearAccumulation(uint32_t id);
/* Makes an accumulation summed elsewhere (for example sample ranges rendered by other processes
 * with the variable "sample_offset") the instance's own, as if one launch had rendered it: the
 * gather, the post-processing chain and the readback run as after ApiLaunch, and later launches
 * go on from there (their samples follow the loaded ones). Every array holds `pixelCount` =
 * width x height pixels in image order (top row first), 4 floats each unless said otherwise:
 * colourSums (required) the colour and alpha summed over `sampleCount` samples (at least 1);
 * albedoSums and normalSums the guide sums, required while the instance gathers that guide and
 * not read otherwise (only the direction of a normal sum counts); hitPositions and ids (one
 * uint64_t per pixel) the first-hit images of sample 0, or NULL to keep the current ones.
 * 1, or 0 for an unknown instance or sums that do not fit (the reason in errorText; nothing
 * changes). Refused during a launch. */
QR7_API uint32_t ApiLoadAccumulation(uint32_t id, const float* colourSums, uint32_t sampleCount,
                                     const float* albedoSums, const float* normalSums, const float* hitPositions,
                                     const uint64_t* ids, uint64_t pixelCount, char* errorText);
/* 1, or 0 for an unknown instance or a mode other than 0 to 4 (the previous mode stays). */
QR7_API uint32_t ApiSetReadbackMode(uint32_t id, uint32_t mode);
/* The image the last launch converted into the readback mode (no conversion here). */
QR7_API uint32_t ApiGetOutputBuffer(uint32_t id, void** pixels, uint32_t* sizeInBytes, char* errorText);
/* Converts the current image into `mode` (1 to 6) now; a null pointer for other modes. */
QR7_API uint32_t ApiGetOutputBuffer2(uint32_t id, uint32_t mode, void** pixels, uint32_t* sizeInBytes,
                                     char* errorText);
/* Device address of the converted image on the primary device (0 in mode 0). */
QR7_API uint64_t ApiReadbackCudaPtr(uint32_t id, char* errorText);
/* The float RGBA image itself (16 bytes per pixel). */
QR7_API uint32_t ApiGetRawOutputBuffer(uint32_t id, void** pixels, uint32_t* sizeInBytes, char* errorText);

/* ---- Auxiliary images and picking ----------------------------------------------------------------
 * Ids: 64 bits per pixel — bits 0-29 the geometry id, 30-31 a code and 32-63 a value the device
 * programs write (see docs/programs.md). Hit positions: 4 floats per pixel. Albedo and
 * normals (4 floats) are gathered while their save switch is on or the denoiser needs them;
 * otherwise ApiGetAlbedoBuffer / ApiGetNormalBuffer hand out NULL and 0. */
QR7_API uint32_t ApiGetIdBuffer(uint32_t id, void** pixels, uint32_t* sizeInBytes, char* errorText);
QR7_API uint32_t ApiGetHitPosBuffer(uint32_t id, void** pixels, uint32_t* sizeInBytes, char* errorText);
QR7_API uint32_t ApiGetAlbedoBuffer(uint32_t id, void** pixels, uint32_t* sizeInBytes, char* errorText);
QR7_API uint32_t ApiGetNormalBuffer(uint32_t id, void** pixels, uint32_t* sizeInBytes, char* errorText);
QR7_API uint32_t ApiSetSaveAlbedoState(uint32_t id, uint8_t save);
QR7_API uint32_t ApiSetSaveNormalsState(uint32_t id, uint8_t save);
/* out[0] geometry id, out[1] its kind (0 when no geometry has that id), out[2] the value, out[3]
 * the code of pixel (x, y); all four 0 for a pixel outside the image. */
QR7_API void ApiReadGeomIdAtPoint(uint32_t id, uint32_t x, uint32_t y, uint32_t* out);
/* The hit position of pixel (x, y); zeros outside the image. */
QR7_API void ApiReadHitPosAtPoint(uint32_t id, uint32_t x, uint32_t y, float* out);

/* ---- Textures ------------------------------------------------------------------------------------
 * Pixels are rows of width x channels x bits/8 bytes, no padding. 8 and 16 bits per channel are
 * unsigned and sampled as [0, 1]; 32 bits are floats. Channels: 1, 2 or 4. Address modes (both
 * axes): 0 wrap, 1 clamp, 2 mirror, 3 border (border colour red); others are clamped into 0-3.
 * Texture ids are process-wide; 0 names no texture. */

/* Uploads a texture to every device: its id, 0 on failure (reported on standard output), or
 * 0xFFFFFFFF for an unknown instance. */
QR7_API uint32_t ApiSetupTexture(uint32_t id, uint32_t width, uint32_t height, uint32_t bitsPerChannel,
                                 uint32_t channels, int32_t addressMode, const void* data, char* errorText);
/* New pixels for a texture (same size: in place; another size: a new texture object). 1, or 0; a
 * failed update removes the texture. */
QR7_API uint32_t ApiUpdateTexture(uint32_t id, uint32_t textureId, uint32_t width, uint32_t height, const void* data,
                                  char* errorText);

/* ---- Materials -----------------------------------------------------------------------------------
 * A material is a pair of closest-hit programs ("file::entry" for radiance and occlusion rays) and
 * parameters: integers "flags", "priority"; floats "light_emission", "base_roughness", "reflectivity_index",
 * "reflectivity_range", "radiation_length", "normaltilt_iar"; float triples "surface_albedo",
 * "refraction_index", "subsurface_color"; "base_color" as a float quadruple (16-byte stride) or a
 * triple. Four lists of texture ids (base colour, roughness, metalness, normal) fill
 * `textureCount` sampler slots each (missing ids are 0 = no texture). The texture count and each
 * list's length are at most 256; a larger one is refused. Parameter arrays follow the rules of
 * ApiCreatePathTracer's name/value arrays. */

/* Returns the new material id, or 0 with the reason in errorText (also printed). */
QR7_API uint32_t ApiSetupMaterial(uint32_t id, const char* radianceProgram, const char* occlusionProgram,
                                  const char* const* intNames, const int32_t* intValues, uint64_t intCount,
                                  const char* const* floatNames, const float* floatValues, uint64_t floatCount,
                                  const char* const* float3Names, const float* float3Values, uint64_t float3Count,
                                  const char* const* float4Names, const float* float4Values, uint64_t float4Count,
                                  const uint32_t* colorTextureIds, uint64_t colorTextureCount,
                                  const uint32_t* roughnessTextureIds, uint64_t roughnessTextureCount,
                                  const uint32_t* metalnessTextureIds, uint64_t metalnessTextureCount,
                                  const uint32_t* normalTextureIds, uint64_t normalTextureCount, uint32_t textureCount,
                                  char* errorText);
/* Changes the parameters given and the texture ids given (slots never shrink); 1, or 0. */
QR7_API uint32_t ApiUpdateMaterial(uint32_t id, uint32_t materialId, const char* const* intNames,
                                   const int32_t* intValues, uint64_t intCount, const char* const* floatNames,
                                   const float* floatValues, uint64_t floatCount, const char* const* float3Names,
                                   const float* float3Values, uint64_t float3Count, const char* const* float4Names,
                                   const float* float4Values, uint64_t float4Count, const uint32_t* colorTextureIds,
                                   uint64_t colorTextureCount, const uint32_t* roughnessTextureIds,
                                   uint64_t roughnessTextureCount, const uint32_t* metalnessTextureIds,
                                   uint64_t metalnessTextureCount, const uint32_t* normalTextureIds,
                                   uint64_t normalTextureCount, uint32_t textureCount, char* errorText);

/* ---- Lights, miss program, background --------------------------------------------------------- */

/* Replaces the lights: `count` 80-byte LightData records (include/quillray7/records.h). 1, or 0. A
 * light with a NaN or infinite value gives the samples it reaches the scene's bad_color. */
QR7_API uint32_t ApiSetupLights(uint32_t id, const void* lights, uint32_t count);
/* The program ("file::entry") that shades rays leaving the scene: 1, or 0 (bad name, or the
 * reason in errorText). */
QR7_API uint32_t ApiSetMissProgram(uint32_t id, const char* name, char* errorText);
/* 1, or 0 when the texture does not exist (reported on standard output). */
QR7_API uint32_t ApiSetBackgroundTexture(uint32_t id, uint32_t textureId);

/* ---- Geometry ------------------------------------------------------------------------------------
 * A geometry is a triangle mesh, a set of curves or a set of custom primitives, with a kind code the
 * hit programs read (1 particles, 4 particles with axes, 5 Bezier segments, 7 parallelograms,
 * 8 parallelepipeds, 10 mesh, 11 and 14 linear curves, 12 quadratic and 13 cubic B-splines) and up
 * to seven typed data buffers, ids 0 to 6, declared at setup as pairs (buffer id, element size in
 * bytes, 1 to 4096). Buffer 0 holds the vertices, control points or primitives; its element count
 * is the geometry's size. Custom primitives must declare every buffer their kind reads with the size
 * it is read with (buffer 1, a colour per primitive, 12 bytes; the others by kind:
 * docs/programs.md), and the compile refuses a geometry whose read buffers hold fewer elements
 * than buffer 0. Buffer 1 of a mesh or curves with as many colours as vertices or control points,
 * and not as many as triangles or segments, holds a colour per vertex, blended across each
 * primitive. An upload with a NULL array and a non-zero count is refused. Geometry ids are process-wide. The setup functions return the new id, or
 * 0xFFFFFFFF for an unknown instance or a failure (printed with "err: " and copied to errorText:
 * an unknown material, a bad intersection program, a buffer id above 6). The other functions
 * return 1, or 0 for an unknown instance or geometry or a failure (printed and copied to
 * errorText where there is one). Host arrays may be reused as soon as a call returns. */

/* A triangle mesh: vertices as 3 floats in buffer 0, triangles as 3 u32 indices in buffer 2. */
QR7_API uint32_t ApiSetupTrianglesGeometry(uint32_t id, uint32_t kind, const uint32_t* bufferIds,
                                           const uint32_t* elementSizes, uint32_t bufferCount, uint32_t materialId,
                                           char* errorText);
/* Vertices into buffer 0, faces into buffer 2; a count of 0 leaves that buffer as it is. Unlike
 * ApiUploadGeometryBuffers, the mesh uploads skip a buffer the mesh did not declare, silently, and
 * still return 1: a mesh set up without buffer 2 takes its vertices and ignores the faces. */
QR7_API uint32_t ApiUploadGeometryMeshFaces(uint32_t id, uint32_t geometryId, const void* vertices,
                                            uint32_t vertexCount, const void* faces, uint32_t faceCount,
                                            char* errorText);
/* Two arrays for the hit programs: into buffers 3 and 4 (normals) or 5 and 6 (texture coordinates).
 * Every corner index of the second array must name one of the values (those of the first array,
 * or those already uploaded when firstCount is 0); otherwise nothing is uploaded.
 * As above, an array whose buffer the mesh did not declare is skipped and the call returns 1. */
QR7_API uint32_t ApiUploadGeometryMeshNormals(uint32_t id, uint32_t geometryId, const void* first, uint32_t firstCount,
                                              const void* second, uint32_t secondCount, char* errorText);
QR7_API uint32_t ApiUploadGeometryMeshTexCoords(uint32_t id, uint32_t geometryId, const void* first,
                                                uint32_t firstCount, const void* second, uint32_t secondCount,
                                                char* errorText);

/* Curves: control points as 3 floats in buffer 0, one u32 per segment (its first control point) in
 * buffer 2, one width per control point as a float in buffer 4. */
QR7_API uint32_t ApiSetupBSplinesGeometry(uint32_t id, uint32_t kind, const uint32_t* bufferIds,
                                          const uint32_t* elementSizes, uint32_t bufferCount, uint32_t materialId,
                                          char* errorText);
/* Segment indices into buffer 2. Every segment must start early enough for its 2 (kinds 11 and 14),
 * 3 (kind 12) or 4 (kind 13) control points among those uploaded: upload the points first. */
QR7_API uint32_t ApiUploadGeometryBSplineIdx(uint32_t id, uint32_t geometryId, const void* indices,
                                             uint32_t indexCount, char* errorText);

/* Custom primitives intersected by `intersectionProgram` ("file::entry"). Their bounding boxes are
 * computed from the buffers by kind; axes of kind 4 are normalised and edge W of kind 8 reversed in
 * place when needed (read them back with ApiDownloadGeometryBuffer). */
QR7_API uint32_t ApiSetupPrimitivesGeometry(uint32_t id, uint32_t kind, const char* intersectionProgram,
                                            const uint32_t* bufferIds, const uint32_t* elementSizes,
                                            uint32_t bufferCount, uint32_t materialId, char* errorText);

/* Uploads `count` elements into each listed buffer (bufferCount pairs of id and host pointer; the
 * first pointer of a repeated id wins). An undeclared buffer prints "upload failed." and gives 0. */
QR7_API uint32_t ApiUploadGeometryBuffers(uint32_t id, uint32_t geometryId, uint32_t count, const uint32_t* bufferIds,
                                          const void* const* data, uint32_t bufferCount, char* errorText);
/* Copies a buffer of a custom-primitive geometry into `data` (element count x element size bytes);
 * `unused` is ignored. */
QR7_API uint32_t ApiDownloadGeometryBuffer(uint32_t id, uint32_t geometryId, uint32_t unused, uint32_t bufferId,
                                           void* data, char* errorText);
/* Releases a buffer's memory; it stays declared. An undeclared id is ignored. */
QR7_API uint32_t ApiFreeGeometryBuffer(uint32_t id, uint32_t geometryId, uint32_t bufferId);

typedef struct QR7Float3 {
    float x, y, z;
} QR7Float3;

/* The colour the hit programs read as the geometry's constant colour (default 1, 1, 1). */
QR7_API uint32_t ApiSetupConstColor(uint32_t id, uint32_t geometryId, QR7Float3 color);
/* The geometry's material; checked when the scene is compiled. */
QR7_API uint32_t ApiSetupGeometryMaterial(uint32_t id, uint32_t geometryId, uint32_t materialId);
/* A displacement texture for a custom-primitive geometry; 0 when the texture does not exist. */
QR7_API uint32_t ApiSetupDisplacementTexture(uint32_t id, uint32_t geometryId, uint32_t textureId);
/* Removes the geometry from every device; 0 when it does not exist. errorText is only cleared,
 * except for a refusal during a launch (below). */
QR7_API uint32_t ApiDeleteGeometry(uint32_t id, uint32_t geometryId, char* errorText);

/* ---- Cameras -------------------------------------------------------------------------------------
 * A camera's name is its ray-generation program ("file::entry"). Vectors are 3 floats. Camera ids
 * are process-wide; 0 names no camera. Every function returns 0 for an unknown instance or camera.
 * Setters with `update` non-zero push the current camera to the devices (restarting the
 * accumulation) and return that result. A NaN or infinite eye, target, up, fov, aperture or focus is
 * a broken view: its samples show the scene's bad_color. A blend that is not finite (it weighs every
 * pixel) makes ApiSetupCamera return 0, with "err: " and the reason on standard output. */

/* Adds a camera (it does not become current); returns its id. textureIds: camera textures 0, 1
 * (ids beyond the first two are not read, whatever textureIdCount says). */
QR7_API uint32_t ApiSetupCamera(uint32_t id, const char* name, const float* eye, const float* target,
                                const float* up, float fov, float aperture, float value1, float focus, float value2,
                                float value3, float blend, uint8_t glock, const uint32_t* textureIds,
                                uint64_t textureIdCount);
/* Renders through the camera from now on: 1, or 0 (with the reason in errorText when its program
 * file is missing). */
QR7_API uint32_t ApiSetCurrentCamera(uint32_t id, uint32_t cameraId, char* errorText);
/* Writes the current camera into every device's launch parameters: 1, or 0 without a current camera. */
QR7_API uint32_t ApiUpdateCamera(uint32_t id);
QR7_API uint32_t ApiGetCameraGLock(uint32_t id, uint32_t cameraId);
QR7_API uint32_t ApiSetCameraGLock(uint32_t id, uint32_t cameraId, uint8_t glock);
/* Orbit the current camera's eye around its target (or the target around the eye) by mouse-style
 * deltas, half a degree per unit (truncated toward zero). */
QR7_API uint32_t ApiRotateCameraEye(uint32_t id, uint32_t cameraId, float dx, float dy, uint8_t update);
QR7_API uint32_t ApiRotateCameraTarget(uint32_t id, uint32_t cameraId, float dx, float dy, uint8_t update);
QR7_API uint32_t ApiGetCameraEye(uint32_t id, uint32_t cameraId, float* eye);
QR7_API uint32_t ApiSetCameraEye(uint32_t id, uint32_t cameraId, const float* eye, uint8_t update);
QR7_API uint32_t ApiGetCameraTarget(uint32_t id, uint32_t cameraId, float* target);
QR7_API uint32_t ApiSetCameraTarget(uint32_t id, uint32_t cameraId, const float* target, uint8_t update);
QR7_API uint32_t ApiGetCameraUp(uint32_t id, uint32_t cameraId, float* up);
QR7_API uint32_t ApiSetCameraUp(uint32_t id, uint32_t cameraId, const float* up, uint8_t update);
QR7_API uint32_t ApiSetCameraFocus(uint32_t id, uint32_t cameraId, float focus, uint8_t update);
/* Field of view in degrees (vertical). */
QR7_API uint32_t ApiSetCameraFov(uint32_t id, uint32_t cameraId, float fov, uint8_t update);
QR7_API uint32_t ApiSetCameraAperture(uint32_t id, uint32_t cameraId, float aperture, uint8_t update);

/* ---- Device-program lookup -------------------------------------------------------------------
 * Programs are named "file::entry" (for example "dummy7_chit.cu::__closesthit__dummy"). The file
 * part is looked up as NAME.ir, then NAME.ptx, each in LIBDIR/cuda/ARCH/, LIBDIR/cuda/,
 * ./cuda/ARCH/ and ./cuda/ (LIBDIR only when set). Texts are cached for the life of the library.
 * On the CPU device .ir files are native code that runs when loaded: only load them from folders
 * you trust. A file part that is absolute or has a "..", empty component, backslash or NUL is refused,
 * so names stay inside these folders (sub-folders such as "sub/x.cu" are allowed). Setting the
 * environment variable QUILLRAY_NO_WORKING_DIRECTORY_PROGRAMS to anything but "" or "0" turns the
 * ./cuda/ folders off (read at every lookup of a name not yet cached). */

/* Replaces the architecture sub-folder name (default "auto"). A name with "/", a backslash or "..",
 * or of QR7_ARCHITECTURE_NAME_CAPACITY bytes or more, is refused: the previous name stays. */
QR7_API void ApiSetupGpuArchitecture(const char* name);

/* Copies the architecture sub-folder name with its terminating zero into `out` (NULL, or at least
 * QR7_ARCHITECTURE_NAME_CAPACITY bytes). */
QR7_API void ApiGpuArchitectureCfg(char* out);

/* Appends "-I" + dir to the include arguments (kept for compilers of device programs). */
QR7_API void ApiSetupIncludeDir(const char* dir);

/* Replaces the library directory, searched before the current directory. */
QR7_API void ApiSetupLibraryDir(const char* dir);

/* Looks up (and caches) the program file `fileName`: 0 on success, 1 with the reason in errorText. */
QR7_API int32_t ApiCompileToPtx(const char* fileName, char* errorText);

/* ---- Post-processing -----------------------------------------------------------------------------
 * After every launch a chain of stages runs over the float RGBA image, in the order added:
 * 1 levels, 2 exposure and gamma, 3 gray and 4 per-channel tone mapping through lookup textures,
 * 5 multiplicative and 6 additive overlay texture, 7 the denoiser, which always goes to the front
 * and replaces the gamma stage (it applies exposure and gamma itself). Any other kind adds a levels
 * stage; stages are never removed. A tone-map or overlay stage leaves the image unchanged until its
 * textures are set. These functions have no error buffer: failures are printed to standard output
 * as "err: " and their text. */

QR7_API void ApiAddPostprocessing(uint32_t id, uint32_t kind);
/* Exposure multiplies the image before gamma and tone mapping. The accumulation goes on. */
QR7_API void ApiSetPostprocGamma(uint32_t id, float gamma, float exposure);
/* Three floats (R, G, B) each: [low, high] is mapped to [0, 1], without clamping. A NULL pointer
 * keeps that bound. */
QR7_API void ApiSetPostprocLevels(uint32_t id, const float* low, const float* high);
/* The lookup textures span exposed values 0 to 1 across their width (first channel read); the
 * overlays cover the image (alpha weighs them). Each restarts the accumulation and returns 1, or 0
 * when the texture does not exist (the previous texture stays). */
QR7_API uint32_t ApiSetPostprocTonemapGrayTexture(uint32_t id, uint32_t textureId);
QR7_API uint32_t ApiSetPostprocTonemapRedTexture(uint32_t id, uint32_t textureId);
QR7_API uint32_t ApiSetPostprocTonemapGreenTexture(uint32_t id, uint32_t textureId);
QR7_API uint32_t ApiSetPostprocTonemapBlueTexture(uint32_t id, uint32_t textureId);
QR7_API uint32_t ApiSetPostprocAddTexture(uint32_t id, uint32_t textureId);
QR7_API uint32_t ApiSetPostprocMulTexture(uint32_t id, uint32_t textureId);
/* The denoiser's guide kind (3: albedo, 7: albedo and normals, other: only the images saved with
 * ApiSetSaveAlbedoState / ApiSetSaveNormalsState) and its blend (0 fully denoised, 1 the input).
 * The blend applies at once; the kind when a denoiser is next added or the scene variables are
 * next updated ("denoiser_kind", "denoiser_blend"). */
QR7_API void ApiSetPostprocDenoiser(uint32_t id, uint32_t kind, float blend);

#endif /* QUILLRAY7_H */
