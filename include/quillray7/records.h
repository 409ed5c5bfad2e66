// Records shared by the library and the device programs. Their layouts are the contract between
// the two, fixed to the byte; every size and offset is asserted.
#pragma once

#include <qr7cpu/vector_types.h>

#include <cstddef>
#include <cstdint>

namespace quillray {

using qr7cpu::float3;
using qr7cpu::float4;
using qr7cpu::int2;
using qr7cpu::uint2;

using TextureObject = unsigned long long;
using TraversableHandle = unsigned long long;

// One light as the device programs read it: the library copies these records byte for byte.
enum LightKind : uint32_t {
    LIGHT_SPHERE = 0,         // position = centre, radius
    LIGHT_PARALLELOGRAM = 1,  // position = corner, edges u and v; emits on the side of u x v
};

struct LightData {
    uint32_t kind;   // LightKind
    uint32_t flags;  // reserved, 0
    float3 position;
    float radius;
    float3 u;
    float intensity;  // radiance scale of colour
    float3 v;
    float padding0;
    float3 color;
    float reserved[3];
};

static_assert(sizeof(LightData) == 80);
static_assert(offsetof(LightData, position) == 8);
static_assert(offsetof(LightData, radius) == 20);
static_assert(offsetof(LightData, u) == 24);
static_assert(offsetof(LightData, intensity) == 36);
static_assert(offsetof(LightData, v) == 40);
static_assert(offsetof(LightData, color) == 56);

// What next-event estimation samples: the scene's lights and the primitives of emissive
// materials, in one list in world space, indexed by the light tree (LightTreeNode). The library
// builds both at the scene compile.
enum EmitterKind : uint32_t {
    EMITTER_SPHERE_LIGHT = 0,         // a LightData sphere: not geometry, shines only outwards
    EMITTER_PARALLELOGRAM_LIGHT = 1,  // a LightData parallelogram: not geometry, one-sided
    EMITTER_SPHERE = 2,               // an emissive particle
    EMITTER_PARALLELOGRAM = 3,        // an emissive parallelogram
    EMITTER_TRIANGLE = 4,             // an emissive mesh triangle
    EMITTER_CYLINDER = 5,             // a segment of one radius of an emissive round linear curve: its side
};

enum EmitterFlags : uint32_t {
    EMITTER_TWO_SIDED = 1u << 0,  // emits from both sides (both faces, or a sphere's inside)
    EMITTER_UNSAMPLED = 1u << 1,  // not in the tree (it emits nothing): never chosen, density 0
};

struct EmitterData {
    uint32_t kind;   // EmitterKind
    uint32_t flags;  // EmitterFlags
    uint32_t trail;  // the branches from the tree's root to its leaf: bits 2d and 2d + 1 = the child at level d
    uint32_t padding0;
    float3 position;  // sphere: centre; parallelogram: corner; triangle: first vertex; cylinder: first end
    float radius;
    float3 u;  // the first edge (triangle: to the second vertex; cylinder: the axis, to the second end)
    float area;
    float3 v;  // the second edge (triangle: to the third vertex); emits on the side of u x v; cylinder: zero
    float padding1;
    float3 radiance;
    float padding2;
};

static_assert(sizeof(EmitterData) == 80);
static_assert(offsetof(EmitterData, trail) == 8);
static_assert(offsetof(EmitterData, position) == 16);
static_assert(offsetof(EmitterData, radius) == 28);
static_assert(offsetof(EmitterData, u) == 32);
static_assert(offsetof(EmitterData, area) == 44);
static_assert(offsetof(EmitterData, v) == 48);
static_assert(offsetof(EmitterData, radiance) == 64);

enum LightTreeNodeFlags : uint16_t {
    LIGHT_NODE_LEAF = 1u << 0,           // `child` is the emitter's index
    LIGHT_NODE_TWO_SIDED = 1u << 1,      // some emitter below shines from both sides
    LIGHT_NODE_HAS_LIGHTS = 1u << 2,     // some emitter below is a LightData light: rays must look
    LIGHT_NODE_ANY_DIRECTION = 1u << 3,  // the normals below point every way: no cone (spheres)
    LIGHT_NODE_CHILD_COUNT = 3u << 8,    // interior: how many children follow `child`, less one (1 to 4)
};
inline constexpr unsigned kLightNodeChildCountShift = 8;
inline constexpr unsigned kLightTrailBits = 2;  // per level of EmitterData::trail: the child taken, 0 to 3

// A node of the light tree (32 bytes), the root first; an interior node's two to four children
// are neighbours in a group of four slots (unused slots zero) that starts at a multiple of four,
// so that a walk reads the 128 bytes of one group per level. A sphere bounds the emitters
// below, `intensity` is the sum of their largest radiant intensities, and their normals lie in
// the cone of `axis` (octahedral: two 16-bit signed normalised coordinates) and half-angle
// theta_o (cos_theta_o quantised as (cos + 1) / 2 x 65535, rounded down, the axis's rounding
// added: never narrower than the true cone). Light leaves every emitter up to 90 degrees from its
// normal.
struct LightTreeNode {
    float3 centre;
    float radius;
    float intensity;
    uint32_t child;  // interior: the first child's index (the others follow it); leaf: the emitter's
    uint32_t axis;
    uint16_t cos_theta_o;
    uint16_t flags;  // LightTreeNodeFlags
};

static_assert(sizeof(LightTreeNode) == 32);
static_assert(offsetof(LightTreeNode, radius) == 12);
static_assert(offsetof(LightTreeNode, intensity) == 16);
static_assert(offsetof(LightTreeNode, child) == 20);
static_assert(offsetof(LightTreeNode, axis) == 24);
static_assert(offsetof(LightTreeNode, cos_theta_o) == 28);
static_assert(offsetof(LightTreeNode, flags) == 30);

// Ray types. A trace uses SBT offset = ray type, SBT stride = RAY_TYPE_COUNT, miss index = ray type.
enum RayType : uint32_t {
    RAY_TYPE_RADIANCE = 0,
    RAY_TYPE_OCCLUSION = 1,
    RAY_TYPE_COUNT = 2,
};

// Geometry kind codes, chosen by the host per geometry and readable by the hit programs.
enum GeometryKind : uint32_t {
    KindParticleSet = 1,
    KindParticleSetTex = 4,
    KindBezier = 5,
    KindParallelograms = 7,
    KindParallelepipeds = 8,
    KindMesh = 10,
    KindCurvesLinear = 11,
    KindBSplineQuadratic = 12,
    KindBSplineCubic = 13,
    KindPlaceholder = 127,
};

// Shader-binding-table records: a 32-byte header written by optixSbtRecordPackHeader, then data.
inline constexpr size_t kSbtHeaderSize = 32;
inline constexpr size_t kRaygenRecordSize = 48;
inline constexpr size_t kMissRecordSize = 48;
inline constexpr size_t kHitRecordSize = 272;
inline constexpr size_t kHitRecordGeometryOffset = 32;
inline constexpr size_t kHitRecordMaterialOffset = 144;
inline constexpr size_t kGeometryBufferCount = 7;  // buffer ids 0 to 6

// The launch parameters every device program reads as its global `params`.
struct Params {
    uint32_t subframe;
    uint32_t last_subframe;
    uint32_t total_frames;
    uint32_t accum_frames;
    uint2* sample_indices;
    float4* sample_accum;
    float4* albedo_accum;
    float4* normal_accum;
    float4* hitpos_buffer;
    uint64_t* id_buffer;
    uint32_t width;
    uint32_t height;
    uint32_t device_idx;
    float scene_epsilon;
    float3 eye;
    float focus;
    float3 U;
    float camera_value1;
    float3 V;
    float aperture;
    float3 W;
    float fov;
    float3 neg_unit_U;
    float tonemap_exposure;
    float3 neg_unit_V;
    float tonemap_gamma;
    float3 neg_unit_W;
    float camera_value2;
    uint32_t light_count;
    uint32_t sample_offset;  // variable "sample_offset": added to the sample index of every path
    LightData* lights;
    TextureObject camera_tex0;
    TextureObject camera_tex1;
    TextureObject bg_tex;
    float3 ambient_color;
    float camera_value3;
    int2 path_seg_range;
    float3 bad_color;
    float3 bg_color;
    TraversableHandle handle;
    // Firefly controls; 0 (the default) turns each off (docs/programs.md).
    float clamp_direct;    // most a scattered sample may bring from the first hit's lighting
    float clamp_indirect;  // the same, for light of later bounces
    float filter_glossy;   // least metal roughness after a non-specular bounce
    uint32_t emitter_count;
    const LightTreeNode* light_tree;  // null when nothing emits
    const EmitterData* emitters;
};

static_assert(sizeof(Params) == 320 && alignof(Params) == 8);
static_assert(offsetof(Params, subframe) == 0);
static_assert(offsetof(Params, last_subframe) == 4);
static_assert(offsetof(Params, total_frames) == 8);
static_assert(offsetof(Params, accum_frames) == 12);
static_assert(offsetof(Params, sample_indices) == 16);
static_assert(offsetof(Params, sample_accum) == 24);
static_assert(offsetof(Params, albedo_accum) == 32);
static_assert(offsetof(Params, normal_accum) == 40);
static_assert(offsetof(Params, hitpos_buffer) == 48);
static_assert(offsetof(Params, id_buffer) == 56);
static_assert(offsetof(Params, width) == 64);
static_assert(offsetof(Params, height) == 68);
static_assert(offsetof(Params, device_idx) == 72);
static_assert(offsetof(Params, scene_epsilon) == 76);
static_assert(offsetof(Params, eye) == 80);
static_assert(offsetof(Params, focus) == 92);
static_assert(offsetof(Params, U) == 96);
static_assert(offsetof(Params, camera_value1) == 108);
static_assert(offsetof(Params, V) == 112);
static_assert(offsetof(Params, aperture) == 124);
static_assert(offsetof(Params, W) == 128);
static_assert(offsetof(Params, fov) == 140);
static_assert(offsetof(Params, neg_unit_U) == 144);
static_assert(offsetof(Params, tonemap_exposure) == 156);
static_assert(offsetof(Params, neg_unit_V) == 160);
static_assert(offsetof(Params, tonemap_gamma) == 172);
static_assert(offsetof(Params, neg_unit_W) == 176);
static_assert(offsetof(Params, camera_value2) == 188);
static_assert(offsetof(Params, light_count) == 192);
static_assert(offsetof(Params, sample_offset) == 196);
static_assert(offsetof(Params, lights) == 200);
static_assert(offsetof(Params, camera_tex0) == 208);
static_assert(offsetof(Params, camera_tex1) == 216);
static_assert(offsetof(Params, bg_tex) == 224);
static_assert(offsetof(Params, ambient_color) == 232);
static_assert(offsetof(Params, camera_value3) == 244);
static_assert(offsetof(Params, path_seg_range) == 248);
static_assert(offsetof(Params, bad_color) == 256);
static_assert(offsetof(Params, bg_color) == 268);
static_assert(offsetof(Params, handle) == 280);
static_assert(offsetof(Params, clamp_direct) == 288);
static_assert(offsetof(Params, clamp_indirect) == 292);
static_assert(offsetof(Params, filter_glossy) == 296);
static_assert(offsetof(Params, emitter_count) == 300);
static_assert(offsetof(Params, light_tree) == 304);
static_assert(offsetof(Params, emitters) == 312);

// A material's shading parameters, at hit-record offset 144. The four sampler arrays hold
// tex_count texture objects each (0 = no texture at that index).
struct alignas(16) MaterialParams {
    float4 base_color;
    float3 surface_albedo;
    float light_emission;
    float3 refraction_index;
    float base_roughness;
    float3 subsurface_color;
    float radiation_length;
    float reflectivity_index;
    float reflectivity_range;
    float normaltilt_iar;
    uint32_t flags;
    TextureObject* color_tex;
    TextureObject* roughness_tex;
    TextureObject* metalness_tex;
    TextureObject* normal_tex;
    uint32_t tex_count;
    int32_t priority;  // of a dielectric's medium where media overlap
    uint32_t padding[2];
};

static_assert(sizeof(MaterialParams) == 128 && alignof(MaterialParams) == 16);
static_assert(offsetof(MaterialParams, base_color) == 0);
static_assert(offsetof(MaterialParams, surface_albedo) == 16);
static_assert(offsetof(MaterialParams, light_emission) == 28);
static_assert(offsetof(MaterialParams, refraction_index) == 32);
static_assert(offsetof(MaterialParams, base_roughness) == 44);
static_assert(offsetof(MaterialParams, subsurface_color) == 48);
static_assert(offsetof(MaterialParams, radiation_length) == 60);
static_assert(offsetof(MaterialParams, reflectivity_index) == 64);
static_assert(offsetof(MaterialParams, reflectivity_range) == 68);
static_assert(offsetof(MaterialParams, normaltilt_iar) == 72);
static_assert(offsetof(MaterialParams, flags) == 76);
static_assert(offsetof(MaterialParams, color_tex) == 80);
static_assert(offsetof(MaterialParams, roughness_tex) == 88);
static_assert(offsetof(MaterialParams, metalness_tex) == 96);
static_assert(offsetof(MaterialParams, normal_tex) == 104);
static_assert(offsetof(MaterialParams, tex_count) == 112);
static_assert(offsetof(MaterialParams, priority) == 116);
static_assert(kHitRecordMaterialOffset + sizeof(MaterialParams) == kHitRecordSize);

// The per-geometry block of a hit record, at record offset 32.
struct alignas(16) GeometryData {
    unsigned long long buffers[kGeometryBufferCount];  // device address of buffer id i, or 0
    TextureObject displacement_tex;
    float displacement_size[4];  // width, height, 1/width, 1/height
    float3 const_color;
    uint32_t count;  // elements of buffer 0
    uint32_t id;     // geometry id
    uint32_t kind;   // GeometryKind or any code the host chose
    uint32_t flags;          // GeometryFlags, set by the library from the buffers
    uint32_t first_emitter;  // 1 + the emitter index of primitive 0; 0: its hits are not sampled
};

// Bits of GeometryData::flags.
enum GeometryFlags : uint32_t {
    // Buffer 1 of a mesh or of curves holds a colour per vertex or control point (as many as
    // buffer 0, and not as many as the primitives), interpolated across each primitive; without
    // it buffer 1 holds a colour per primitive.
    GEOMETRY_COLORS_PER_VERTEX = 1u << 0,
};

static_assert(sizeof(GeometryData) == 112 && alignof(GeometryData) == 16);
static_assert(offsetof(GeometryData, buffers) == 0);
static_assert(offsetof(GeometryData, displacement_tex) == 56);
static_assert(offsetof(GeometryData, displacement_size) == 64);
static_assert(offsetof(GeometryData, const_color) == 80);
static_assert(offsetof(GeometryData, count) == 92);
static_assert(offsetof(GeometryData, id) == 96);
static_assert(offsetof(GeometryData, kind) == 100);
static_assert(offsetof(GeometryData, flags) == 104);
static_assert(offsetof(GeometryData, first_emitter) == 108);
static_assert(kHitRecordGeometryOffset + sizeof(GeometryData) == kHitRecordMaterialOffset);

}  // namespace quillray
