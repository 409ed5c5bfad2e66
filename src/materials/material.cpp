/*
 * Owns four device arrays of texture handles for one material and keeps the modules of its two
 * programs. The array pointers sit inside m_params, so a copy of that block, such as one in a hit
 * record, holds addresses that go stale once the arrays are reallocated. Construction allocates
 * and fills the arrays; a later change of tex_count needs allocSamplerArrays first and
 * uploadSamplers after it, since the new memory starts undefined. Destruction and a failed
 * construction share one release path that reports errors instead of throwing.
 */
#include "materials/material.h"

#include "foundation/checks.h"

#include <qr7cpu/texture.h>

#include <algorithm>
#include <iostream>

namespace quillray {
namespace {

using qr7cpu::cudaTextureObject_t;

// Taking both arguments as size_t lets tex_count be compared with a vector's size(), as std::min
// deduces a single type for both.
size_t mmin(size_t a, size_t b) { return std::min(a, b); }

}  // namespace

Material::Material(const MaterialParams& params, const MaterialTextureIds& textureIds, const ProgramRef& radiance,
                   const ProgramRef& occlusion, int deviceIdx, cudaStream_t stream, const MaterialSamplers& samplers)
    : m_params(params), m_textureIds(textureIds), m_radiance_program(radiance), m_occlusion_program(occlusion),
      m_device_idx(deviceIdx), m_stream(stream) {
    m_radiance_program.changed = m_occlusion_program.changed = true;
    // The incoming block may carry array addresses that this object does not own. They are cleared
    // before allocSamplerArrays, which frees whatever the pointers hold; cudaFree ignores null.
    m_params.color_tex = m_params.roughness_tex = m_params.metalness_tex = m_params.normal_tex = nullptr;
    try {
        // The argument call allocates before the upload's body runs, so the upload finds the new
        // pointers in m_params.
        uploadInitialSamplers(samplers, allocSamplerArrays(), stream);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so arrays already
        // allocated are freed here.
        releaseQuietly();
        throw;
    }
}

// Copies n_bytes from each vector without looking at its size, so each must hold at least
// tex_count entries; samplersOf pads its result to that count.
void Material::uploadInitialSamplers(const MaterialSamplers& samplers, size_t n_bytes, cudaStream_t stream) {
    const std::vector<TextureObject>& color_samplers = samplers.color;
    const std::vector<TextureObject>& roughness_samplers = samplers.roughness;
    const std::vector<TextureObject>& metalness_samplers = samplers.metalness;
    const std::vector<TextureObject>& normal_samplers = samplers.normal;
    // clang-format off
    CUDA_CHECK(cudaMemcpyAsync( reinterpret_cast<void*>(m_params.color_tex), color_samplers.data(), n_bytes, cudaMemcpyHostToDevice, stream ));
    CUDA_CHECK(cudaMemcpyAsync( reinterpret_cast<void*>(m_params.roughness_tex), roughness_samplers.data(), n_bytes, cudaMemcpyHostToDevice, stream ));
    CUDA_CHECK(cudaMemcpyAsync( reinterpret_cast<void*>(m_params.metalness_tex), metalness_samplers.data(), n_bytes, cudaMemcpyHostToDevice, stream ));
    CUDA_CHECK(cudaMemcpyAsync( reinterpret_cast<void*>(m_params.normal_tex), normal_samplers.data(), n_bytes, cudaMemcpyHostToDevice, stream ));
    // clang-format on
}

Material::~Material() { releaseQuietly(); }

void Material::releaseQuietly() noexcept {
    if (m_device_idx < 0)
        return;
    // An exception leaving this noexcept function would end the program, so CUDA_CHECK failures
    // are printed instead.
    try {
        setDevice();
        releaseSamplerArrays();
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::flush;
    }
}

void Material::setDevice() {
    // clang-format off
    CUDA_CHECK(cudaSetDevice(m_device_idx));
    // clang-format on
}

void Material::loadModules(Modules& modules, bool force) {
    // The flag is cleared only after getModule returns, so a throw leaves the program marked and
    // the next call tries again.
    if (m_radiance_program.changed || force) {
        m_radiance_module = modules.getModule(m_radiance_program.file, m_radiance_program.ptx);
        m_radiance_program.changed = false;
    }
    if (m_occlusion_program.changed || force) {
        m_occlusion_module = modules.getModule(m_occlusion_program.file, m_occlusion_program.ptx);
        m_occlusion_program.changed = false;
    }
}

void Material::releaseSamplerArrays() {
    // clang-format off
    CUDA_CHECK(cudaFree(reinterpret_cast<void*>(m_params.color_tex)));
    // Nulling each pointer right after its free keeps a later release from freeing it twice, even
    // when one of the following frees throws.
    m_params.color_tex = nullptr;
    CUDA_CHECK(cudaFree(reinterpret_cast<void*>(m_params.roughness_tex)));
    m_params.roughness_tex = nullptr;
    CUDA_CHECK(cudaFree(reinterpret_cast<void*>(m_params.metalness_tex)));
    m_params.metalness_tex = nullptr;
    CUDA_CHECK(cudaFree(reinterpret_cast<void*>(m_params.normal_tex)));
    m_params.normal_tex = nullptr;
    // clang-format on
}

size_t Material::allocSamplerArrays() {
    // The device is selected first because cudaMalloc allocates on the current one.
    setDevice();
    releaseSamplerArrays();
    const size_t n_bytes = size_t(m_params.tex_count) * sizeof(cudaTextureObject_t);
    // clang-format off
    CUDA_CHECK(cudaMalloc( reinterpret_cast<void**>(&m_params.color_tex), n_bytes ));
    CUDA_CHECK(cudaMalloc( reinterpret_cast<void**>(&m_params.roughness_tex), n_bytes ));
    CUDA_CHECK(cudaMalloc( reinterpret_cast<void**>(&m_params.metalness_tex), n_bytes ));
    CUDA_CHECK(cudaMalloc( reinterpret_cast<void**>(&m_params.normal_tex), n_bytes ));
    // clang-format on
    return n_bytes;
}

// Writes at most tex_count handles per array: with tex_count 4 and 2 samplers, entries 0 and 1 are
// written while 2 and 3 keep their contents. Nothing is reallocated here, so a raised tex_count
// needs allocSamplerArrays beforehand.
void Material::uploadSamplers(const MaterialSamplers& samplers) {
    setDevice();
    const std::vector<TextureObject>& color_samplers = samplers.color;
    const std::vector<TextureObject>& roughness_samplers = samplers.roughness;
    const std::vector<TextureObject>& metalness_samplers = samplers.metalness;
    const std::vector<TextureObject>& normal_samplers = samplers.normal;
    // clang-format off
    CUDA_CHECK(cudaMemcpyAsync( reinterpret_cast<void*>(m_params.color_tex), color_samplers.data(), mmin(m_params.tex_count, color_samplers.size()) * sizeof(cudaTextureObject_t), cudaMemcpyHostToDevice, m_stream ));
    CUDA_CHECK(cudaMemcpyAsync( reinterpret_cast<void*>(m_params.roughness_tex), roughness_samplers.data(), mmin(m_params.tex_count, roughness_samplers.size()) * sizeof(cudaTextureObject_t), cudaMemcpyHostToDevice, m_stream ));
    CUDA_CHECK(cudaMemcpyAsync( reinterpret_cast<void*>(m_params.metalness_tex), metalness_samplers.data(), mmin(m_params.tex_count, metalness_samplers.size()) * sizeof(cudaTextureObject_t), cudaMemcpyHostToDevice, m_stream ));
    CUDA_CHECK(cudaMemcpyAsync( reinterpret_cast<void*>(m_params.normal_tex), normal_samplers.data(), mmin(m_params.tex_count, normal_samplers.size()) * sizeof(cudaTextureObject_t), cudaMemcpyHostToDevice, m_stream ));
    // clang-format on
}

}  // namespace quillray
