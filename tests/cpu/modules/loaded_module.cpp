/*
 * Loads a module image from disk through the loader and runs single programs of it on a ray state
 * that the test fills beforehand and reads back afterwards.
 */
#include "loaded_module.h"

#include "module_files.h"

#include <gtest/gtest.h>

namespace qr7test {

std::shared_ptr<Module> loadImageFile(const char* path, int device) {
    const std::string image = readFile(path);
    auto context = std::make_shared<qr7cpu::optix::DeviceContext>(device, qr7cpu::optix::LogCallback{});
    qr7cpu::optix::ModuleError error;
    std::shared_ptr<Module> module = qr7cpu::optix::loadModule(
        context, {reinterpret_cast<const unsigned char*>(image.data()), image.size()}, "params", error);
    // EXPECT does not stop the function, so after a failed load the caller still receives the null
    // pointer.
    EXPECT_TRUE(module) << path << ": " << error.message;
    return module;
}

qr7cpu::RayState rayState(int device) {
    qr7cpu::RayState state{};
    state.worldRayDirection = state.objectRayDirection = {0.0f, 0.0f, 1.0f};
    state.rayTmax = 100.0f;
    state.primitiveType = qr7cpu::OPTIX_PRIMITIVE_TYPE_CUSTOM;
    state.device = device;
    return state;
}

void callEntry(const Module& module, const char* entry, qr7cpu::RayState& state) {
    const qr7cpu::ProgramFn program = module.findEntry(entry);
    // ASSERT leaves only this function: the calling test goes on, with its state untouched.
    ASSERT_NE(program, nullptr) << entry;
    module.call()(program, &state);
}

}  // namespace qr7test
