#include "module/module.h"

#include <algorithm>

namespace qr7cpu::optix {
namespace {

std::vector<Module::Entry> sortedByName(std::vector<Module::Entry> entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

}  // namespace

Module::Module(std::shared_ptr<DeviceContext> context, std::unique_ptr<LoadedImage> image, std::vector<Entry> entries,
               ModuleCallFn call, LaunchParams launchParams)
    : m_context(std::move(context)),
      m_image(std::move(image)),
      m_entries(sortedByName(std::move(entries))),
      m_call(call),
      m_launchParams(launchParams) {}

Module::Module(std::shared_ptr<DeviceContext> context, OptixPrimitiveType builtinType)
    : m_context(std::move(context)), m_builtinType(builtinType) {}

ProgramFn Module::findEntry(std::string_view name) const {
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), name,
                                     [](const Entry& entry, std::string_view key) { return entry.name < key; });
    return it != m_entries.end() && it->name == name ? it->function : nullptr;
}

}  // namespace qr7cpu::optix
