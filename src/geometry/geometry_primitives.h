// Custom primitives intersected by a device program the host names ("file::entry"): particle
// sets, Bezier segments, parallelograms, parallelepipeds, and the per-device placeholder box.
// Before each build, a preprocessing kernel chosen by the kind computes one bounding box per
// primitive (normalising or reorienting some input vectors in place); the boxes are released
// right after the build.
#pragma once

#include "geometry/geometry_base.h"
#include "textures/texture.h"

#include <cmath>
#include <string>

namespace quillray {

class GeometryPrimitives : public GeometryBase {
public:
    // Throws sutil::Exception "IS program name not valid." for a name without a valid "::"
    // split, and what the program lookup throws.
    GeometryPrimitives(int deviceIdx, cudaStream_t stream, uint32_t id, uint32_t kind,
                       const std::string& intersectionProgram, uint32_t materialId);

    // Computes the boxes on the geometry's stream and sets the primitive count from buffer 0.
    // False for a kind without a preprocessing kernel and for a geometry without buffer 0 (the
    // placeholder excepted: it always has its one box).
    bool preprocess();

    // The displacement texture the hit programs read through the data block.
    void setDisplacementTexture(uint32_t textureId, const Texture& texture);
    uint32_t displacementTextureId() const { return m_displacement_tex_id; }

    // The smallest radius of a particle set (kinds 1 and 4) as of its last preprocessing;
    // infinite for other kinds.
    float smallestRadius() const { return m_smallest_radius; }

    const CUDABuffer& boxes() const { return m_aabb; }
    void releaseBoxes() { m_aabb.free(); }

protected:
    OptixBuildInput buildInput() override;
    const char* buildInputName() const override { return "aabb_input"; }
    const char* nonCompactingBuildLine() const override { return "   trying non-campactible build..."; }
    void releaseBuildInputs() override { releaseBoxes(); }
    IntersectionProgram intersectionProgram(Modules& modules, bool force) override;
    bool intersectionCurrent() const override { return !m_is_module_dirty; }

private:
    // Sizes the box buffer for n primitives, growing it only when it holds fewer.
    void reserveBoxes(size_t n);
    void checkBuffersHold(size_t n) const;
    bool computeBoxes(int n);
    float readSmallestRadius(size_t n);
    template <class... Params, class... Arrays>
    void launch(void (*kernel)(int, OptixAabb*, Params...), int n, Arrays... arrays);
    // The device array of buffer `bufferId`, as the kernels read it: `count` elements of T. Throws
    // when the buffer holds fewer (never uploaded, a failed upload, a smaller element size).
    template <class T>
    T* deviceArray(uint64_t bufferId, int count) const {
        checkBufferHolds(bufferId, static_cast<size_t>(count) * sizeof(T));
        return reinterpret_cast<T*>(m_data.buffers[bufferId]);
    }
    void checkBufferHolds(uint64_t bufferId, size_t bytes) const;

    CUDABuffer m_aabb;
    std::string m_is_file;
    std::string m_is_ptx;
    std::string m_is_function;
    bool m_is_module_dirty = true;
    OptixModule m_is_module = nullptr;  // owned by the device's module registry
    uint32_t m_displacement_tex_id = 0;
    CUdeviceptr m_aabb_address = 0;  // what the build input's box-buffer pointer points at
    float m_smallest_radius = INFINITY;
};

}  // namespace quillray
