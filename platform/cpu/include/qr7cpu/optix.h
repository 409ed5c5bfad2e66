// The OptiX 7.5 host API types and the function table through which the library calls the
// CPU device's OptiX layer (libqr7optix.so). The library obtains the table at run time with
// optixQueryFunctionTable; both sides include this header, so the layout is shared by
// construction. Slots whose functions arrive later hold stubs that return
// OPTIX_ERROR_NOT_SUPPORTED.
#pragma once

#include <qr7cpu/cuda.h>

#include <cstddef>

namespace qr7cpu {

// Declares the constants, plain structs and function-pointer table that form the binary contract
// between the library and the CPU device's OptiX layer; apart from the type and size checks there
// is no logic here. A caller fills the table once through the query function, then works through
// its slots: create a context, build modules, program groups and a pipeline from them, build
// acceleration structures, pack shader binding table records and launch, with denoising as a
// separate path. State passes between those calls as opaque handles and as device addresses held
// in the descriptor structs. Enumerator values, field order and struct sizes are therefore all
// part of the interface, and both sides must be rebuilt together when one changes.
enum OptixResult : int {
    OPTIX_SUCCESS = 0,
    OPTIX_ERROR_INVALID_VALUE = 7001,
    OPTIX_ERROR_HOST_OUT_OF_MEMORY = 7002,
    OPTIX_ERROR_INVALID_OPERATION = 7003,
    OPTIX_ERROR_FILE_IO_ERROR = 7004,
    OPTIX_ERROR_INVALID_FILE_FORMAT = 7005,
    OPTIX_ERROR_DISK_CACHE_INVALID_PATH = 7010,
    OPTIX_ERROR_DISK_CACHE_PERMISSION_ERROR = 7011,
    OPTIX_ERROR_DISK_CACHE_DATABASE_ERROR = 7012,
    OPTIX_ERROR_DISK_CACHE_INVALID_DATA = 7013,
    OPTIX_ERROR_LAUNCH_FAILURE = 7050,
    OPTIX_ERROR_INVALID_DEVICE_CONTEXT = 7051,
    OPTIX_ERROR_CUDA_NOT_INITIALIZED = 7052,
    OPTIX_ERROR_VALIDATION_FAILURE = 7053,
    OPTIX_ERROR_INVALID_PTX = 7200,
    OPTIX_ERROR_INVALID_LAUNCH_PARAMETER = 7201,
    OPTIX_ERROR_INVALID_PAYLOAD_ACCESS = 7202,
    OPTIX_ERROR_INVALID_ATTRIBUTE_ACCESS = 7203,
    OPTIX_ERROR_INVALID_FUNCTION_USE = 7204,
    OPTIX_ERROR_INVALID_FUNCTION_ARGUMENTS = 7205,
    OPTIX_ERROR_PIPELINE_OUT_OF_CONSTANT_MEMORY = 7250,
    OPTIX_ERROR_PIPELINE_LINK_ERROR = 7251,
    OPTIX_ERROR_ILLEGAL_DURING_TASK_EXECUTE = 7270,
    OPTIX_ERROR_INTERNAL_COMPILER_ERROR = 7299,
    OPTIX_ERROR_DENOISER_MODEL_NOT_SET = 7300,
    OPTIX_ERROR_DENOISER_NOT_INITIALIZED = 7301,
    OPTIX_ERROR_ACCEL_NOT_COMPATIBLE = 7400,
    OPTIX_ERROR_PAYLOAD_TYPE_MISMATCH = 7500,
    OPTIX_ERROR_PAYLOAD_TYPE_RESOLUTION_FAILED = 7501,
    OPTIX_ERROR_PAYLOAD_TYPE_ID_INVALID = 7502,
    // The stub slots of the function table return this code, so a caller can tell a feature that
    // is absent from a call that was tried and failed.
    OPTIX_ERROR_NOT_SUPPORTED = 7800,
    OPTIX_ERROR_UNSUPPORTED_ABI_VERSION = 7801,
    OPTIX_ERROR_FUNCTION_TABLE_SIZE_MISMATCH = 7802,
    OPTIX_ERROR_INVALID_ENTRY_FUNCTION_OPTIONS = 7803,
    OPTIX_ERROR_LIBRARY_NOT_FOUND = 7804,
    OPTIX_ERROR_ENTRY_SYMBOL_NOT_FOUND = 7805,
    OPTIX_ERROR_LIBRARY_UNLOAD_FAILURE = 7806,
    OPTIX_ERROR_DEVICE_OUT_OF_MEMORY = 7807,
    OPTIX_ERROR_CUDA_ERROR = 7900,
    OPTIX_ERROR_INTERNAL_ERROR = 7990,
    OPTIX_ERROR_UNKNOWN = 7999,
};

// The ABI version of OptiX 7.5 and the size of its function table.
inline constexpr int OPTIX_ABI_VERSION = 60;
// The size is that of 43 pointers of 8 bytes each, 43 * 8 = 344. The assertion below the table
// ties this number to the struct, so a slot can't be added or dropped unnoticed.
inline constexpr size_t OPTIX_FUNCTION_TABLE_SIZE = 344;

using OptixDeviceContext = struct OptixDeviceContext_t*;
using OptixModule = struct OptixModule_t*;
using OptixProgramGroup = struct OptixProgramGroup_t*;
using OptixPipeline = struct OptixPipeline_t*;
using OptixDenoiser = struct OptixDenoiser_t*;
using OptixTask = struct OptixTask_t*;
using OptixTraversableHandle = unsigned long long;

// level: 1 fatal, 2 error, 3 warning, 4 print.
using OptixLogCallback = void (*)(unsigned int level, const char* tag, const char* message, void* cbdata);

// The underlying type is int, and 0xFFFFFFFF doesn't fit in it, so the enumerator needs the
// explicit cast to compile. Its value is -1, which matters when it is compared with an unsigned or
// wider integer.
enum OptixDeviceContextValidationMode : int {
    OPTIX_DEVICE_CONTEXT_VALIDATION_MODE_OFF = 0,
    OPTIX_DEVICE_CONTEXT_VALIDATION_MODE_ALL = static_cast<int>(0xFFFFFFFF),
};

// logCallbackData is handed back as the callback's cbdata argument. Under OptiX's convention the
// level is a threshold: 3 delivers fatal, error and warning messages but no prints, and 0 silences
// the callback.
struct OptixDeviceContextOptions {
    OptixLogCallback logCallbackFunction;
    void* logCallbackData;
    int logCallbackLevel;
    OptixDeviceContextValidationMode validationMode;
};

// An axis-aligned box of a custom primitive.
struct OptixAabb {
    // Six floats without padding, 24 bytes in all. Boxes are read from device memory through
    // OptixBuildInputCustomPrimitiveArray, so the order, minimum corner first, is part of the data
    // format.
    float minX, minY, minZ;
    float maxX, maxY, maxZ;
};

// Opaque relocation information of an acceleration structure.
struct OptixAccelRelocationInfo {
    // The 32 bytes are produced by optixAccelGetRelocationInfo and passed unchanged to
    // optixAccelCheckRelocationCompatibility and optixAccelRelocate. Callers copy them as a block
    // and don't interpret them.
    unsigned long long info[4];
};

// All records are given by device address. The miss, hitgroup and callables parts are arrays where
// record i lies at base + i * stride: with base 0x1000 and stride 64, record 2 is at 0x1080.
// Raygen and exception have one record each and so need neither stride nor count.
struct OptixShaderBindingTable {
    CUdeviceptr raygenRecord;
    CUdeviceptr exceptionRecord;
    CUdeviceptr missRecordBase;
    unsigned int missRecordStrideInBytes;
    unsigned int missRecordCount;
    CUdeviceptr hitgroupRecordBase;
    unsigned int hitgroupRecordStrideInBytes;
    unsigned int hitgroupRecordCount;
    CUdeviceptr callablesRecordBase;
    unsigned int callablesRecordStrideInBytes;
    unsigned int callablesRecordCount;
};

// Module and pipeline compilation.
enum OptixCompileOptimizationLevel : int {
    // Zero selects the default here and in the debug level below, so a zero-initialised
    // OptixModuleCompileOptions asks for the default of both.
    OPTIX_COMPILE_OPTIMIZATION_DEFAULT = 0,
    OPTIX_COMPILE_OPTIMIZATION_LEVEL_0 = 0x2340,
    OPTIX_COMPILE_OPTIMIZATION_LEVEL_1 = 0x2341,
    OPTIX_COMPILE_OPTIMIZATION_LEVEL_2 = 0x2342,
    OPTIX_COMPILE_OPTIMIZATION_LEVEL_3 = 0x2343,
};

// The values don't rise with the amount of debug information: MODERATE is 0x2353 but FULL is
// 0x2352. Compare levels for equality, not with less-than.
enum OptixCompileDebugLevel : int {
    OPTIX_COMPILE_DEBUG_LEVEL_DEFAULT = 0,
    OPTIX_COMPILE_DEBUG_LEVEL_NONE = 0x2350,
    OPTIX_COMPILE_DEBUG_LEVEL_MINIMAL = 0x2351,
    OPTIX_COMPILE_DEBUG_LEVEL_MODERATE = 0x2353,
    OPTIX_COMPILE_DEBUG_LEVEL_FULL = 0x2352,
};

// One launch-parameter range fixed to a constant at module compilation: sizeInBytes bytes at the
// given offset in the parameter block take the value behind boundValuePtr. A launch must then
// supply the same bytes there, since the compiled code may rely on them.
struct OptixModuleCompileBoundValueEntry {
    size_t pipelineParamOffsetInBytes;
    size_t sizeInBytes;
    const void* boundValuePtr;
    const char* annotation;
};

struct OptixPayloadType {
    unsigned int numPayloadValues;
    const unsigned int* payloadSemantics;
};

// Both pointers are arrays whose lengths are the separate counts, boundValues with numBoundValues
// and payloadTypes with numPayloadTypes, so a pointer and its count have to be changed together.
struct OptixModuleCompileOptions {
    int maxRegisterCount;
    OptixCompileOptimizationLevel optLevel;
    OptixCompileDebugLevel debugLevel;
    const OptixModuleCompileBoundValueEntry* boundValues;
    unsigned int numBoundValues;
    unsigned int numPayloadTypes;
    const OptixPayloadType* payloadTypes;
};

// ALLOW_ANY is zero, so a bit test can't detect it; compare the whole value with 0 instead. Or-ing
// it with ALLOW_SINGLE_GAS gives 1, which is the restriction alone and not "any".
enum OptixTraversableGraphFlags : unsigned int {
    OPTIX_TRAVERSABLE_GRAPH_FLAG_ALLOW_ANY = 0,
    OPTIX_TRAVERSABLE_GRAPH_FLAG_ALLOW_SINGLE_GAS = 1u << 0,
    OPTIX_TRAVERSABLE_GRAPH_FLAG_ALLOW_SINGLE_LEVEL_INSTANCING = 1u << 1,
};

enum OptixExceptionFlags : unsigned int {
    OPTIX_EXCEPTION_FLAG_NONE = 0,
    OPTIX_EXCEPTION_FLAG_STACK_OVERFLOW = 1u << 0,
    OPTIX_EXCEPTION_FLAG_TRACE_DEPTH = 1u << 1,
    OPTIX_EXCEPTION_FLAG_USER = 1u << 2,
    OPTIX_EXCEPTION_FLAG_DEBUG = 1u << 3,
};

// These values appear in build inputs, in built-in intersection options and in
// RayState::primitiveType, where optixIsTriangleHit compares against the triangle value.
enum OptixPrimitiveType : int {
    OPTIX_PRIMITIVE_TYPE_CUSTOM = 0x2500,
    OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE = 0x2501,
    OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE = 0x2502,
    OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR = 0x2503,
    OPTIX_PRIMITIVE_TYPE_TRIANGLE = 0x2531,
};

// A flag can't be derived from its type by arithmetic. Subtracting 0x2500 gives the right bit for
// the first four, for example 0x2502 gives bit 2, but the triangle type gives 0x31 = 49 while its
// flag is bit 31. That top bit is also why the underlying type must be unsigned.
enum OptixPrimitiveTypeFlags : unsigned int {
    OPTIX_PRIMITIVE_TYPE_FLAGS_CUSTOM = 1u << 0,
    OPTIX_PRIMITIVE_TYPE_FLAGS_ROUND_QUADRATIC_BSPLINE = 1u << 1,
    OPTIX_PRIMITIVE_TYPE_FLAGS_ROUND_CUBIC_BSPLINE = 1u << 2,
    OPTIX_PRIMITIVE_TYPE_FLAGS_ROUND_LINEAR = 1u << 3,
    OPTIX_PRIMITIVE_TYPE_FLAGS_TRIANGLE = 1u << 31,
};

// OptiX expects the same options for a pipeline and for the modules linked into it. The register
// counts have an upper bound in the module ABI, four payload and six attribute registers, and the
// variable name must match the launch-parameter symbol that the module image exports.
struct OptixPipelineCompileOptions {
    int usesMotionBlur;
    unsigned int traversableGraphFlags;
    int numPayloadValues;
    int numAttributeValues;
    unsigned int exceptionFlags;
    const char* pipelineLaunchParamsVariableName;
    unsigned int usesPrimitiveTypeFlags;
};

// Describes a built-in intersection module, requested through optixBuiltinISModuleGet instead of
// being compiled from program code. The type, motion setting, build flags and endcap flags should
// agree with the curve geometry it will intersect.
struct OptixBuiltinISOptions {
    OptixPrimitiveType builtinISModuleType;
    int usesMotionBlur;
    unsigned int buildFlags;
    unsigned int curveEndcapFlags;
};

// Program groups.
enum OptixProgramGroupKind : int {
    OPTIX_PROGRAM_GROUP_KIND_RAYGEN = 0x2421,
    OPTIX_PROGRAM_GROUP_KIND_MISS = 0x2422,
    OPTIX_PROGRAM_GROUP_KIND_EXCEPTION = 0x2423,
    OPTIX_PROGRAM_GROUP_KIND_HITGROUP = 0x2424,
    OPTIX_PROGRAM_GROUP_KIND_CALLABLES = 0x2425,
};

// The entry is looked up by name in the given module, and the name carries the prefix of its kind,
// such as __raygen__ or __miss__.
struct OptixProgramGroupSingleModule {
    OptixModule module;
    const char* entryFunctionName;
};

// Up to three programs that serve one hit record: CH is closest hit, AH any hit and IS
// intersection. Each has its own module, so a built-in curve intersection module can be paired
// with a closest-hit program from a user module.
struct OptixProgramGroupHitgroup {
    OptixModule moduleCH;
    const char* entryFunctionNameCH;
    OptixModule moduleAH;
    const char* entryFunctionNameAH;
    OptixModule moduleIS;
    const char* entryFunctionNameIS;
};

struct OptixProgramGroupCallables {
    OptixModule moduleDC;
    const char* entryFunctionNameDC;
    OptixModule moduleCC;
    const char* entryFunctionNameCC;
};

// kind says which union member is valid; reading another one misreads the pointers. Raygen, miss
// and exception share a type and hence a layout, while callables and hitgroup are longer, so set
// kind and the matching member together.
struct OptixProgramGroupDesc {
    OptixProgramGroupKind kind;
    unsigned int flags;
    union {
        OptixProgramGroupSingleModule raygen;
        OptixProgramGroupSingleModule miss;
        OptixProgramGroupSingleModule exception;
        OptixProgramGroupCallables callables;
        OptixProgramGroupHitgroup hitgroup;
    };
};

struct OptixProgramGroupOptions {
    const OptixPayloadType* payloadType;
};

// Pipelines and the shader binding table.
struct OptixPipelineLinkOptions {
    unsigned int maxTraceDepth;
    OptixCompileDebugLevel debugLevel;
};

// Every SBT record starts with a header of this size, written by optixSbtRecordPackHeader; its data
// follows. Records and their arrays are aligned to OPTIX_SBT_RECORD_ALIGNMENT bytes.
inline constexpr size_t OPTIX_SBT_RECORD_HEADER_SIZE = 32;
// A record's stride is its header plus data rounded up to this value. With 20 bytes of data, 32 +
// 20 = 52 rounds up to 64.
inline constexpr size_t OPTIX_SBT_RECORD_ALIGNMENT = 16;

// Acceleration structures.
enum OptixBuildInputType : int {
    OPTIX_BUILD_INPUT_TYPE_TRIANGLES = 0x2141,
    OPTIX_BUILD_INPUT_TYPE_CUSTOM_PRIMITIVES = 0x2142,
    OPTIX_BUILD_INPUT_TYPE_INSTANCES = 0x2143,
    OPTIX_BUILD_INPUT_TYPE_INSTANCE_POINTERS = 0x2144,
    OPTIX_BUILD_INPUT_TYPE_CURVES = 0x2145,
};

// Packed vertices take 12 bytes for FLOAT3 and 8 for FLOAT2, whose z is taken as 0. NONE is zero,
// so a zero-initialised triangle input has no usable vertex format until one is set.
enum OptixVertexFormat : int {
    OPTIX_VERTEX_FORMAT_NONE = 0,
    OPTIX_VERTEX_FORMAT_FLOAT3 = 0x2121,
    OPTIX_VERTEX_FORMAT_FLOAT2 = 0x2122,
};

// A packed triplet takes 3 * 2 = 6 bytes with 16-bit indices and 3 * 4 = 12 with 32-bit ones. NONE
// goes with input without an index buffer, where each three consecutive vertices form a triangle.
enum OptixIndicesFormat : int {
    OPTIX_INDICES_FORMAT_NONE = 0,
    OPTIX_INDICES_FORMAT_UNSIGNED_SHORT3 = 0x2102,
    OPTIX_INDICES_FORMAT_UNSIGNED_INT3 = 0x2103,
};

// Says whether preTransform of a triangle input is used. The matrix form is 12 floats, 48 bytes,
// row-major 3x4.
enum OptixTransformFormat : int {
    OPTIX_TRANSFORM_FORMAT_NONE = 0,
    OPTIX_TRANSFORM_FORMAT_MATRIX_FLOAT12 = 0x21E1,
};

enum OptixGeometryFlags : unsigned int {
    OPTIX_GEOMETRY_FLAG_NONE = 0,
    OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT = 1u << 0,
    OPTIX_GEOMETRY_FLAG_REQUIRE_SINGLE_ANYHIT_CALL = 1u << 1,
};

struct OptixBuildInputTriangleArray {
    // A host array of device addresses, one vertex buffer per motion key, so without motion it has
    // a single element. The pointer itself is read on the host, unlike indexBuffer and
    // preTransform, which are device addresses.
    const CUdeviceptr* vertexBuffers;
    unsigned int numVertices;
    OptixVertexFormat vertexFormat;
    unsigned int vertexStrideInBytes;
    CUdeviceptr indexBuffer;
    unsigned int numIndexTriplets;
    OptixIndicesFormat indexFormat;
    unsigned int indexStrideInBytes;
    CUdeviceptr preTransform;
    // A host array with one OptixGeometryFlags value per SBT record, so its length is
    // numSbtRecords and not the number of triangles.
    const unsigned int* flags;
    unsigned int numSbtRecords;
    // Holds one record index per triangle, each below numSbtRecords and sbtIndexOffsetSizeInBytes
    // wide. It is needed when the input has more than one SBT record; with one record every
    // triangle uses index 0.
    CUdeviceptr sbtIndexOffsetBuffer;
    unsigned int sbtIndexOffsetSizeInBytes;
    unsigned int sbtIndexOffsetStrideInBytes;
    unsigned int primitiveIndexOffset;
    OptixTransformFormat transformFormat;
};

// Control points and widths come from parallel buffers, again one device address per motion key.
// Each index names the first control point of a segment: a cubic segment with index 5 uses points
// 5 to 8, a linear one points 5 and 6.
struct OptixBuildInputCurveArray {
    OptixPrimitiveType curveType;
    unsigned int numPrimitives;
    const CUdeviceptr* vertexBuffers;
    unsigned int numVertices;
    unsigned int vertexStrideInBytes;
    const CUdeviceptr* widthBuffers;
    unsigned int widthStrideInBytes;
    const CUdeviceptr* normalBuffers;
    unsigned int normalStrideInBytes;
    CUdeviceptr indexBuffer;
    unsigned int indexStrideInBytes;
    // A single value and not an array as in the triangle and custom inputs, because a curve input
    // has one SBT record.
    unsigned int flag;
    unsigned int primitiveIndexOffset;
    unsigned int endcapFlags;
};

// The boxes only bound the primitives; the hit itself is found by an intersection program that
// calls optixReportIntersection. flags and the SBT index fields work as in the triangle input.
struct OptixBuildInputCustomPrimitiveArray {
    const CUdeviceptr* aabbBuffers;
    unsigned int numPrimitives;
    unsigned int strideInBytes;
    const unsigned int* flags;
    unsigned int numSbtRecords;
    CUdeviceptr sbtIndexOffsetBuffer;
    unsigned int sbtIndexOffsetSizeInBytes;
    unsigned int sbtIndexOffsetStrideInBytes;
    unsigned int primitiveIndexOffset;
};

struct OptixBuildInputInstanceArray {
    CUdeviceptr instances;
    unsigned int numInstances;
};

// type selects the valid union member. The 1024-byte pad fixes the union's size, so the members
// can grow up to that size without moving anything that follows; with 8-byte alignment the whole
// struct takes 1032 bytes.
struct OptixBuildInput {
    OptixBuildInputType type;
    union {
        OptixBuildInputTriangleArray triangleArray;
        OptixBuildInputCurveArray curveArray;
        OptixBuildInputCustomPrimitiveArray customPrimitiveArray;
        OptixBuildInputInstanceArray instanceArray;
        char pad[1024];
    };
};

// Some flags are preconditions for later calls: an UPDATE operation needs a structure built with
// ALLOW_UPDATE, and optixAccelCompact needs one built with ALLOW_COMPACTION.
enum OptixBuildFlags : unsigned int {
    OPTIX_BUILD_FLAG_NONE = 0,
    OPTIX_BUILD_FLAG_ALLOW_UPDATE = 1u << 0,
    OPTIX_BUILD_FLAG_ALLOW_COMPACTION = 1u << 1,
    OPTIX_BUILD_FLAG_PREFER_FAST_TRACE = 1u << 2,
    OPTIX_BUILD_FLAG_PREFER_FAST_BUILD = 1u << 3,
    OPTIX_BUILD_FLAG_ALLOW_RANDOM_VERTEX_ACCESS = 1u << 4,
    OPTIX_BUILD_FLAG_ALLOW_RANDOM_INSTANCE_ACCESS = 1u << 5,
};

enum OptixBuildOperation : int {
    OPTIX_BUILD_OPERATION_BUILD = 0x2161,
    OPTIX_BUILD_OPERATION_UPDATE = 0x2162,
};

// Motion keys are spread evenly over timeBegin to timeEnd: 3 keys over 0 to 1 lie at 0, 0.5 and 1.
// In OptiX fewer than two keys mean no motion.
struct OptixMotionOptions {
    unsigned short numKeys;
    unsigned short flags;
    float timeBegin;
    float timeEnd;
};

struct OptixAccelBuildOptions {
    unsigned int buildFlags;
    OptixBuildOperation operation;
    OptixMotionOptions motionOptions;
};

// The output buffer holds the structure and must live as long as its handle is used, while the
// temporary buffer is scratch for the build. An update has its own scratch size, so a buffer sized
// for one operation shouldn't be assumed to fit the other.
struct OptixAccelBufferSizes {
    size_t outputSizeInBytes;
    size_t tempSizeInBytes;
    size_t tempUpdateSizeInBytes;
};

enum OptixAccelPropertyType : int {
    OPTIX_PROPERTY_TYPE_COMPACTED_SIZE = 0x2181,
    OPTIX_PROPERTY_TYPE_AABBS = 0x2182,
};

// Asks a build to write a property to the device address in result. The compacted size is how a
// caller learns the size of the output buffer for optixAccelCompact, so it must be read back
// before that buffer is allocated.
struct OptixAccelEmitDesc {
    CUdeviceptr result;
    OptixAccelPropertyType type;
};

enum OptixInstanceFlags : unsigned int {
    OPTIX_INSTANCE_FLAG_NONE = 0,
    OPTIX_INSTANCE_FLAG_DISABLE_TRIANGLE_FACE_CULLING = 1u << 0,
    OPTIX_INSTANCE_FLAG_FLIP_TRIANGLE_FACING = 1u << 1,
    OPTIX_INSTANCE_FLAG_DISABLE_ANYHIT = 1u << 2,
    OPTIX_INSTANCE_FLAG_ENFORCE_ANYHIT = 1u << 3,
};

// Instances are read from device memory as an array, so this layout is a data format. Under
// OptiX's rules an instance is skipped when visibilityMask & the ray's mask is 0, and its
// sbtOffset is added to the hit record index: offset 4, geometry record 1, trace stride 2 and
// trace offset 1 select record 4 + 1 * 2 + 1 = 7.
struct OptixInstance {
    float transform[12];  // row-major 3x4 object-to-world
    unsigned int instanceId;
    unsigned int sbtOffset;
    unsigned int visibilityMask;
    unsigned int flags;
    OptixTraversableHandle traversableHandle;
    // The fields before this end at byte 72; the two words bring the size to 80, a multiple of 16,
    // so that elements of a packed array keep 16-byte alignment.
    unsigned int pad[2];
};
static_assert(sizeof(OptixInstance) == 80);

// Denoising.
enum OptixPixelFormat : int {
    // The numbers don't follow component count or type: HALF2 is 0x2207, after UCHAR4 at 0x2206. A
    // pixel size has to come from a case per format, not from arithmetic on the value.
    OPTIX_PIXEL_FORMAT_HALF2 = 0x2207,
    OPTIX_PIXEL_FORMAT_HALF3 = 0x2201,
    OPTIX_PIXEL_FORMAT_HALF4 = 0x2202,
    OPTIX_PIXEL_FORMAT_FLOAT2 = 0x2208,
    OPTIX_PIXEL_FORMAT_FLOAT3 = 0x2203,
    OPTIX_PIXEL_FORMAT_FLOAT4 = 0x2204,
    OPTIX_PIXEL_FORMAT_UCHAR3 = 0x2205,
    OPTIX_PIXEL_FORMAT_UCHAR4 = 0x2206,
    OPTIX_PIXEL_FORMAT_INTERNAL_GUIDE_LAYER = 0x2209,
};

// An image in device memory. A pixel stride of 0 means the format's own size.
struct OptixImage2D {
    CUdeviceptr data;
    unsigned int width;
    unsigned int height;
    // Strides are in bytes, so pixel (x, y) is at data + y * rowStrideInBytes + x * pixel size. In
    // a packed FLOAT4 image 640 wide a row is 640 * 16 = 10240 bytes, and pixel (2, 1) is at
    // offset 10240 + 32 = 10272.
    unsigned int rowStrideInBytes;
    unsigned int pixelStrideInBytes;
    OptixPixelFormat format;
};

enum OptixDenoiserModelKind : int {
    OPTIX_DENOISER_MODEL_KIND_LDR = 0x2322,
    OPTIX_DENOISER_MODEL_KIND_HDR = 0x2323,
    OPTIX_DENOISER_MODEL_KIND_AOV = 0x2324,
    OPTIX_DENOISER_MODEL_KIND_TEMPORAL = 0x2325,
    OPTIX_DENOISER_MODEL_KIND_TEMPORAL_AOV = 0x2326,
    OPTIX_DENOISER_MODEL_KIND_UPSCALE2X = 0x2327,
    OPTIX_DENOISER_MODEL_KIND_TEMPORAL_UPSCALE2X = 0x2328,
};

// Which guide layers a denoiser is created to use (0 or 1 each).
struct OptixDenoiserOptions {
    unsigned int guideAlbedo;
    unsigned int guideNormal;
};

// Guide images are shared by all layers of one invocation. albedo and normal correspond to the
// creation options; flow and the two internal guide layers serve temporal models, where one
// frame's output internal layer becomes the next frame's previous one.
struct OptixDenoiserGuideLayer {
    OptixImage2D albedo;
    OptixImage2D normal;
    OptixImage2D flow;
    OptixImage2D previousOutputInternalGuideLayer;
    OptixImage2D outputInternalGuideLayer;
};

// previousOutput is for temporal models and holds the denoised result of the frame before, so
// callers keep that image alive across frames.
struct OptixDenoiserLayer {
    OptixImage2D input;
    OptixImage2D previousOutput;
    OptixImage2D output;
};

enum OptixDenoiserAlphaMode : int {
    OPTIX_DENOISER_ALPHA_MODE_COPY = 0,
    OPTIX_DENOISER_ALPHA_MODE_ALPHA_AS_AOV = 1,
    OPTIX_DENOISER_ALPHA_MODE_FULL_DENOISE_PASS = 2,
};

// hdrIntensity and hdrAverageColor are device addresses of one float and of three floats.
// blendFactor b gives (1 - b) * denoised + b * input.
struct OptixDenoiserParams {
    OptixDenoiserAlphaMode denoiseAlpha;
    CUdeviceptr hdrIntensity;
    // With b = 0.25, a denoised value of 0.6 and an input of 1.0 give 0.75 * 0.6 + 0.25 * 1.0 =
    // 0.70. Zero keeps the fully denoised image.
    float blendFactor;
    CUdeviceptr hdrAverageColor;
    unsigned int temporalModeUsePreviousLayers;
};

// The two main scratch sizes are for denoising in tiles with overlap and for denoising the image
// in one piece. A 256-pixel tile with a 64-pixel window on both sides has an input 256 + 2 * 64 =
// 384 pixels wide.
struct OptixDenoiserSizes {
    size_t stateSizeInBytes;
    size_t withOverlapScratchSizeInBytes;
    size_t withoutOverlapScratchSizeInBytes;
    unsigned int overlapWindowSizeInPixels;
    size_t computeAverageColorSizeInBytes;
    size_t computeIntensitySizeInBytes;
    size_t internalGuideLayerPixelSizeInBytes;
};

// A slot whose function is not available yet; calling it through a correctly typed pointer is
// never done, the stub behind it only returns OPTIX_ERROR_NOT_SUPPORTED.
using OptixUnavailableFn = OptixResult (*)();

// The function table, in this project's own order except for the first two entries.
struct OptixFunctionTable {
    const char* (*optixGetErrorName)(OptixResult result);
    const char* (*optixGetErrorString)(OptixResult result);

