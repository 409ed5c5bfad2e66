// The program-file lookup on real files in a temporary tree:
//   ROOT/lib  (the library directory)   ROOT/work  (the current directory)
#include "foundation/exception.h"
#include "programs/ptx_lookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quillray {
namespace {

namespace fs = std::filesystem;

// Writes small program files into a temporary tree and checks which of them loadPtx reads, which
// names it refuses and what it remembers. Each test starts inside ROOT/work, so relative paths in
// the tests and the lookup's own ./cuda paths mean the same files. Settings and cached texts are
// shared by the whole process, and the cache is not emptied between tests, so a name loaded once
// keeps its text. Tests that need a fresh read therefore use a new spelling of the name.
class PtxLookupTest : public testing::Test {
protected:
    void SetUp() override {
        programLookupSettings().libraryDir.clear();
        ::unsetenv(kNoWorkingDirectoryPrograms);
        // The process id keeps test processes that run at the same time in separate trees.
        root = fs::temp_directory_path() / ("qr7-lookup-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "lib");
        fs::create_directories(root / "work");
        fs::current_path(root / "work");
    }
    void TearDown() override {
        // Leaves the tree before deleting it, so that the process is not left in a removed working
        // directory.
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(root);
    }

    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        // Binary mode keeps every byte as given, and the temporary stream closes at the end of the
        // statement, so the file is complete before the next lookup.
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string lib() const { return (root / "lib").string(); }

    fs::path root;
};

// The candidate paths of `name` (without extension) in lookup order.
std::vector<std::string> candidates(const std::string& libDir, const std::string& arch, const std::string& name) {
    std::vector<std::string> paths;
    // The extension is the outer loop, so an .ir in any folder beats every .ptx. With library L,
    // architecture auto and name x the order is L/cuda/auto/x.ir, L/cuda/x.ir, ./cuda/auto/x.ir,
    // ./cuda/x.ir, then the same four with .ptx; without a library directory four paths remain.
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
    // Counts on through all four combinations, 4 + 4 + 8 + 8 = 24 rounds, so that each round has a
    // name the cache has not seen.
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
                // Each file contains its own path, so the returned text tells which candidate was
                // read.
                for (size_t i = first; i < count; ++i)
                    write(paths[i], paths[i]);
                EXPECT_EQ(paths[first], loadPtx(name + ".cu")) << "libdir " << withLibDir << ", arch " << arch;
            }
        }
    }
}

TEST_F(PtxLookupTest, FailureNamesTheRequestAndCachesNothing) {
    // An empty name, a name without a dot and a name with only CUDA source present all end in the
    // same message.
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
    // A remembered failure would make this second request for x.cu fail again.
    write("cuda/x.ir", "now present");
    EXPECT_EQ("now present", loadPtx("x.cu"));
}

TEST_F(PtxLookupTest, LastDotOfTheWholeNameCutsTheBase) {
    // The last dot of "dir.v2/program" is the one in the folder name, so the base is "dir" and the
    // file read is cuda/dir.ir.
    write("cuda/dir.ir", "cut at the folder's dot");
    EXPECT_EQ("cut at the folder's dot", loadPtx("dir.v2/program"));
}

TEST_F(PtxLookupTest, TextIsTheWholeFileByteForByte) {
    // The explicit length keeps the NUL bytes inside the text, and the split literal stops the hex
    // escape from taking in the E.
    const std::string image("\x7f" "ELF\0\0\x01\x02 binary\0tail", 18);
    write("cuda/image.ir", image);
    EXPECT_EQ(image, loadPtx("image.cu"));
    // An empty file counts as found and gives an empty text, not an error.
    write("cuda/empty.ptx", "");
    EXPECT_EQ("", loadPtx("empty.cu"));
}

TEST_F(PtxLookupTest, CachedTextSurvivesFileChangesRemovalAndSettingChanges) {
    write("cuda/auto/a.ir", "first");
    EXPECT_EQ("first", loadPtx("a.cu"));
    write("cuda/auto/a.ir", "second");
    EXPECT_EQ("first", loadPtx("a.cu"));
    // The architecture is not part of the cache key: the text found under auto is still returned.
    programLookupSettings().architecture = "other";
    EXPECT_EQ("first", loadPtx("a.cu"));
    fs::remove("cuda/auto/a.ir");
    EXPECT_EQ("first", loadPtx("a.cu"));

    // Another spelling of the same file is its own entry and reads the file as it is now.
    write("cuda/a.ptx", "third");
    // The base is "a" again, but with architecture "other" and a.ir removed, cuda/a.ptx is the
    // first candidate that exists.
    EXPECT_EQ("third", loadPtx("a.ptx"));
    EXPECT_EQ("first", loadPtx("a.cu"));
}

