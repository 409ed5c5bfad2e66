#include "postprocessing/readback.h"

#include "element_runs.h"
#include "foundation/checks.h"
#include "launch_config.h"
#include "readback_kernels.h"

#include <qr7cpu/kernel.h>

namespace quillray {
namespace {

using qr7cpu::uchar4;
using qr7cpu::ushort4;

// A format with an output buffer of PIXEL pixels, converted by Convert::run.
template <class PIXEL, uint32_t MODE, class Convert>
class ReadbackFormat final : public Readback {
public:
    ReadbackFormat(int deviceIdx, cudaStream_t stream) : m_output(deviceIdx, stream) {}

    uint32_t mode() const override { return MODE; }
    void* devicePointer() const override { return m_output.devicePixels(); }
    void* hostPointer() const override { return m_output.getHostPointer(); }
    void resize(uint32_t width, uint32_t height) override {
        m_byteSize = 0;  // until the new pixels exist
        m_output.resize(static_cast<int>(width), static_cast<int>(height));
        m_byteSize = width * height * uint32_t(sizeof(PIXEL));
    }
    void readback(const float4* source) override {
        const uint32_t count = uint32_t(m_output.width()) * uint32_t(m_output.height());
        Convert::run(source, m_output.devicePixels(), count, m_output.stream(), m_byteSize);
        m_output.unmap();
    }
    uint32_t width() const override { return uint32_t(m_output.width()); }
    uint32_t height() const override { return uint32_t(m_output.height()); }

private:
    CUDAOutputBuffer<PIXEL> m_output;
};

// A conversion kernel, launched with a run of pixels per thread. A launch that fails is reported here: the
// stream's synchronize in the unmap reports only faults of work that ran.
template <class PIXEL, void (*KERNEL)(const float4*, PIXEL*, uint32_t)>
struct KernelConversion {
    static void run(const float4* source, PIXEL* destination, uint32_t count, cudaStream_t stream, uint32_t) {
        if (count == 0)
            return;
        const LaunchConfig config = computeBlockSize(threadsForElements(count));
        // clang-format off
        CUDA_CHECK(qr7cpu::launchKernel(KERNEL, dim3(unsigned(config.grid)), dim3(config.block), stream, source, destination, count));
        // clang-format on
    }
};

// RGBA32 is the image itself: a device-to-device copy.
struct CopyConversion {
    static void run(const float4* source, float4* destination, uint32_t, cudaStream_t stream, uint32_t bytes) {
        // clang-format off
        CUDA_CHECK(cudaMemcpyAsync(destination, source, bytes, cudaMemcpyDeviceToDevice, stream));
        // clang-format on
    }
};

using ReadbackRgba8 = ReadbackFormat<uchar4, 1, KernelConversion<uchar4, _readbackRgba8>>;
using ReadbackBgra8 = ReadbackFormat<uchar4, 2, KernelConversion<uchar4, _readbackBgra8>>;
using ReadbackRgba16 = ReadbackFormat<ushort4, 3, KernelConversion<ushort4, _readbackRgba16>>;
using ReadbackBgra16 = ReadbackFormat<ushort4, 4, KernelConversion<ushort4, _readbackBgra16>>;
using ReadbackRgba32 = ReadbackFormat<float4, 5, CopyConversion>;
using ReadbackBgra32 = ReadbackFormat<float4, 6, KernelConversion<float4, _readbackBgra32>>;

}  // namespace

// The case labels repeat the mode numbers in the aliases above; both must change together, or
// mode() would report another number than the one asked for.
std::unique_ptr<Readback> makeReadback(uint32_t mode, int deviceIdx, cudaStream_t stream) {
    switch (mode) {
    case 1: return std::make_unique<ReadbackRgba8>(deviceIdx, stream);
    case 2: return std::make_unique<ReadbackBgra8>(deviceIdx, stream);
    case 3: return std::make_unique<ReadbackRgba16>(deviceIdx, stream);
    case 4: return std::make_unique<ReadbackBgra16>(deviceIdx, stream);
    case 5: return std::make_unique<ReadbackRgba32>(deviceIdx, stream);
    case 6: return std::make_unique<ReadbackBgra32>(deviceIdx, stream);
    default: return nullptr;
    }
}

}  // namespace quillray
