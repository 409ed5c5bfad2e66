// The contract between libqr7optix and a device-program module image (ABI version 1).
//
// A module image is an ELF shared object that exports:
//   - qr7_module_abi   (const unsigned): the ABI version it was built for, read by the loader
//                      from the image bytes before anything of the image runs;
//   - qr7_module_init  (ModuleInitFn): called once after loading, with the device-API table;
//   - qr7_module_call  (ModuleCallFn): the trampoline through which every program call runs;
//   - the launch-parameter variable ("params" in this project), which every launch overwrites;
//   - its entry points, extern "C" functions named __raygen__*, __miss__*, __closesthit__* and
//     __intersection__*.
// The module side of this contract is programs/support/module_image.cpp, which the CMake function
// qr7_add_device_program compiles into every image.
//
// A program call reads its ray through a module-local thread-local pointer to a RayState that
// the trampoline saves, sets and restores; the device-API accessors (qr7cpu/device.h) are inline
// loads through it. Only what needs the traversal (trace, reportIntersection) calls back into
// libqr7optix through the DeviceApi table.
#pragma once

#include <qr7cpu/optix.h>
#include <qr7cpu/vector_types.h>

#include <cstdint>

// The loader takes the size of the ABI marker and of the launch-parameter variable from their
// symbols. Clang's AddressSanitizer counts the red zone it puts after an instrumented global in
// the global's symbol size (GCC's does not), so these two variables are never instrumented.
#if defined(__clang__)
#define QR7_MODULE_ABI_VARIABLE __attribute__((no_sanitize("address")))
#else
#define QR7_MODULE_ABI_VARIABLE
#endif

namespace qr7cpu {

struct TextureTable;  // qr7cpu/texture_table.h

inline constexpr unsigned kModuleAbiVersion = 1;

inline constexpr char kModuleAbiSymbol[] = "qr7_module_abi";
inline constexpr char kModuleInitSymbol[] = "qr7_module_init";
inline constexpr char kModuleCallSymbol[] = "qr7_module_call";

// The name prefixes of entry points; program-group creation picks the one of its kind.
inline constexpr const char* kEntryPrefixes[] = {"__raygen__", "__miss__", "__closesthit__", "__intersection__"};

inline constexpr unsigned kPayloadRegisterCount = 4;
inline constexpr unsigned kAttributeRegisterCount = 6;

using OptixVisibilityMask = unsigned int;

enum OptixRayFlags : unsigned int {
    OPTIX_RAY_FLAG_NONE = 0,
    OPTIX_RAY_FLAG_DISABLE_ANYHIT = 1u << 0,
    OPTIX_RAY_FLAG_ENFORCE_ANYHIT = 1u << 1,
    OPTIX_RAY_FLAG_TERMINATE_ON_FIRST_HIT = 1u << 2,
    OPTIX_RAY_FLAG_DISABLE_CLOSESTHIT = 1u << 3,
    OPTIX_RAY_FLAG_CULL_BACK_FACING_TRIANGLES = 1u << 4,
    OPTIX_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES = 1u << 5,
    OPTIX_RAY_FLAG_CULL_DISABLED_ANYHIT = 1u << 6,
    OPTIX_RAY_FLAG_CULL_ENFORCED_ANYHIT = 1u << 7,
};

// Custom primitives report hit kinds 0 to 127; triangle hits use the two values below.
inline constexpr unsigned kMaxCustomHitKind = 127;
enum OptixHitKind : unsigned int {
    OPTIX_HIT_KIND_TRIANGLE_FRONT_FACE = 0xFE,
    OPTIX_HIT_KIND_TRIANGLE_BACK_FACE = 0xFF,
};

// Bits of RayState::control, set by programs or by reportIntersection and read by the traversal.
enum RayControl : unsigned int {
    kRayHitReported = 1u << 0,        // an intersection program accepted a hit
    kRayTerminate = 1u << 1,          // optixTerminateRay
    kRayIgnoreIntersection = 1u << 2, // optixIgnoreIntersection
};

// The state of one program call. The launch fills it before the call and reads back what the
// program may change (payload, control, and for intersection programs the reported hit).
struct RayState {
    uint3 launchIndex;
    uint3 launchDimensions;

    // The ray in world space and in the object space of the current instance; t is the same in
    // both (the direction is transformed without renormalising). rayTmax is the hit distance in
    // hit programs, the current closest accepted hit in intersection programs, the ray's tmax
    // in miss programs.
    float3 worldRayOrigin;
    float3 worldRayDirection;
    float3 objectRayOrigin;
    float3 objectRayDirection;
    float rayTmin;
    float rayTmax;
    float rayTime;
    unsigned rayFlags;
    OptixVisibilityMask rayVisibilityMask;

    unsigned payload[kPayloadRegisterCount];
    // Triangle hits hold the barycentrics (u, v) as float bits in registers 0 and 1, curve hits
    // the curve parameter in register 0.
    unsigned attributes[kAttributeRegisterCount];

    unsigned hitKind;
    unsigned primitiveIndex;
    unsigned instanceId;
    unsigned instanceIndex;
    OptixPrimitiveType primitiveType;
    CUdeviceptr sbtDataPointer;  // record address + 32

    // Row-major 3x4 matrices of the current instance.
    float objectToWorld[12];
    float worldToObject[12];

    unsigned control;  // RayControl bits

    // Owned by the launch; opaque to modules.
    void* launch;
    int device;
    unsigned traceDepth;
};

// The arguments and payload of one optixTrace call.
struct TraceRequest {
    OptixTraversableHandle handle;
    float3 origin;
    float3 direction;
    float tmin;
    float tmax;
    float rayTime;
    OptixVisibilityMask visibilityMask;
    unsigned rayFlags;
    unsigned sbtOffset;
    unsigned sbtStride;
    unsigned missSbtIndex;
    unsigned payload[kPayloadRegisterCount];  // in and out
};

// The functions libqr7optix provides to module images. Owned by libqr7optix, valid while the
// image is loaded.
struct DeviceApi {
    // Traces `request` on behalf of the program running with `caller`; the payload comes back
    // in request->payload.
    void (*trace)(RayState* caller, TraceRequest* request);
    // Accepts the hit when rayTmin <= t <= rayTmax and hitKind <= kMaxCustomHitKind: shrinks
    // rayTmax to t, stores the kind and `count` attributes (the others become 0) and sets
    // kRayHitReported. Returns whether the hit was accepted.
    bool (*reportIntersection)(RayState* state, float t, unsigned hitKind, const unsigned* attributes,
                               unsigned count);
    // The texture-object table of libqr7cuda; a module's initialisation stores it for its tex2D,
    // since the module cannot see libqr7cuda's symbols.
    const TextureTable* textures;
};

using ProgramFn = void (*)();

extern "C" {
using ModuleInitFn = void (*)(const DeviceApi* api);
using ModuleCallFn = void (*)(ProgramFn program, RayState* state);
}

}  // namespace qr7cpu
