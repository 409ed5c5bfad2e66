// Exported functions for cameras: setters and getters around the camera records.
//
// An unknown instance or camera gives 0. These functions have no error buffer: a failure of the
// camera update (a missing camera texture) is reported on standard output as "err: " + text and
// gives 0 as well.
#include "api/boundary.h"
#include "api/instance_registry.h"
#include "foundation/finite.h"

#include <quillray7/quillray7.h>

#include <algorithm>
#include <cmath>

using namespace quillray;

namespace {

float3 toFloat3(const float* v) { return {v[0], v[1], v[2]}; }

// The blend weighs the whole accumulated image in every gather: a blend that is not finite would
// poison every pixel, where a broken view only gives its own samples the bad colour.
float finiteBlend(float blend) {
    if (!isFinite(blend))
        throw sutil::Exception("Camera blend is not finite.");
    return blend;
}

void copyOut(const float3& v, float* out) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// Mouse deltas become whole units, truncated toward zero; values no int holds are clamped first.
int wholeUnits(float delta) {
    if (std::isnan(delta))
        return 0;
    return static_cast<int>(std::clamp(delta, -2147483648.0f, 2147483520.0f));
}

template <class Work>
uint32_t withInstance(const char* function, uint32_t id, Work&& work) {
    return guardedCall(function, 0u, nullptr, ErrorEcho::Prefixed, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        return tracer ? work(*tracer) : 0u;
    });
}

template <class Work>
uint32_t withCamera(const char* function, uint32_t id, uint32_t cameraId, Work&& work) {
    return withInstance(function, id, [&](PathTracer& tracer) {
        CameraData* camera = tracer.findCamera(cameraId);
        return camera ? work(tracer, *camera) : 0u;
    });
}

// With update set, the current camera reaches the devices and its result is the call's.
uint32_t finish(PathTracer& tracer, uint8_t update) {
    if (!update)
        return 1u;
    return tracer.updateCamera() ? 1u : 0u;
}

// A changed view of the current camera restarts the orbit from it.
uint32_t reframe(PathTracer& tracer, uint32_t cameraId, CameraData& camera, uint8_t update) {
    if (tracer.isCurrentCamera(cameraId)) {
        tracer.orbit().camera = &camera;
        tracer.orbit().reinit();
    }
    return finish(tracer, update);
}

uint32_t setVector(const char* function, uint32_t id, uint32_t cameraId, float3 CameraData::*field,
                   const float* vector, uint8_t update) {
    if (!vector)
        return 0u;
    return withCamera(function, id, cameraId, [&](PathTracer& tracer, CameraData& camera) {
        camera.*field = toFloat3(vector);
        return reframe(tracer, cameraId, camera, update);
    });
}

uint32_t getVector(const char* function, uint32_t id, uint32_t cameraId, float3 CameraData::*field, float* out) {
    if (!out)
        return 0u;
    return withCamera(function, id, cameraId, [&](PathTracer&, CameraData& camera) {
        copyOut(camera.*field, out);
        return 1u;
    });
}

// Moves the current camera, whichever existing camera is named. Before any camera is current
// there is nothing to move.
uint32_t rotate(const char* function, uint32_t id, uint32_t cameraId, int mode, float dx, float dy, uint8_t update) {
    return withCamera(function, id, cameraId, [&](PathTracer& tracer, CameraData&) {
        CameraOrbit& orbit = tracer.orbit();
        if (!orbit.camera)
            return 1u;
        orbit.mode = mode;
        orbit.rotate(wholeUnits(dx), wholeUnits(dy));
        return finish(tracer, update);
    });
}

}  // namespace

QR7_API uint32_t ApiSetupCamera(uint32_t id, const char* name, const float* eye, const float* target,
                                const float* up, float fov, float aperture, float value1, float focus, float value2,
                                float value3, float blend, uint8_t glock, const uint32_t* textureIds,
                                uint64_t textureIdCount) {
    return withInstance(__func__, id, [&](PathTracer& tracer) {
        CameraData camera;  // absent arguments keep the default camera's values
        if (name)
            camera.name = name;
        if (eye)
            camera.eye = toFloat3(eye);
        if (target)
            camera.target = toFloat3(target);
        if (up)
            camera.up = toFloat3(up);
        camera.fov = fov;
        camera.aperture = aperture;
        camera.value1 = value1;
        camera.focus = focus;
        camera.value2 = value2;
        camera.value3 = value3;
        camera.blend = finiteBlend(blend);
        camera.glock = glock != 0;
        // Only camera textures 0 and 1 exist: ids beyond them are not read from the host's array.
        if (textureIds)
            camera.textures.assign(textureIds, textureIds + std::min<uint64_t>(textureIdCount, 2));
        return tracer.setupCamera(camera);
    });
}

