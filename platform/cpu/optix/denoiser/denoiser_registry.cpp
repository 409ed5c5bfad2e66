#include "denoiser/denoiser_registry.h"

#include "common/handle_table.h"

#include <bit>
#include <cstdint>

namespace qr7cpu::optix {
namespace {

// The tag of denoiser handles, next to those of handle_table.h and the other registries.
constexpr HandleKind kDenoiserHandleKind = HandleKind{0xC6};

HandleTable<Denoiser>& denoisers() {
    static auto* table = new HandleTable<Denoiser>(kDenoiserHandleKind);  // leaked: see process_exit.h
    return *table;
}

uint64_t handleValue(OptixDenoiser handle) { return std::bit_cast<uint64_t>(handle); }

}  // namespace

OptixDenoiser registerDenoiser(std::shared_ptr<Denoiser> denoiser) {
    return std::bit_cast<OptixDenoiser>(denoisers().insert(std::move(denoiser)));
}

std::shared_ptr<Denoiser> findDenoiser(OptixDenoiser handle) { return denoisers().find(handleValue(handle)); }

std::shared_ptr<Denoiser> unregisterDenoiser(OptixDenoiser handle) {
    return denoisers().remove(handleValue(handle));
}

bool retireDenoiser(OptixDenoiser handle) { return denoisers().retire(handleValue(handle)); }

}  // namespace qr7cpu::optix
