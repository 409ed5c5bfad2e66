// A user's own project builds a device program with qr7_add_device_program alone, as
// docs/device-programs.md shows, and the CPU device loads the image it makes.
#include "module_api.h"
#include "module_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qr7test {
namespace {

// Plays the part of an outside project: writes a CMakeLists.txt and one source into a fresh
// directory, configures and builds them with shell commands, then loads the resulting image on a
// CPU device context. Each step needs the files left by the one before it. Both commands share one
// log that the second overwrites, so a failure prints the output of the command that failed.
constexpr char kUserCMakeLists[] = R"(cmake_minimum_required(VERSION 3.20)
project(my_programs CXX)
include(${QUILLRAY_SOURCE_DIR}/cmake/DevicePrograms.cmake)
qr7_add_device_program(myprog SOURCES myprog.cpp)
)";

// Reads params without declaring it, so the build also proves that the included header supplies
// it. The program is only loaded here, not called.
constexpr char kUserProgram[] = R"(#include <device_program.h>

extern "C" void __closesthit__mine() {
    optixSetPayload_0(optixGetPrimitiveIndex() + params.subframe);
}
)";

// Keeps spaces in a path from splitting a shell argument. The text must not contain a single quote
// itself, as nothing is escaped.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Runs the command with its output in `log`.
bool run(const std::string& command, const std::string& log) {
    return std::system((command + " > " + quoted(log) + " 2>&1").c_str()) == 0;
}

TEST(UserProject, BuildsAProgramWithTheCMakeFunctionAlone) {
    const std::string directory = makeTemporaryDirectory();
    writeFile(directory + "/CMakeLists.txt", kUserCMakeLists);
    writeFile(directory + "/myprog.cpp", kUserProgram);
    const std::string build = directory + "/build";
    const std::string log = directory + "/build.log";
    // QUILLRAY_SOURCE_DIR has to be defined here, because the generated CMakeLists.txt uses it to
    // find the include.
    ASSERT_TRUE(run(std::string(QR7_CMAKE_COMMAND) + " -S " + quoted(directory) + " -B " + quoted(build) + " -G " +
                        quoted(QR7_CMAKE_GENERATOR) + " -DCMAKE_MAKE_PROGRAM=" + quoted(QR7_MAKE_PROGRAM) +
                        " -DCMAKE_CXX_COMPILER=" + quoted(QR7_CXX_COMPILER) +
                        " -DQUILLRAY_SOURCE_DIR=" + quoted(QR7_SOURCE_DIR),
                    log))
        << readFile(log);
    ASSERT_TRUE(run(std::string(QR7_CMAKE_COMMAND) + " --build " + quoted(build), log)) << readFile(log);

    OptixDeviceContext context = createContext(0);
    const Creation creation = createModule(context, readFile(build + "/cuda/myprog.ir"));
    EXPECT_EQ(creation.result, OPTIX_SUCCESS) << creation.log;
    EXPECT_EQ(optix().optixModuleDestroy(creation.module), OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
    // A failed ASSERT returns before this point, which leaves the directory and its log in place.
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace qr7test