    OptixResult (*optixDeviceContextCreate)(CUcontext fromContext, const OptixDeviceContextOptions* options,
                                            OptixDeviceContext* context);
    OptixResult (*optixDeviceContextDestroy)(OptixDeviceContext context);
    OptixUnavailableFn optixDeviceContextGetProperty;
    OptixResult (*optixDeviceContextSetLogCallback)(OptixDeviceContext context, OptixLogCallback callbackFunction,
                                                    void* callbackData, unsigned int callbackLevel);
    OptixResult (*optixDeviceContextSetCacheEnabled)(OptixDeviceContext context, int enabled);
    OptixUnavailableFn optixDeviceContextSetCacheLocation;
    OptixUnavailableFn optixDeviceContextSetCacheDatabaseSizes;
    OptixResult (*optixDeviceContextGetCacheEnabled)(OptixDeviceContext context, int* enabled);
    OptixUnavailableFn optixDeviceContextGetCacheLocation;
    OptixUnavailableFn optixDeviceContextGetCacheDatabaseSizes;

    // logStringSize goes both ways in OptiX's convention: it carries the capacity of logString in
    // and the length of the full message out, so a result above the capacity means the text was
    // cut. The program-group and pipeline calls take the same pair.
    OptixResult (*optixModuleCreateFromPTX)(OptixDeviceContext context,
                                            const OptixModuleCompileOptions* moduleCompileOptions,
                                            const OptixPipelineCompileOptions* pipelineCompileOptions,
                                            const char* PTX, size_t PTXsize, char* logString,
                                            size_t* logStringSize, OptixModule* module);
    OptixUnavailableFn optixModuleCreateFromPTXWithTasks;
    OptixUnavailableFn optixModuleGetCompilationState;
    OptixResult (*optixModuleDestroy)(OptixModule module);
    OptixResult (*optixBuiltinISModuleGet)(OptixDeviceContext context,
                                           const OptixModuleCompileOptions* moduleCompileOptions,
                                           const OptixPipelineCompileOptions* pipelineCompileOptions,
                                           const OptixBuiltinISOptions* builtinISOptions, OptixModule* builtinModule);
    OptixUnavailableFn optixTaskExecute;

