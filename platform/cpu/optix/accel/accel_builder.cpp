/*
 * Turns checked build inputs into committed Embree scenes wrapped in an AccelerationStructure.
 * buildAccel picks the path from the first input's type: instances are read and go to
 * buildInstanceAccel, and everything else becomes one Embree geometry per input in
 * buildGeometryAccel. Both paths fetch the device, fill a new scene, check the calling thread's
 * Embree error, and commit on a worker that reports its own error. Failures come back as null with
 * the error filled in.
 */
#include "accel/accel_builder.h"

#include "accel/accel_geometry.h"
#include "accel/accel_instances.h"
#include "accel/embree_device.h"

#include <qr7cpu/runtime.h>

namespace qr7cpu::optix {
namespace {

EmbreeScene newScene(RTCDevice device) {
    const RTCScene scene = rtcNewScene(device);
    // Culling and first-hit traces filter candidates through the intersect context.
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    // Medium even when a build prefers fast trace: Embree's high quality changes only the triangle
    // builder (spatial splits), which built the same trees for the library's meshes and took 3-6
    // times as long on triangle soups, for no faster trace.
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_MEDIUM);
    return EmbreeScene(scene);
}

// Carries the scene to the worker and the worker's Embree error back to the caller.
struct Commit {
    RTCDevice device;
    RTCScene scene;
    RTCError error = RTC_ERROR_NONE;
};

// Embree keeps errors per thread, so the worker that commits reads its own.
void commitOnWorker(void* context, uint64_t, uint64_t) {
    auto& commit = *static_cast<Commit*>(context);
    rtcCommitScene(commit.scene);
    // Reading the error also clears it, so a failure here does not show up in a later build on the
    // same worker.
    commit.error = rtcGetDeviceError(commit.device);
}

BuildStatus commitInArena(RTCDevice device, RTCScene scene) {
    Commit commit{device, scene};
    // There is one item of work, so the scene is committed once. The struct lives on this stack
    // and is read right after the call, which relies on parallelFor returning only when the work
    // is done.
    parallelFor(1, 1, commitOnWorker, &commit);
    if (commit.error != RTC_ERROR_NONE)
        return BuildError{OPTIX_ERROR_INTERNAL_ERROR,
                          std::string("Embree failed to build: ") + embreeErrorText(commit.error)};
    return {};
}

// Sees only errors raised on the calling thread, so it must run on the thread that made the
// geometry calls.
BuildStatus checkDevice(RTCDevice device) {
    const RTCError error = rtcGetDeviceError(device);
    if (error != RTC_ERROR_NONE)
        return BuildError{OPTIX_ERROR_INTERNAL_ERROR,
                          std::string("Embree refused a geometry: ") + embreeErrorText(error)};
    return {};
}

// The default means custom primitives: buildAccel sends instances elsewhere, and
// describeBuildInputs refuses the remaining types.
BuildStatus addGeometry(const GeometryTarget& target, const OptixBuildInput& input, GeometryInput& geometry) {
    switch (input.type) {
    case OPTIX_BUILD_INPUT_TYPE_TRIANGLES: return addTriangles(target, input.triangleArray, geometry);
    case OPTIX_BUILD_INPUT_TYPE_CURVES: return addCurves(target, input.curveArray, geometry);
    default: return addCustomPrimitives(target, input.customPrimitiveArray, geometry);
    }
}

// Reading the error here discards one left by earlier work on this thread, which checkDevice would
// otherwise blame on the new build.
RTCDevice deviceOrError(int device, BuildError& error) {
    std::string problem;
    const RTCDevice embree = embreeDevice(device, problem);
    if (!embree)
        error = {OPTIX_ERROR_INTERNAL_ERROR, problem};
    else
        rtcGetDeviceError(embree);  // starts this thread's error state afresh
    return embree;
}

std::shared_ptr<const AccelerationStructure> buildGeometryAccel(int device, RTCDevice embree,
                                                                const OptixBuildInput* inputs, unsigned count,
                                                                const AccelSizes& sizes, BuildError& error) {
    EmbreeScene scene = newScene(embree);
    // Custom-primitive geometries point at their entry, so the table is complete before any of them.
    std::vector<GeometryInput> geometries(count);
    // The index serves as both the Embree geometry ID and the position in the table, so a geometry
    // ID leads straight back to its entry.
    for (unsigned index = 0; index < count; ++index) {
        BuildStatus status = addGeometry({embree, scene.get(), index}, inputs[index], geometries[index]);
        // A problem found in the input data takes precedence, and Embree is asked only when there
        // was none.
        if (!status)
            status = checkDevice(embree);
        if (status) {
            error = *status;
            return nullptr;
        }
    }
    if (BuildStatus status = commitInArena(embree, scene.get())) {
        error = *status;
        return nullptr;
    }
    // Swapping with an empty vector frees the storage, where clear() would keep the capacity. It
    // must follow the commit, during which boxBounds still reads the boxes.
    for (GeometryInput& geometry : geometries)
        std::vector<OptixAabb>().swap(geometry.boxes);  // the scene's nodes hold them now
    // Moving a vector leaves its elements where they are, so the entry addresses given to Embree
    // as user data stay valid.
    return std::make_shared<AccelerationStructure>(device, std::move(scene), std::move(geometries), sizes);
}

}  // namespace

std::shared_ptr<const AccelerationStructure> buildInstanceAccel(int device, std::vector<Instance> instances,
                                                                const AccelSizes& sizes, BuildError& error) {
    const RTCDevice embree = deviceOrError(device, error);
    if (!embree)
        return nullptr;
    EmbreeScene scene = newScene(embree);
    addInstances(embree, scene.get(), instances);
    BuildStatus status = checkDevice(embree);
    if (!status)
        status = commitInArena(embree, scene.get());
    if (status) {
        error = *status;
        return nullptr;
    }
    // Must be worked out before the next statement moves the instances away.
    const bool flattened = tracesAsItsChild(instances);
    return std::make_shared<AccelerationStructure>(device, std::move(scene), std::move(instances), sizes, flattened);
}

std::shared_ptr<const AccelerationStructure> buildAccel(int device, const OptixBuildInput* inputs, unsigned count,
                                                        const AccelSizes& sizes, BuildError& error) {
    // Reading the instances comes first, so an unreadable array is reported before any Embree
    // object is made.
    if (inputs[0].type == OPTIX_BUILD_INPUT_TYPE_INSTANCES) {
        std::vector<Instance> instances;
        if (BuildStatus status = readInstances(inputs[0].instanceArray, instances)) {
            error = *status;
            return nullptr;
        }
        return buildInstanceAccel(device, std::move(instances), sizes, error);
    }
    const RTCDevice embree = deviceOrError(device, error);
    if (!embree)
        return nullptr;
    return buildGeometryAccel(device, embree, inputs, count, sizes, error);
}

}  // namespace qr7cpu::optix
