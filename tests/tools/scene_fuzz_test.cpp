// Fuzzing qr7-render's scene readers: the shared cases and the example scene replayed as they are,
// then mutated (scene_mutator.h) for a fixed time. Whatever the input, qr7-render either renders
// or ends with status 1 and one line "qr7-render: ..."; a crash, a sanitizer report, a hang, an
// allocation beyond a bound and a traceback-like message all fail. An input that fails is kept in
// scene-fuzz-failures/ of the working directory.
//
//     QR7_FUZZ_SECONDS (default 20) and QR7_FUZZ_SEED (default 1) set the campaign.
#include "address_sanitizer.h"
#include "scene_cases.h"
#include "scene_mutator.h"

#include "program_run.h"
#include "temporary_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using Files = SceneMutator::Files;

uint64_t environmentNumber(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

std::vector<Files> seedCorpus() {
    std::vector<Files> corpus;
    for (const SceneCase& each : loadSceneCases(QR7_SCENE_CASES))
        corpus.push_back(each.files);
    const std::filesystem::path gallery = QR7_GALLERY_SCENE;
    Files files{{"scene.json", readFile(gallery)}};
    for (const char* name : {"sphere_centres.npy", "pyramid.obj", "checker.png"})
        files[name] = readFile(gallery.parent_path() / name);
    corpus.push_back(files);
    return corpus;
}

// No allocation may come near the machine's memory: the readers bound every one by what the
// files hold. ASan reserves terabytes of address space, so there its own cap on one allocation
// stands in for the limit on all of them.
std::string boundedCommand(const std::string& command) {
#ifdef QR7_ADDRESS_SANITIZER
    return "ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=2048\" timeout -k 5 60 " + command;
#else
    return "ulimit -v 8388608; timeout -k 5 30 " + command;
#endif
}

// The reason the run broke the property, or an empty string.
std::string violation(const ProgramRun& run) {
    if (run.status == 0)
        return "";
    if (run.status != 1)
        return "exit status " + std::to_string(run.status);
    if (run.errors.rfind("qr7-render: ", 0) != 0 || std::count(run.errors.begin(), run.errors.end(), '\n') != 1)
        return "not one error line";
    if (run.errors.find("bad_alloc") != std::string::npos)
        return "ran out of memory";
    return "";
}

void keepFailure(const Files& files, size_t input) {
    const std::filesystem::path folder = std::filesystem::current_path() / "scene-fuzz-failures" / std::to_string(input);
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : files)
        std::ofstream(folder / name, std::ios::binary) << bytes;
}

TEST(SceneFuzz, EveryInputRendersOrEndsWithOneErrorLine) {
    const TemporaryDirectory directory;
    const std::vector<Files> corpus = seedCorpus();
    SceneMutator mutator(environmentNumber("QR7_FUZZ_SEED", 1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(environmentNumber("QR7_FUZZ_SECONDS", 20));
    size_t failures = 0, input = 0;
    for (; input < corpus.size() || std::chrono::steady_clock::now() < deadline; ++input) {
        const Files files = input < corpus.size() ? corpus[input] : mutator.mutate(corpus[input % corpus.size()], corpus);
        const std::filesystem::path folder = directory.path() / "input";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        for (const auto& [name, bytes] : files)
            std::ofstream(folder / name, std::ios::binary) << bytes;
        const ProgramRun run = runProgram(directory, boundedCommand(std::string(QR7_RENDER_EXECUTABLE) + " " +
                                                                    (folder / "scene.json").string() +
                                                                    " --width 4 --height 4 --spp 1 --quiet --output " +
                                                                    (folder / "out.png").string()));
        if (const std::string reason = violation(run); !reason.empty()) {
            ADD_FAILURE() << "input " << input << ": " << reason << "\n" << run.errors.substr(0, 4000);
            keepFailure(files, input);
            if (++failures == 5)
                break;
        }
    }
    std::printf("%zu inputs\n", input);
}

}  // namespace
