// A stand-in for a device-program module: built with QR7CPU_MODULE_TEXTURE_TABLE, linked without
// libqr7cuda, loaded RTLD_LOCAL. It samples through the table pointer its set-up received.
#include <qr7cpu/texture.h>

extern "C" __attribute__((visibility("default"))) void moduleSetUp(const qr7cpu::TextureTable* table) {
    qr7cpu::moduleTextureTable = table;
}

extern "C" __attribute__((visibility("default"))) qr7cpu::float4 moduleSample(qr7cpu::cudaTextureObject_t texture,
                                                                               float u, float v) {
    return qr7cpu::tex2D<qr7cpu::float4>(texture, u, v);
}
