// The main of every test binary of the library: the program lookup finds the device programs
// built next to libquillray7.so, as every host of the library arranges.
#include <quillray7/quillray7.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    ApiSetupLibraryDir(QR7_TEST_LIBRARY_DIR);
    return RUN_ALL_TESTS();
}
