// The program lookup through the exported interface: names that leave the library's cuda folder
// are refused, although the file they name exists.
#include "api_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qr7test::capturedStdout;
using qr7test::createTracer;

// Checks that program and architecture names cannot lead the lookup out of the cuda folder, and
// that each refusal tells the reason. The same program file is named once directly, which works,
// and then by paths that leave the folder, so a refusal is due to the name and not to a missing
// file. Architecture names are checked by reading the setting back after each call.
const std::string kInside = "dummy7_chit.cu";
const std::string kThroughParent = "../cuda/dummy7_chit.cu";  // LIBDIR/cuda/../cuda/dummy7_chit.ir

std::string architecture() {
    std::vector<char> name(4096);
    ApiGpuArchitectureCfg(name.data());
    return name.data();
}

TEST(ProgramLookupApiTest, CompileToPtxRefusesNamesThatLeaveTheCudaFolder) {
    char error[16384] = "stale";
    EXPECT_EQ(0, ApiCompileToPtx(kInside.c_str(), error));
    EXPECT_STREQ("", error);
    const std::string absolute = std::string(QR7_TEST_LIBRARY_DIR) + "/cuda/" + kInside;
    for (const std::string& name : {kThroughParent, absolute, std::string("cuda\\dummy7_chit.cu")}) {
        EXPECT_EQ(1, ApiCompileToPtx(name.c_str(), error)) << name;
        // 34 is the length of the expected prefix, including its trailing space.
        EXPECT_EQ("ERROR: Program file name refused, ", std::string(error).substr(0, 34)) << error;
        EXPECT_NE(std::string::npos, std::string(error).find("(" + name + ").")) << error;
    }
}

TEST(ProgramLookupApiTest, AMaterialNamingAFileOutsideFailsWithTheReason) {
    const uint32_t id = createTracer();
    ASSERT_NE(0u, id);
    // Only the first program leaves the folder; the second is valid, so the failure must come from
    // the first.
    const std::string radiance = kThroughParent + "::__closesthit__dummy";
    const std::string inside = kInside + "::__closesthit__dummy";
    char error[16384];
    // Starts at 1 so that the 0 checked below has to come from the call.
    uint32_t material = 1;
    const std::string console = capturedStdout([&] {
        material = ApiSetupMaterial(id, radiance.c_str(), inside.c_str(), nullptr, nullptr, 0, nullptr, nullptr, 0,
                                    nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                    nullptr, 0, 0, error);
    });
    EXPECT_EQ(0u, material);
    EXPECT_NE(std::string::npos, std::string(error).find("a \"..\" component leaves the lookup folders")) << error;
    EXPECT_NE(std::string::npos, console.find(error)) << console;
    EXPECT_EQ(1u, ApiDestroyPathTracer(id, nullptr));
}

TEST(ProgramLookupApiTest, ArchitectureNamesThatLeaveTheCudaFolderAreRefused) {
    // A known value to compare with: a refused name must leave it in place.
    ApiSetupGpuArchitecture("sm_86");
    for (const char* name : {"..", "../..", "a/b", "/tmp", "a\\b"}) {
        // The setter has no error parameter; its refusal is read from standard error.
        testing::internal::CaptureStderr();
        ApiSetupGpuArchitecture(name);
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_EQ("sm_86", architecture()) << name;
        EXPECT_EQ(0u, console.find("ApiSetupGpuArchitecture: architecture folder name refused (" +
                                   std::string(name) + "): "))
            << console;
    }
    // "..sm" starts with two dots but is not a ".." component, so it is accepted.
    for (const char* name : {"", "..sm", "auto"}) {
        ApiSetupGpuArchitecture(name);
        EXPECT_EQ(name, architecture());
    }
}

}  // namespace