QR7_API uint32_t ApiSetCurrentCamera(uint32_t id, uint32_t cameraId, char* errorText) {
    // setCurrentCamera echoes a missing program file itself; other failures are echoed here.
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        return tracer && tracer->setCurrentCamera(cameraId, errorText) ? 1u : 0u;
    });
}

QR7_API uint32_t ApiUpdateCamera(uint32_t id) {
    return withInstance(__func__, id, [](PathTracer& tracer) { return tracer.updateCamera() ? 1u : 0u; });
}

QR7_API uint32_t ApiGetCameraGLock(uint32_t id, uint32_t cameraId) {
    return withCamera(__func__, id, cameraId, [](PathTracer&, CameraData& camera) { return camera.glock ? 1u : 0u; });
}

QR7_API uint32_t ApiSetCameraGLock(uint32_t id, uint32_t cameraId, uint8_t glock) {
    return withCamera(__func__, id, cameraId, [&](PathTracer&, CameraData& camera) {
        camera.glock = glock != 0;
        return 1u;
    });
}

QR7_API uint32_t ApiRotateCameraEye(uint32_t id, uint32_t cameraId, float dx, float dy, uint8_t update) {
    return rotate(__func__, id, cameraId, 1, dx, dy, update);
}

QR7_API uint32_t ApiRotateCameraTarget(uint32_t id, uint32_t cameraId, float dx, float dy, uint8_t update) {
    return rotate(__func__, id, cameraId, 0, dx, dy, update);
}

QR7_API uint32_t ApiGetCameraEye(uint32_t id, uint32_t cameraId, float* eye) {
    return getVector(__func__, id, cameraId, &CameraData::eye, eye);
}

QR7_API uint32_t ApiSetCameraEye(uint32_t id, uint32_t cameraId, const float* eye, uint8_t update) {
    return setVector(__func__, id, cameraId, &CameraData::eye, eye, update);
}

QR7_API uint32_t ApiGetCameraTarget(uint32_t id, uint32_t cameraId, float* target) {
    return getVector(__func__, id, cameraId, &CameraData::target, target);
}

QR7_API uint32_t ApiSetCameraTarget(uint32_t id, uint32_t cameraId, const float* target, uint8_t update) {
    return setVector(__func__, id, cameraId, &CameraData::target, target, update);
}

QR7_API uint32_t ApiGetCameraUp(uint32_t id, uint32_t cameraId, float* up) {
    return getVector(__func__, id, cameraId, &CameraData::up, up);
}

QR7_API uint32_t ApiSetCameraUp(uint32_t id, uint32_t cameraId, const float* up, uint8_t update) {
    return setVector(__func__, id, cameraId, &CameraData::up, up, update);
}

QR7_API uint32_t ApiSetCameraFocus(uint32_t id, uint32_t cameraId, float focus, uint8_t update) {
    return withCamera(__func__, id, cameraId, [&](PathTracer& tracer, CameraData& camera) {
        camera.focus = focus;
        return finish(tracer, update);
    });
}

QR7_API uint32_t ApiSetCameraFov(uint32_t id, uint32_t cameraId, float fov, uint8_t update) {
    return withCamera(__func__, id, cameraId, [&](PathTracer& tracer, CameraData& camera) {
        camera.fov = fov;
        return reframe(tracer, cameraId, camera, update);
    });
}

QR7_API uint32_t ApiSetCameraAperture(uint32_t id, uint32_t cameraId, float aperture, uint8_t update) {
    return withCamera(__func__, id, cameraId, [&](PathTracer& tracer, CameraData& camera) {
        camera.aperture = aperture;
        return finish(tracer, update);
    });
}
