/* Exits with instances still registered: the library releases them at unload, after the OptiX
 * layer learned that the process is exiting. Must end with status 0 and no crash. */
#define _GNU_SOURCE
#include <quillray7/quillray7.h>
#include <quillray7/quillray7_host.h>

#include <stdio.h>

int main(void) {
    char error[16384];
    qr7UseLibraryDirectory();
    for (int i = 0; i < 3; ++i) {
        if (ApiCreatePathTracer(32, 32, 0, NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, 0,
                                NULL, NULL, 0, NULL, 0, 0, error) == 0) {
            fprintf(stderr, "creation failed: %s\n", error);
            return 1;
        }
    }
    return 0;
}
