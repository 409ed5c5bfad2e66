/*
 * Decides whether a denoiser call may go ahead before any pixel is read or written.
 * checkInvocation runs the checks in order: layout, state memory, recorded setup, images, then
 * scratch. Later steps depend on earlier ones, for they dereference pointers and read memory that
 * were checked before. The first failure fills the caller's refusal and yields nothing; success
 * yields the FilterImages that denoise takes. The setup entry point uses the size and memory
 * checks directly.
 */
#include "denoiser/denoiser_arguments.h"

#include "common/device_range.h"
#include "denoiser/denoiser_setup.h"

#include <bit>
#include <cstdio>
#include <string>

namespace qr7cpu::optix {
namespace {

template <class... Values>
std::string describe(const char* format, Values... values) {
    // snprintf cuts a longer text at 191 characters plus the terminator, so a long message loses
    // its tail instead of overrunning the buffer.
    char text[192];
    std::snprintf(text, sizeof(text), format, values...);
    return text;
}

DenoiserRefusal invalid(std::string reason) { return {OPTIX_ERROR_INVALID_VALUE, std::move(reason)}; }

// Runs first because checkInvocation goes on to dereference all three pointers, and reads
// layers[0], without testing them again.
std::optional<DenoiserRefusal> checkLayout(const Invocation& invocation) {
    if (!invocation.params || !invocation.guideLayer || !invocation.layers)
        return invalid("the parameters, guide layer or layers are missing");
    if (invocation.layerCount != 1)
        return invalid(describe("the LDR model denoises one layer, not %u", invocation.layerCount));
    if (invocation.params->denoiseAlpha != OPTIX_DENOISER_ALPHA_MODE_COPY)
        return DenoiserRefusal{OPTIX_ERROR_NOT_SUPPORTED,
                               describe("alpha mode %d is not supported: alpha is copied from the input",
                                        int(invocation.params->denoiseAlpha))};
    return std::nullopt;
}

// The setup the state memory records, if it is one of this denoiser.
std::optional<DenoiserSetup> setupIn(CUdeviceptr state, OptixDenoiser handle) {
    // Reads the caller's memory, so checkMemory must have accepted the state before this. Both the
    // marker and the handle have to match: a state set up by one denoiser is refused by another,
    // even if both were created with the same options.
    const DenoiserSetup setup = DenoiserSetup::load(state);
    if (setup.magic != DenoiserSetup::kMagic || setup.denoiser != std::bit_cast<uint64_t>(handle))
        return std::nullopt;
    return setup;
}

// A guide the denoiser was created for: present and of the input's size.
std::optional<DenoiserImage> checkGuide(const OptixImage2D& image, const char* what, const DenoiserImage& input,
                                        DenoiserRefusal& refusal) {
    // When the image itself is unacceptable, check is relied on to fill the refusal; only the size
    // mismatch is reported here.
    std::optional<DenoiserImage> guide = DenoiserImage::check(image, what, refusal);
    if (guide && !guide->sameSize(input)) {
        refusal = invalid(describe("%s is %u x %u pixels, the input %u x %u", what, guide->width(), guide->height(),
                                   input.width(), input.height()));
        return std::nullopt;
    }
    return guide;
}

// Each dimension is compared on its own, not the area: a setup of 1920 x 1080 takes an input of
// 1280 x 1080 but refuses one of 1080 x 1920.
bool fitsSetup(const DenoiserImage& input, const DenoiserSetup& setup, DenoiserRefusal& refusal) {
    if (input.width() <= setup.width && input.height() <= setup.height)
        return true;
    refusal = invalid(describe("the input (%u x %u pixels) is larger than the size set up (%u x %u)", input.width(),
                               input.height(), setup.width, setup.height));
    return false;
}

bool outputFits(const FilterImages& images, DenoiserRefusal& refusal) {
    const DenoiserImage& output = images.output;
    // Summed in 64 bits, since an offset of 4294967295 plus a width of 2 would wrap to 1 in 32
    // bits and pass. Touching the edge is allowed: in an input 100 pixels wide, an output of 60
    // fits at offset 40 but not at 41.
    if (uint64_t(images.offsetX) + output.width() <= images.input.width() &&
        uint64_t(images.offsetY) + output.height() <= images.input.height())
        return true;
    refusal = invalid(describe("the output (%u x %u pixels at offset %u, %u) reaches beyond the input (%u x %u)",
                               output.width(), output.height(), images.offsetX, images.offsetY,
                               images.input.width(), images.input.height()));
    return false;
}

}  // namespace

std::optional<DenoiserRefusal> checkDimensions(unsigned width, unsigned height) {
    if (width == 0 || height == 0 || width > kMaxDenoiserDimension || height > kMaxDenoiserDimension)
        return invalid(describe("a size of %u x %u pixels is outside 1 ... %u", width, height, kMaxDenoiserDimension));
    return std::nullopt;
}

std::optional<DenoiserRefusal> checkMemory(const char* what, CUdeviceptr address, size_t given, size_t needed) {
    if (address == 0 || given == 0)
        return invalid(describe("%s memory is missing", what));
    // Surplus bytes are accepted but not examined: the range check below covers the needed bytes,
    // which are the ones that get used.
    if (given < needed)
        return invalid(describe("%s memory (%zu bytes) is smaller than the %zu bytes reported", what, given, needed));
    if (!isDeviceRange(address, needed))
        return invalid(describe("%s memory (%zu bytes at 0x%llx) does not lie in device memory", what, needed,
                                static_cast<unsigned long long>(address)));
    return std::nullopt;
}

std::optional<FilterImages> checkInvocation(OptixDenoiser handle, const Denoiser& denoiser,
                                            const Invocation& invocation, DenoiserRefusal& refusal) {
    if (std::optional<DenoiserRefusal> problem = checkLayout(invocation)) {
        refusal = *problem;
        return std::nullopt;
    }
    if (std::optional<DenoiserRefusal> problem =
            checkMemory("the state", invocation.state, invocation.stateBytes, kDenoiserStateBytes)) {
        refusal = *problem;
        return std::nullopt;
    }
    const std::optional<DenoiserSetup> setup = setupIn(invocation.state, handle);
    if (!setup) {
        refusal = {OPTIX_ERROR_DENOISER_NOT_INITIALIZED,
                   "the state memory holds no setup of this denoiser (optixDenoiserSetup first)"};
        return std::nullopt;
    }
    const OptixDenoiserLayer& layer = invocation.layers[0];
    std::optional<DenoiserImage> input = DenoiserImage::check(layer.input, "the input", refusal);
    if (!input || !fitsSetup(*input, *setup, refusal))
        return std::nullopt;
    std::optional<DenoiserImage> output = DenoiserImage::check(layer.output, "the output", refusal);
    if (!output)
        return std::nullopt;
    // The guides start out empty and are filled below only if the denoiser was created for them; a
    // guide passed without that is ignored. The filter counts its feature planes from the guides
    // present here, three for each, so they must agree with the flags from which scratchBytes
    // sizes the scratch.
    FilterImages images{*input, std::nullopt, std::nullopt, *output, invocation.offsetX, invocation.offsetY,
                        invocation.params->blendFactor};
    if (!outputFits(images, refusal))
        return std::nullopt;
    if (denoiser.albedoGuide() &&
        !(images.albedo = checkGuide(invocation.guideLayer->albedo, "the albedo guide", *input, refusal)))
        return std::nullopt;
    if (denoiser.normalGuide() &&
        !(images.normal = checkGuide(invocation.guideLayer->normal, "the normal guide", *input, refusal)))
        return std::nullopt;
    // Sized for this input rather than for the dimensions set up, because the filter lays out its
    // planes by the input's width and height.
    if (std::optional<DenoiserRefusal> problem =
            checkMemory("the scratch", invocation.scratch, invocation.scratchBytes,
                        denoiser.scratchBytes(input->width(), input->height()))) {
        refusal = *problem;
        return std::nullopt;
    }
    return images;
}

}  // namespace qr7cpu::optix
