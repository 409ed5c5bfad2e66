// Accumulates a tracer's image up to a number of samples per pixel, reporting progress.
#pragma once

#include "progress_bar.h"
#include "tracer.h"

namespace qr7render {

void render(const Tracer& tracer, uint32_t samplesPerPixel, ProgressBar& progress);

}  // namespace qr7render
