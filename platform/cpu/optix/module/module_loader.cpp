#include "module/module_loader.h"

#include "launch/device_api.h"
#include "module/image_check.h"

namespace qr7cpu::optix {
namespace {

template <class Function>
Function functionSymbol(const LoadedImage& image, const char* name) {
    return reinterpret_cast<Function>(image.symbol(name));
}

std::vector<Module::Entry> resolveEntries(const LoadedImage& image, const std::vector<std::string>& names) {
    std::vector<Module::Entry> entries;
    entries.reserve(names.size());
    for (const std::string& name : names)
        entries.push_back({name, functionSymbol<ProgramFn>(image, name.c_str())});
    return entries;
}

Module::LaunchParams resolveLaunchParams(const LoadedImage& image, const char* name, const ImageLayout& layout) {
    if (!layout.launchParamsSize)
        return {};
    return {image.symbol(name), layout.launchParamsSize};
}

}  // namespace

std::shared_ptr<Module> loadModule(std::shared_ptr<DeviceContext> context, std::span<const unsigned char> image,
                                   const char* launchParamsName, ModuleError& error) {
    ImageLayout layout;
    if (std::optional<ModuleError> rejected = checkModuleImage(image, launchParamsName, layout)) {
        error = std::move(*rejected);
        return nullptr;
    }
    std::unique_ptr<LoadedImage> loaded = LoadedImage::load(image, error);
    if (!loaded)
        return nullptr;
    const auto init = functionSymbol<ModuleInitFn>(*loaded, kModuleInitSymbol);
    const auto call = functionSymbol<ModuleCallFn>(*loaded, kModuleCallSymbol);
    if (!init || !call) {
        error = {OPTIX_ERROR_INVALID_PTX, "cannot load the module image: its ABI functions do not resolve"};
        return nullptr;
    }
    init(&deviceApi());
    std::vector<Module::Entry> entries = resolveEntries(*loaded, layout.entryNames);
    const Module::LaunchParams launchParams = resolveLaunchParams(*loaded, launchParamsName, layout);
    return std::make_shared<Module>(std::move(context), std::move(loaded), std::move(entries), call, launchParams);
}

}  // namespace qr7cpu::optix