    // Creates numProgramGroups groups in one call, so programDescriptions and programGroups must
    // both have that many elements.
    OptixResult (*optixProgramGroupCreate)(OptixDeviceContext context, const OptixProgramGroupDesc* programDescriptions,
                                           unsigned int numProgramGroups, const OptixProgramGroupOptions* options,
                                           char* logString, size_t* logStringSize, OptixProgramGroup* programGroups);
    OptixResult (*optixProgramGroupDestroy)(OptixProgramGroup programGroup);
    OptixUnavailableFn optixProgramGroupGetStackSize;

    OptixResult (*optixPipelineCreate)(OptixDeviceContext context,
                                       const OptixPipelineCompileOptions* pipelineCompileOptions,
                                       const OptixPipelineLinkOptions* pipelineLinkOptions,
                                       const OptixProgramGroup* programGroups, unsigned int numProgramGroups,
                                       char* logString, size_t* logStringSize, OptixPipeline* pipeline);
    OptixResult (*optixPipelineDestroy)(OptixPipeline pipeline);
    OptixUnavailableFn optixPipelineSetStackSize;

    // Call this before optixAccelBuild with the same options and inputs; the sizes it returns are
    // what the build's buffers must provide.
    OptixResult (*optixAccelComputeMemoryUsage)(OptixDeviceContext context, const OptixAccelBuildOptions* accelOptions,
                                                const OptixBuildInput* buildInputs, unsigned int numBuildInputs,
                                                OptixAccelBufferSizes* bufferSizes);
    OptixResult (*optixAccelBuild)(OptixDeviceContext context, CUstream stream, const OptixAccelBuildOptions* accelOptions,
                                   const OptixBuildInput* buildInputs, unsigned int numBuildInputs,
                                   CUdeviceptr tempBuffer, size_t tempBufferSizeInBytes, CUdeviceptr outputBuffer,
                                   size_t outputBufferSizeInBytes, OptixTraversableHandle* outputHandle,
                                   const OptixAccelEmitDesc* emittedProperties, unsigned int numEmittedProperties);
    OptixResult (*optixAccelGetRelocationInfo)(OptixDeviceContext context, OptixTraversableHandle handle,
                                               OptixAccelRelocationInfo* info);
    OptixResult (*optixAccelCheckRelocationCompatibility)(OptixDeviceContext context,
                                                          const OptixAccelRelocationInfo* info, int* compatible);
    OptixResult (*optixAccelRelocate)(OptixDeviceContext context, CUstream stream, const OptixAccelRelocationInfo* info,
                                      CUdeviceptr instanceTraversableHandles, size_t numInstanceTraversableHandles,
                                      CUdeviceptr targetAccel, size_t targetAccelSizeInBytes,
                                      OptixTraversableHandle* targetHandle);
    OptixResult (*optixAccelCompact)(OptixDeviceContext context, CUstream stream, OptixTraversableHandle inputHandle,
                                     CUdeviceptr outputBuffer, size_t outputBufferSizeInBytes,
                                     OptixTraversableHandle* outputHandle);
    OptixUnavailableFn optixConvertPointerToTraversableHandle;

