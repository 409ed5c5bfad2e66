// The fault sweep: the sweep scene (sweep_scene.cpp) once with every call that takes faults
// counted, then once per call and occurrence k with only that k-th call failing, each in a
// process of its own. Every run must end cleanly — no signal, no sanitizer report, every failed
// step with a reason, nothing left allocated, and a fresh instance that renders — which the
// scene program checks and reports in its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// Under the sanitizers every run costs several times more: those builds try every
// QR7_FAULT_SWEEP_STRIDE-th occurrence (and always the first and the last).
#ifndef QR7_FAULT_SWEEP_STRIDE
#define QR7_FAULT_SWEEP_STRIDE 1
#endif

struct SweptCall {
    const char* source;  // "cuda" or "optix", as in the counts file
    const char* call;
    int code;              // the error the call fails with
    bool release = false;  // frees memory: the one allocation it refuses to free stays
};

// Where the faults go: the device table and the ordinal whose calls fail. With two devices the
// scene also relocates structures and renders half the samples on each.
struct Devices {
    const char* name;
    const char* table;  // QUILLRAY_CPU_DEVICES
    int ordinal;
};

const Devices kDeviceCases[] = {{"OneDevice", "1", 0}, {"PrimaryOfTwo", "2", 0}, {"SecondaryOfTwo", "2", 1}};

void PrintTo(const SweptCall& c, std::ostream* out) {
    *out << c.call;
}

void PrintTo(const Devices& d, std::ostream* out) {
    *out << d.name;
}

struct RunResult {
    int status = 0;  // as waitpid gives it
    std::string output;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the scene program with extra environment variables, its output in one text.
RunResult runScene(const std::vector<std::string>& arguments, const std::vector<std::string>& variables) {
    const std::string outputPath = testing::TempDir() + "sweep_output_" + std::to_string(getpid()) + ".txt";
    std::vector<std::string> environment = variables;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        if (entry.rfind("QUILLRAY_CPU_FAULTS=", 0) && entry.rfind("QUILLRAY_OPTIX_FAULTS=", 0) &&
            entry.rfind("QUILLRAY_CPU_FAULT_COUNTS=", 0))
            environment.push_back(entry);
    }
    std::vector<char*> envp, argv{const_cast<char*>(QR7_SWEEP_SCENE)};
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    for (std::string& argument : args)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    RunResult result;
    const int spawned = posix_spawn(&child, QR7_SWEEP_SCENE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.status = -1;
        result.output = "posix_spawn failed";
        return result;
    }
    waitpid(child, &result.status, 0);
    result.output = readFile(outputPath);
    std::remove(outputPath.c_str());
    return result;
}

