/* Lists the devices, creates a path-tracer instance on all of them, prints the devices it renders
 * on and destroys it again: the smallest complete host program. */
#define _GNU_SOURCE
#include <quillray7/quillray7.h>
#include <quillray7/quillray7_host.h>

#include <stdio.h>

int main(void) {
    qr7UseLibraryDirectory();
    const int32_t count = ApiGetDeviceCount();
    if (count < 1) {
        fprintf(stderr, "No usable device (device count %d).\n", (int)count);
        return 1;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t arch = ApiGpuArchitecture((uint32_t)i);
        printf("device %d: compute capability %u.%u\n", (int)i, arch / 100, arch / 10 % 10);
    }

    char error[QR7_ERROR_TEXT_CAPACITY];
    const uint32_t id = ApiCreatePathTracer(640, 480, 0,
                                            NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, 0,
                                            NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, 0,
                                            NULL, 0, 3, error);
    if (id == 0) {
        fprintf(stderr, "Could not create a path tracer: %s\n", error);
        return 1;
    }
    printf("instance %u renders on CUDA ordinals:", id);
    for (uint32_t k = 0; ApiCudaOrdinal(id, k) != 0xFFFFFFFFu; ++k)
        printf(" %u", ApiCudaOrdinal(id, k));
    printf(" (primary %u)\n", ApiOutputCudaOrdinal(id));

    ApiDestroyPathTracer(id, error);
    printf("instance %u destroyed\n", id);
    return 0;
}