    // Writes the 32-byte header to host memory, so a caller fills a record on the host, appends
    // its data and then copies it to the device address named in the shader binding table.
    OptixResult (*optixSbtRecordPackHeader)(OptixProgramGroup programGroup, void* sbtRecordHeaderHostPointer);
    // Runs the raygen program width * height * depth times, for example 4 * 3 * 2 = 24.
    // pipelineParams is a device address, and its pipelineParamsSize bytes supply the module's
    // launch-parameter variable, which each launch overwrites.
    OptixResult (*optixLaunch)(OptixPipeline pipeline, CUstream stream, CUdeviceptr pipelineParams,
                               size_t pipelineParamsSize, const OptixShaderBindingTable* sbt, unsigned int width,
                               unsigned int height, unsigned int depth);

    OptixResult (*optixDenoiserCreate)(OptixDeviceContext context, OptixDenoiserModelKind modelKind,
                                       const OptixDenoiserOptions* options, OptixDenoiser* denoiser);
    OptixUnavailableFn optixDenoiserCreateWithUserModel;
    OptixResult (*optixDenoiserDestroy)(OptixDenoiser denoiser);
    OptixResult (*optixDenoiserComputeMemoryResources)(const OptixDenoiser denoiser, unsigned int outputWidth,
                                                       unsigned int outputHeight, OptixDenoiserSizes* returnSizes);
    // Prepares the state buffer that optixDenoiserInvoke then takes, so it must run first. For
    // tiled use the input size here includes the overlap.
    OptixResult (*optixDenoiserSetup)(OptixDenoiser denoiser, CUstream stream, unsigned int inputWidth,
                                      unsigned int inputHeight, CUdeviceptr denoiserState,
                                      size_t denoiserStateSizeInBytes, CUdeviceptr scratch,
                                      size_t scratchSizeInBytes);
    // inputOffsetX and inputOffsetY locate the output tile within the input. For the 384-pixel
    // input with a 64-pixel overlap, an interior tile starts at offset 64.
    OptixResult (*optixDenoiserInvoke)(OptixDenoiser denoiser, CUstream stream, const OptixDenoiserParams* params,
                                       CUdeviceptr denoiserState, size_t denoiserStateSizeInBytes,
                                       const OptixDenoiserGuideLayer* guideLayer, const OptixDenoiserLayer* layers,
                                       unsigned int numLayers, unsigned int inputOffsetX, unsigned int inputOffsetY,
                                       CUdeviceptr scratch, size_t scratchSizeInBytes);
    // Writes one float to device memory at outputIntensity; passing that address as
    // OptixDenoiserParams::hdrIntensity links this call to the later invoke.
    OptixResult (*optixDenoiserComputeIntensity)(OptixDenoiser denoiser, CUstream stream,
                                                 const OptixImage2D* inputImage, CUdeviceptr outputIntensity,
                                                 CUdeviceptr scratch, size_t scratchSizeInBytes);
    OptixUnavailableFn optixDenoiserComputeAverageColor;

    // The two spare slots count towards the 344 bytes, so replacing one with a real function
    // pointer keeps the table's size.
    OptixUnavailableFn reserved1;
    OptixUnavailableFn reserved2;
};
// Checks the total size only. Swapping two slots leaves it at 344 bytes, so a reordering passes
// here and makes a caller built against the old order call the wrong function.
static_assert(sizeof(OptixFunctionTable) == OPTIX_FUNCTION_TABLE_SIZE, "the OptiX 7.5 function table is 344 bytes");

// The one symbol libqr7optix.so exports (extern "C", named optixQueryFunctionTable).
using OptixQueryFunctionTableFn = OptixResult(int abiId, unsigned int numOptions, const void* optionKeys,
                                              const void** optionValues, void* functionTable,
                                              size_t sizeOfTable);

}  // namespace qr7cpu
