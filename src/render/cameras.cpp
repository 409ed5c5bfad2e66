// The instance's cameras: the records, the current camera with its ray-generation program, and
// the view written into every device's launch parameters.
#include "foundation/error_text.h"
#include "programs/program_name.h"
#include "programs/ptx_lookup.h"
#include "render/path_tracer.h"
#include "textures/texture_lookup.h"

#include <iostream>
#include <optional>

namespace quillray {
namespace {

constexpr float kPi = 3.1415927f;

// Camera ids are process-wide, shared by all instances, and never reused; 0 names no camera.
uint32_t g_lastCameraId = 0;

// An image without rows has no shape; it gets a square view rather than an infinite one.
float imageAspect(uint32_t width, uint32_t height) {
    return height == 0 ? 1.0f : static_cast<float>(width) / static_cast<float>(height);
}

void writeView(Params& params, const CameraData& camera, const CameraFrame& frame) {
    params.eye = camera.eye;
    params.U = frame.U;
    params.V = frame.V;
    params.W = frame.W;
    params.neg_unit_U = negatedUnit(frame.U);
    params.neg_unit_V = negatedUnit(frame.V);
    params.neg_unit_W = negatedUnit(frame.W);
    params.fov = camera.fov * kPi / 180.0f;
    params.focus = camera.focus;
    params.camera_value1 = camera.value1;
    params.aperture = camera.aperture;
    params.camera_value2 = camera.value2;
    params.camera_value3 = camera.value3;
}

void bindCameraTextures(DeviceState& state, const std::vector<uint32_t>& textureIds) {
    const char* const missing[2] = {"Camera texture 0 not found.", "Camera texture 1 not found."};
    TextureObject* const slots[2] = {&state.params.camera_tex0, &state.params.camera_tex1};
    for (size_t k = 0; k < 2; ++k) {
        state.camera_tex_ids[k] = k < textureIds.size() ? textureIds[k] : 0;
        *slots[k] = samplerOf(state, state.camera_tex_ids[k], missing[k]);
    }
}

}  // namespace

uint32_t PathTracer::setupCamera(const CameraData& camera) {
    const uint32_t id = ++g_lastCameraId;
    CameraData& stored = m_cameras.insert_or_assign(id, camera).first->second;
    stored.aspect = imageAspect(m_width, m_height);
    return id;
}

CameraData* PathTracer::findCamera(uint32_t cameraId) {
    const auto it = m_cameras.find(cameraId);
    return it == m_cameras.end() ? nullptr : &it->second;
}

bool PathTracer::setCurrentCamera(uint32_t cameraId, char* errorText) {
    clearErrorText(errorText);
    CameraData* camera = findCamera(cameraId);
    if (!camera)
        return false;
    if (isCurrentCamera(cameraId))
        return true;

    // Cameras that share a program switch only the view: no rebuild.
    const CameraData* current = findCamera(m_currentCamera);
    if (!current || current->name != camera->name) {
        try {
            setRaygenProgram(camera->name);
        } catch (const sutil::Exception& error) {
            std::cout << error.what() << std::endl;
            setErrorText(errorText, error.what());
            return false;
        }
        m_flags.m_sbt_dirty = true;
    }

    m_currentCamera = cameraId;
    m_orbit.camera = camera;
    m_orbit.reinit();
    updateCamera();
    return true;
}

// A name without a valid "::" split keeps the previous program. The file is looked up before
// anything is stored, so a missing file leaves the program as it was.
void PathTracer::setRaygenProgram(const std::string& name) {
    const std::optional<ProgramName> split = splitProgramName(name);
    if (!split)
        return;
    m_raygen = ProgramRef{split->file, loadPtx(split->file), split->entry, true};
    m_accumFrames = 0;
    m_flags.m_raygen_dirty = m_flags.m_pipeline_dirty = true;
}

bool PathTracer::updateCamera() {
    CameraData* camera = findCamera(m_currentCamera);
    if (!camera)
        return false;
    camera->aspect = imageAspect(m_width, m_height);
    const CameraFrame frame = cameraFrame(camera->eye, camera->target, camera->up, camera->fov, camera->aspect);
    for (DeviceState& state : m_states) {
        writeView(state.params, *camera, frame);
        bindCameraTextures(state, camera->textures);
    }
    m_accumFrames = 0;
    return true;
}

}  // namespace quillray
