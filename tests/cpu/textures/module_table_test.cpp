// The texture table seen from another shared object: a module loaded RTLD_LOCAL, which knows
// nothing of libqr7cuda's symbols, samples through the pointer textureTable() hands out.
#include "texture_fixture.h"

#include <dlfcn.h>

namespace qr7cpu {
namespace {

using test::Sampling;
using test::TestTexture;
using test::channelDesc;

// Owns the dlopen handle and the two entry points looked up in it. Copying is deleted because a
// second owner would close the same handle again.
class SamplingModule {
public:
    // A failed load or lookup leaves the pointers null instead of throwing, so loaded() has to be
    // checked before either is called.
    SamplingModule() : m_image(dlopen(QR7_TEXTURE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (m_image == nullptr) return;
        setUp = reinterpret_cast<SetUp>(dlsym(m_image, "moduleSetUp"));
        sample = reinterpret_cast<Sample>(dlsym(m_image, "moduleSample"));
    }
    ~SamplingModule() {
        if (m_image != nullptr) dlclose(m_image);
    }
    SamplingModule(const SamplingModule&) = delete;
    SamplingModule& operator=(const SamplingModule&) = delete;

    bool loaded() const { return setUp != nullptr && sample != nullptr; }

    using SetUp = void (*)(const TextureTable*);
    using Sample = float4 (*)(cudaTextureObject_t, float, float);
    SetUp setUp = nullptr;
    Sample sample = nullptr;

private:
    void* m_image;
};

TEST(ModuleTextureTable, IsTheExportedTable) {
    EXPECT_EQ(textureTable(), textureSlotTable);
    EXPECT_NE(textureTable(), nullptr);
}

TEST(ModuleTextureTable, SamplesLikeTheLibraryAndReportsStaleHandles) {
    test::useDevices("1");
    SamplingModule module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    // Has to come before the first sample: moduleSample reads through the pointer that this call
    // stores in the module.
    module.setUp(textureTable());

    // Two RGBA8 texels whose first three channels differ, so linear filtering gives a different
    // red at each u. With wrapping, u = 0.1 lies at 0.2 − 0.5 = −0.3 and blends 0.7 of texel 0
    // with 0.3 of texel 1: red 0.3.
    const unsigned char texels[] = {0, 51, 102, 255, 255, 255, 255, 255};
    Sampling sampling;
    sampling.filter = cudaFilterModeLinear;
    sampling.read = cudaReadModeNormalizedFloat;
    const TestTexture texture(channelDesc(8, 4), 2, 1, texels, sampling);
    for (const float u : {0.1f, 0.5f, 0.8f})
        EXPECT_EQ(module.sample(texture.object(), u, 0.5f), texture.fetch(u, 0.5f)) << "u = " << u;

    // One above the live handle is a value that no create call returned here. The module must read
    // zeros and leave the error where the library's cudaGetLastError finds it.
    EXPECT_EQ(module.sample(texture.object() + 1, 0.5f, 0.5f), (float4{0, 0, 0, 0}));
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
}

}  // namespace
}  // namespace qr7cpu
