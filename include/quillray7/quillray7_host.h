/*
 * Set-up every host of the library needs: pointing the device-program lookup at the `cuda`
 * folder next to the loaded libquillray7.so, before the first instance is created.
 *
 * Uses dladdr: define _GNU_SOURCE before including any system header (C++ compilers do).
 */
#ifndef QUILLRAY7_HOST_H
#define QUILLRAY7_HOST_H

#include <quillray7/quillray7.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

/* Calls ApiSetupLibraryDir with the directory of the loaded libquillray7.so. 1 on success, 0 when
 * that directory cannot be determined (the lookup then searches ./cuda only). */
static inline int qr7UseLibraryDirectory(void) {
    Dl_info info;
    char directory[4096];
    if (!dladdr((void*)&ApiSetupLibraryDir, &info) || !info.dli_fname)
        return 0;
    const size_t length = strlen(info.dli_fname);
    if (length >= sizeof directory)
        return 0;
    memcpy(directory, info.dli_fname, length + 1);
    char* slash = strrchr(directory, '/');
    if (!slash)
        return 0;
    *slash = '\0';
    ApiSetupLibraryDir(directory);
    return 1;
}

/* For hosts that render files of others (a scene folder may ship cuda/NAME.ir, native code): turns
 * the lookup's ./cuda/ folders off unless QUILLRAY_NO_WORKING_DIRECTORY_PROGRAMS is set already
 * (to 0 it keeps them on). */
static inline void qr7IgnoreWorkingDirectoryPrograms(void) {
    setenv("QUILLRAY_NO_WORKING_DIRECTORY_PROGRAMS", "1", 0);
}

#endif /* QUILLRAY7_HOST_H */