bool cleanExit(int status) {
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string describe(int status) {
    if (status < 0)
        return "not started";
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// The counting run: how often each (source, call) is made on the faulted device, and the
// picture's hash.
struct Counts {
    std::map<std::pair<std::string, std::string>, uint64_t> calls;
    std::string picture;
};

Counts countCalls(const Devices& devices) {
    const std::string countsPath = testing::TempDir() + "sweep_counts_" + std::to_string(getpid()) + ".txt";
    const RunResult run = runScene({"count"}, {"QUILLRAY_CPU_FAULT_COUNTS=" + countsPath,
                                               std::string("QUILLRAY_CPU_DEVICES=") + devices.table});
    EXPECT_TRUE(cleanExit(run.status)) << describe(run.status) << "\n" << run.output;
    Counts counts;
    std::istringstream lines(readFile(countsPath));
    std::remove(countsPath.c_str());
    std::string source, call;
    int device = 0;
    uint64_t count = 0;
    while (lines >> source >> call >> device >> count)
        if (device == devices.ordinal)
            counts.calls[{source, call}] = count;
    const std::string marker = "sweep: picture ";
    if (const size_t at = run.output.find(marker); at != std::string::npos)
        counts.picture = run.output.substr(at + marker.size(), 16);
    return counts;
}

const Counts& sceneCounts(const Devices& devices) {
    static std::map<std::string, Counts> counts;
    const auto found = counts.find(devices.name);
    if (found != counts.end())
        return found->second;
    return counts[devices.name] = countCalls(devices);
}

std::vector<uint64_t> occurrencesToTry(uint64_t count) {
    std::vector<uint64_t> occurrences;
    for (uint64_t k = 1; k <= count; k += QR7_FAULT_SWEEP_STRIDE)
        occurrences.push_back(k);
    if (!occurrences.empty() && occurrences.back() != count)
        occurrences.push_back(count);
    return occurrences;
}

class FaultSweep : public testing::TestWithParam<std::tuple<Devices, SweptCall>> {};

TEST_P(FaultSweep, EveryOccurrenceFailsCleanly) {
    const auto& [devices, swept] = GetParam();
    const Counts& counts = sceneCounts(devices);
    ASSERT_FALSE(counts.picture.empty()) << "the counting run printed no picture";
    const auto found = counts.calls.find({swept.source, swept.call});
    if (found == counts.calls.end()) {
        std::printf("%s is not called by the sweep scene\n", swept.call);
        return;
    }
    const std::string variable =
        std::string(swept.source) == "cuda" ? "QUILLRAY_CPU_FAULTS=" : "QUILLRAY_OPTIX_FAULTS=";
    for (const uint64_t k : occurrencesToTry(found->second)) {
        const std::string item = std::string(swept.call) + "@" + std::to_string(devices.ordinal) + "#" +
                                 std::to_string(k) + "=" + std::to_string(swept.code);
        std::vector<std::string> arguments{counts.picture};
        if (swept.release)
            arguments.push_back("release");
        const RunResult run =
            runScene(arguments, {variable + item, std::string("QUILLRAY_CPU_DEVICES=") + devices.table});
        EXPECT_TRUE(cleanExit(run.status)) << item << ": " << describe(run.status) << "\n" << run.output;
    }
}

// Every call that takes faults (docs/cpu-device.md, docs/cpu-optix.md). CUDA calls fail with
// cudaErrorMemoryAllocation, OptiX calls with OPTIX_ERROR_INVALID_VALUE, optixLaunch with an
// asynchronous fault of its programs (700).
const SweptCall kSweptCalls[] = {
    {"cuda", "cudaSetDevice", 2},
    {"cuda", "cudaGetDeviceProperties", 2},
    {"cuda", "cudaMalloc", 2},
    {"cuda", "cudaFree", 2, true},
    {"cuda", "cuMemAlloc", 2},
    {"cuda", "cuMemFree", 2, true},
    {"cuda", "cudaHostAlloc", 2},
    {"cuda", "cudaHostGetDevicePointer", 2},
    {"cuda", "cudaFreeHost", 2, true},
    {"cuda", "cudaStreamCreate", 2},
    {"cuda", "cudaStreamDestroy", 2},
    {"cuda", "cudaStreamSynchronize", 2},
    {"cuda", "cudaDeviceSynchronize", 2},
    {"cuda", "cudaMemcpy", 2},
    {"cuda", "cudaMemset", 2},
    {"cuda", "cudaMemcpyAsync", 2},
    {"cuda", "cudaMemsetAsync", 2},
    {"cuda", "cudaLaunchKernel", 2},
    {"cuda", "cudaMallocArray", 2},
    {"cuda", "cudaFreeArray", 2, true},
    {"cuda", "cudaMemcpy2DToArrayAsync", 2},
    {"cuda", "cudaCreateTextureObject", 2},
    {"cuda", "cudaDestroyTextureObject", 2, true},
    {"optix", "optixDeviceContextCreate", 7001},
    {"optix", "optixDeviceContextDestroy", 7001},
    {"optix", "optixDeviceContextSetLogCallback", 7001},
    {"optix", "optixDeviceContextSetCacheEnabled", 7001},
    {"optix", "optixDeviceContextGetCacheEnabled", 7001},
    {"optix", "optixModuleCreateFromPTX", 7001},
    {"optix", "optixModuleDestroy", 7001},
    {"optix", "optixBuiltinISModuleGet", 7001},
    {"optix", "optixProgramGroupCreate", 7001},
    {"optix", "optixProgramGroupDestroy", 7001},
    {"optix", "optixAccelComputeMemoryUsage", 7001},
    {"optix", "optixAccelBuild", 7001},
    {"optix", "optixAccelCompact", 7001},
    {"optix", "optixAccelGetRelocationInfo", 7001},
    {"optix", "optixAccelCheckRelocationCompatibility", 7001},
    {"optix", "optixAccelRelocate", 7001},
    {"optix", "optixPipelineCreate", 7001},
    {"optix", "optixPipelineDestroy", 7001},
    {"optix", "optixSbtRecordPackHeader", 7001},
    {"optix", "optixLaunch", 700},
    {"optix", "optixDenoiserCreate", 7001},
    {"optix", "optixDenoiserDestroy", 7001},
    {"optix", "optixDenoiserComputeMemoryResources", 7001},
    {"optix", "optixDenoiserSetup", 7001},
    {"optix", "optixDenoiserInvoke", 7001},
    {"optix", "optixDenoiserComputeIntensity", 7001},
};

INSTANTIATE_TEST_SUITE_P(Calls, FaultSweep, testing::Combine(testing::ValuesIn(kDeviceCases), testing::ValuesIn(kSweptCalls)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).call;
                         });

// A call the scene makes that the list above lacks would go unswept.
TEST(FaultSweepCalls, EveryCountedCallIsSwept) {
    std::set<std::pair<std::string, std::string>> listed;
    for (const SweptCall& swept : kSweptCalls)
        listed.insert({swept.source, swept.call});
    for (const Devices& devices : kDeviceCases)
        for (const auto& [call, count] : sceneCounts(devices).calls)
            EXPECT_TRUE(listed.count(call)) << call.first << " " << call.second << " (" << count << " calls)";
}

}  // namespace
