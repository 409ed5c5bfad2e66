// A material on one device: its radiance and occlusion closest-hit programs, the parameter block
// copied into every hit record that uses it, and four arrays of texture samplers.
#pragma once

#include "foundation/gpu.h"
#include "programs/modules.h"
#include "programs/program_ref.h"

#include <quillray7/records.h>

#include <cstdint>
#include <vector>

namespace quillray {

// The texture ids behind a material's four sampler arrays, or the samplers themselves.
template <class T>
struct MaterialTextures {
    std::vector<T> color;
    std::vector<T> roughness;
    std::vector<T> metalness;
    std::vector<T> normal;
};
using MaterialTextureIds = MaterialTextures<uint32_t>;
using MaterialSamplers = MaterialTextures<TextureObject>;

class Material {
public:
    // Allocates the sampler arrays (params.tex_count entries each) and uploads `samplers`.
    Material(const MaterialParams& params, const MaterialTextureIds& textureIds, const ProgramRef& radiance,
             const ProgramRef& occlusion, int deviceIdx, cudaStream_t stream, const MaterialSamplers& samplers);
    ~Material();

    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    // Makes the modules of programs flagged as changed (or of both, when forced).
    void loadModules(Modules& modules, bool force);
    // Releases and reallocates the four arrays for params().tex_count entries; returns the bytes
    // of one array.
    size_t allocSamplerArrays();
    void uploadSamplers(const MaterialSamplers& samplers);

    const MaterialParams& params() const { return m_params; }
    MaterialParams& params() { return m_params; }
    const MaterialTextureIds& textureIds() const { return m_textureIds; }
    void setTextureIds(MaterialTextureIds ids) { m_textureIds = std::move(ids); }
    OptixModule radianceModule() const { return m_radiance_module; }
    OptixModule occlusionModule() const { return m_occlusion_module; }
    const ProgramRef& radianceProgram() const { return m_radiance_program; }
    const ProgramRef& occlusionProgram() const { return m_occlusion_program; }

private:
    void setDevice();
    void uploadInitialSamplers(const MaterialSamplers& samplers, size_t n_bytes, cudaStream_t stream);
    void releaseSamplerArrays();
    void releaseQuietly() noexcept;

    MaterialParams m_params;
    MaterialTextureIds m_textureIds;
    ProgramRef m_radiance_program;
    ProgramRef m_occlusion_program;
    OptixModule m_radiance_module = nullptr;
    OptixModule m_occlusion_module = nullptr;
    int m_device_idx;
    cudaStream_t m_stream;
};

}  // namespace quillray
