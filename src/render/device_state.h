// Everything one device needs to render an instance's scene.
#pragma once

#include "foundation/gpu.h"
#include "geometry/geometry_bsplines.h"
#include "geometry/geometry_primitives.h"
#include "geometry/geometry_triangles.h"
#include "materials/material.h"
#include "programs/modules.h"
#include "textures/texture.h"

#include <quillray7/records.h>

#include <cstdint>
#include <map>
#include <memory>

namespace quillray {

struct DeviceState {
    int device_idx = -1;  // CUDA ordinal; -1 until the device is assigned
    OptixDeviceContext context = nullptr;
    Modules modules;
    std::map<uint32_t, Texture> textures;
    std::map<uint32_t, Material> materials;
    // Geometries by id, one map per class; ids are unique across the three.
    std::map<uint32_t, GeometryPrimitives> primitives;
    std::map<uint32_t, GeometryTriangles> triangles;
    std::map<uint32_t, GeometryBSplines> curves;
    // Id 0, one box: stands in when the scene has no non-empty geometry.
    std::unique_ptr<GeometryPrimitives> placeholder_geometry;

    // Non-empty geometries of each class, counted by the scene compile.
    uint32_t num_custom_primitives = 0;
    uint32_t num_triangle_meshes = 0;
    uint32_t num_curves = 0;

    OptixAccelRelocationInfo ias_info{};
    OptixTraversableHandle ias_handle = 0;
    CUdeviceptr d_ias_output_buffer = 0;
    uint64_t ias_buffer_size = 0;

    OptixModule raygen_module = nullptr;
    OptixModule miss_module = nullptr;
    OptixPipeline pipeline = nullptr;
    OptixProgramGroup raygen_prog_group = nullptr;
    OptixProgramGroup radiance_miss_group = nullptr;
    OptixProgramGroup occlusion_miss_group = nullptr;
    OptixShaderBindingTable sbt{};

    int num_samples = 0;
    CUdeviceptr d_sample_indices = 0;
    CUdeviceptr d_sample_accum = 0;
    CUdeviceptr d_albedo_accum = 0;
    CUdeviceptr d_normal_accum = 0;
    CUdeviceptr d_sample_l2 = 0;
    // The same buffers when they had to be placed in mapped host memory; null otherwise.
    void* h_sample_indices = nullptr;
    void* h_sample_accum = nullptr;
    void* h_albedo_accum = nullptr;
    void* h_normal_accum = nullptr;
    void* h_sample_l2 = nullptr;

    uint32_t camera_tex_ids[2] = {0, 0};
    uint32_t background_tex_id = 0;

    Params params{};
    CUdeviceptr d_params = 0;
    cudaStream_t stream = nullptr;

    // True once the device was made current and may hold a context, a stream or memory.
    bool holdsResources() const { return context || stream || d_params; }
};

}  // namespace quillray
