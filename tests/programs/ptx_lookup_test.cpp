// The program-file lookup on real files in a temporary tree:
//   ROOT/lib  (the library directory)   ROOT/work  (the current directory)
#include "foundation/exception.h"
#include "programs/ptx_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quillray {
namespace {

namespace fs = std::filesystem;

class PtxLookupTest : public testing::Test {
protected:
    void SetUp() override {
        programLookupSettings().libraryDir.clear();
        root = fs::temp_directory_path() / ("qr7-lookup-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "lib");
        fs::create_directories(root / "work");
        fs::current_path(root / "work");
    }
    void TearDown() override {
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(root);
    }

    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string lib() const { return (root / "lib").string(); }

    fs::path root;
};

// The candidate paths of `name` (without extension) in lookup order.
std::vector<std::string> candidates(const std::string& libDir, const std::string& arch, const std::string& name) {
    std::vector<std::string> paths;
    for (const char* extension : {".ir", ".ptx"}) {
        if (!libDir.empty()) {
            paths.push_back(libDir + "/cuda/" + arch + "/" + name + extension);
            paths.push_back(libDir + "/cuda/" + name + extension);
        }
        paths.push_back("./cuda/" + arch + "/" + name + extension);
        paths.push_back("./cuda/" + name + extension);
    }
    return paths;
}

TEST_F(PtxLookupTest, CandidateOrderForEveryLibraryDirectoryAndArchitecture) {
    int round = 0;
    for (const bool withLibDir : {false, true}) {
        for (const std::string arch : {"auto", "sm_86"}) {
            programLookupSettings().libraryDir = withLibDir ? lib() : "";
            programLookupSettings().architecture = arch;
            const std::string libDir = programLookupSettings().libraryDir;
            const size_t count = candidates(libDir, arch, "x").size();
            // Round k: every candidate from the k-th on exists; the k-th must be read.
            for (size_t first = 0; first < count; ++first, ++round) {
                const std::string name = "prog" + std::to_string(round);
                const std::vector<std::string> paths = candidates(libDir, arch, name);
                for (size_t i = first; i < count; ++i)
                    write(paths[i], paths[i]);
                EXPECT_EQ(paths[first], loadPtx(name + ".cu")) << "libdir " << withLibDir << ", arch " << arch;
            }
        }
    }
}

TEST_F(PtxLookupTest, FailureNamesTheRequestAndCachesNothing) {
    for (const std::string name : {"", "nodot", "x.cu"}) {
        write("cuda/x.cu", "CUDA source is never read");
        try {
            loadPtx(name);
            ADD_FAILURE() << name;
        } catch (const sutil::Exception& error) {
            EXPECT_EQ("ERROR: src/programs/ptx_lookup.cpp(361): Need .ir, .ptx or .cu source file (" + name + ").",
                      std::string(error.what()));
        }
    }
    write("cuda/x.ir", "now present");
    EXPECT_EQ("now present", loadPtx("x.cu"));
}

TEST_F(PtxLookupTest, LastDotOfTheWholeNameCutsTheBase) {
    write("cuda/dir.ir", "cut at the folder's dot");
    EXPECT_EQ("cut at the folder's dot", loadPtx("dir.v2/program"));
}

TEST_F(PtxLookupTest, TextIsTheWholeFileByteForByte) {
    const std::string image("\x7f" "ELF\0\0\x01\x02 binary\0tail", 18);
    write("cuda/image.ir", image);
    EXPECT_EQ(image, loadPtx("image.cu"));
    write("cuda/empty.ptx", "");
    EXPECT_EQ("", loadPtx("empty.cu"));
}

TEST_F(PtxLookupTest, CachedTextSurvivesFileChangesRemovalAndSettingChanges) {
    write("cuda/auto/a.ir", "first");
    EXPECT_EQ("first", loadPtx("a.cu"));
    write("cuda/auto/a.ir", "second");
    EXPECT_EQ("first", loadPtx("a.cu"));
    programLookupSettings().architecture = "other";
    EXPECT_EQ("first", loadPtx("a.cu"));
    fs::remove("cuda/auto/a.ir");
    EXPECT_EQ("first", loadPtx("a.cu"));

    // Another spelling of the same file is its own entry and reads the file as it is now.
    write("cuda/a.ptx", "third");
    EXPECT_EQ("third", loadPtx("a.ptx"));
    EXPECT_EQ("first", loadPtx("a.cu"));
}

TEST_F(PtxLookupTest, DirectoriesAreNotFiles) {
    fs::create_directories("cuda/auto/d.ir");
    write("cuda/d.ptx", "the file");
    EXPECT_EQ("the file", loadPtx("d.cu"));
}

}  // namespace
}  // namespace quillray
