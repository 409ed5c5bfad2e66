/*
 * Decides whether a module image may be loaded and collects the layout the loader needs.
 * checkModuleImage() first turns away empty input and PTX text, then parses the ELF file and runs
 * the ABI, SONAME and launch-parameter checks in turn. The first error ends the sequence, and
 * nullopt means success. The layout is complete only on success, because the entry names are
 * filled in last.
 */
#include "module/image_check.h"

#include "module/elf_image.h"

#include <qr7cpu/module_abi.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qr7cpu::optix {
namespace {

constexpr char kNotAnImage[] = "not a Quillray CPU module image";

ModuleError invalidImage(std::string message) { return {OPTIX_ERROR_INVALID_PTX, std::move(message)}; }

ModuleError notAnImage(const std::string& why) { return invalidImage(std::string(kNotAnImage) + ": " + why); }

// PTX starts with comments or directives, possibly after white space.
bool looksLikePtx(std::string_view text) {
    // Text made only of white space is not taken for PTX; it goes on to the ELF parser, which
    // rejects it for its missing magic.
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return false;
    text.remove_prefix(start);
    return text.starts_with("//") || text.starts_with("/*") || text.starts_with(".version") ||
           text.starts_with(".target");
}

bool isEntryName(std::string_view name) {
    return std::any_of(std::begin(kEntryPrefixes), std::end(kEntryPrefixes), [&](const char* prefix) {
        // The size test leaves out a symbol that consists of the bare prefix with nothing after
        // it.
        return name.starts_with(prefix) && name.size() > std::strlen(prefix);
    });
}

// Only the type is tested here, because findDynamicSymbol() returns defined symbols only.
bool isDefinedFunction(const std::optional<ElfSymbol>& symbol) { return symbol && symbol->type == STT_FUNC; }

std::optional<ModuleError> checkAbi(const ElfImage& elf) {
    const std::optional<ElfSymbol> marker = elf.findDynamicSymbol(kModuleAbiSymbol);
    // The value is read only from a data object of exactly four bytes. A wrong type, a wrong size
    // or an address without file bytes is reported in the same way as an absent marker.
    const std::optional<uint32_t> version =
        marker && marker->type == STT_OBJECT && marker->size == sizeof(uint32_t) ? elf.readU32(marker->address)
                                                                                  : std::nullopt;
    if (!version)
        return notAnImage(std::string("it exports no ") + kModuleAbiSymbol + " marker");
    if (*version != kModuleAbiVersion)
        return invalidImage("module ABI " + std::to_string(*version) + ", device expects " +
                            std::to_string(kModuleAbiVersion));
    // These come after the version test, so an image of another ABI is reported as a version
    // mismatch, not as lacking a function.
    for (const char* function : {kModuleInitSymbol, kModuleCallSymbol})
        if (!isDefinedFunction(elf.findDynamicSymbol(function)))
            return notAnImage(std::string("it exports no ") + function + " function");
    return std::nullopt;
}

// The dynamic loader hands back an already loaded object with the same SONAME instead of
// loading a second copy.
std::optional<ModuleError> checkNoSoname(const ElfImage& elf) {
    const std::optional<std::string_view> soname = elf.soname();
    // An unreadable SONAME is refused too, since soname() returns placeholder text for it.
    if (!soname)
        return std::nullopt;
    return invalidImage("module image has a SONAME ('" + std::string(*soname) +
                        "'), so a second copy would not load; build it as a CMake MODULE library "
                        "(qr7_add_device_program does)");
}

std::optional<ModuleError> checkLaunchParams(const ElfImage& elf, const char* name, ImageLayout& layout) {
    if (!name || !*name)
        return std::nullopt;
    const std::optional<ElfSymbol> params = elf.findDynamicSymbol(name);
    if (!params || params->type != STT_OBJECT)
        return invalidImage(std::string("module image has no launch-parameter variable '") + name + "'");
    // Size 0 needs its own test, because isWritable() accepts an empty range at any address inside
    // a writable segment.
    if (params->size == 0 || !elf.isWritable(params->address, params->size))
        return invalidImage(std::string("the launch-parameter variable '") + name +
                            "' of the module image is not a writable variable");
    layout.launchParamsSize = params->size;
    return std::nullopt;
}

std::vector<std::string> entryNames(const ElfImage& elf) {
    std::vector<std::string> names;
    elf.forEachDynamicSymbol([&](const ElfSymbol& symbol) {
        // Names are copied into strings here, so the layout does not depend on the image bytes the
        // symbol views point into.
        if (symbol.defined && symbol.type == STT_FUNC && isEntryName(symbol.name))
            names.emplace_back(symbol.name);
    });
    return names;
}

}  // namespace

std::optional<ModuleError> checkModuleImage(std::span<const unsigned char> image, const char* launchParamsName,
                                            ImageLayout& layout) {
    if (image.empty())
        return notAnImage("empty text");
    // Testing for PTX before parsing gives such input a message that explains the mix-up, where
    // the parser would say only that it is not an ELF file.
    if (looksLikePtx({reinterpret_cast<const char*>(image.data()), image.size()}))
        return invalidImage("this is PTX for an NVIDIA GPU; the CPU device runs module images built with "
                            "qr7_add_device_program (see docs/device-programs.md)");
    std::string problem;
    const std::optional<ElfImage> elf = ElfImage::parse(image, problem);
    if (!elf)
        return notAnImage(problem);
    if (std::optional<ModuleError> error = checkAbi(*elf))
        return error;
    if (std::optional<ModuleError> error = checkNoSoname(*elf))
        return error;
    if (std::optional<ModuleError> error = checkLaunchParams(*elf, launchParamsName, layout))
        return error;
    layout.entryNames = entryNames(*elf);
    return std::nullopt;
}

}  // namespace qr7cpu::optix