TEST_F(PtxLookupTest, DirectoriesAreNotFiles) {
    // This directory has the name of a candidate that comes before cuda/d.ptx, so a mere check
    // that the path exists would stop at it.
    fs::create_directories("cuda/auto/d.ir");
    write("cuda/d.ptx", "the file");
    EXPECT_EQ("the file", loadPtx("d.cu"));
}

// The files outside the cuda folders exist, so a ".." name would otherwise read them.
TEST_F(PtxLookupTest, NamesThatLeaveTheCudaFoldersAreRefused) {
    programLookupSettings().libraryDir = lib();
    write(root / "outside.ir", "outside");
    write(root / "lib/outside.ir", "outside");
    // The folder must exist for "sub/../../outside.cu" to resolve to lib/outside.ir; otherwise the
    // name would fail even without the refusal.
    fs::create_directories(root / "lib/cuda/sub");
    // A backslash is an ordinary character in a POSIX file name, so this file exists and the name
    // is refused for its spelling alone.
    write("cuda/a\\b.ir", "backslash");
    const std::string absolute = (root / "outside.cu").string();
    const struct {
        std::string name;
        const char* fault;
    } cases[] = {
        {absolute, "an absolute path leaves the lookup folders"},
        {"../outside.cu", "a \"..\" component leaves the lookup folders"},
        {"../../outside.cu", "a \"..\" component leaves the lookup folders"},
        {"sub/../../outside.cu", "a \"..\" component leaves the lookup folders"},
        {"..", "a \"..\" component leaves the lookup folders"},
        {"sub//x.cu", "it has an empty path component"},
        {"sub/", "it has an empty path component"},
        {"a\\b.cu", "it contains a backslash"},
        {std::string("x.cu\0/../../outside.cu", 22), "it contains a NUL byte"},
        {std::string("x\0.cu", 5), "it contains a NUL byte"},
    };
    // One name holds both a NUL byte and ".." components and expects the NUL message, so the NUL
    // fault takes precedence.
    for (const auto& c : cases) {
        try {
            loadPtx(c.name);
            ADD_FAILURE() << c.name;
        } catch (const sutil::Exception& error) {
            const std::string expected = std::string("ERROR: Program file name refused, ") + c.fault +
                                         "; name a file inside the cuda folders (" + c.name + ").";
            // what() ends at the first NUL, so the expected text is compared as a C string too:
            // for "x\0.cu" both sides stop after "(x".
            EXPECT_EQ(expected.c_str(), std::string(error.what())) << c.name;
        }
    }
}

// Relative sub-folders stay inside, and so do components that merely contain dots.
TEST_F(PtxLookupTest, SubFoldersInsideTheCudaFoldersAreFound) {
    write("cuda/sub/deeper/x.ir", "below");
    write("cuda/..hidden/y.ir", "dotted");
    write("cuda/sub/z.ir", "dot component");
    EXPECT_EQ("below", loadPtx("sub/deeper/x.cu"));
    EXPECT_EQ("dotted", loadPtx("..hidden/y.cu"));
    // A single "." component is accepted, unlike ".." or an empty one.
    EXPECT_EQ("dot component", loadPtx("./sub/z.cu"));
}

TEST_F(PtxLookupTest, TheWorkingDirectoryFolderCanBeTurnedOff) {
    programLookupSettings().libraryDir = lib();
    write("cuda/auto/here.ir", "working directory");
    write("cuda/both.ir", "working directory");
    // With the working directory in use, ./cuda/both.ir would win, since .ir files come before any
    // .ptx.
    write(root / "lib/cuda/both.ptx", "library");
    // Each round asks for another spelling of here.cu ("here.cu1" reads here.ir too), so no
    // round finds the text cached by an earlier one.
    for (const char* value : {"1", "yes"}) {
        ::setenv(kNoWorkingDirectoryPrograms, value, 1);
        EXPECT_THROW(loadPtx(std::string("here.cu") + value), sutil::Exception) << value;
    }
    // The library's .ptx is found although the working directory has an .ir of the same name.
    EXPECT_EQ("library", loadPtx("both.cu"));
    // "0" and an empty value leave the folder in use, just as an unset variable does.
    for (const char* value : {"0", ""}) {
        ::setenv(kNoWorkingDirectoryPrograms, value, 1);
        EXPECT_EQ("working directory", loadPtx(std::string("here.cu") + value)) << value;
    }
}

}  // namespace
}  // namespace quillray
