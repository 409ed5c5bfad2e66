// optixModuleCreateFromPTX through the function table: images that load, everything it must
// refuse and the log it gives. The test binary runs with QUILLRAY_CPU_DEVICES=2.
#include "module_api.h"
#include "module_files.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <random>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace qr7test {
namespace {

// The kind of a handle is in the top byte of its 64-bit value: 0x0300000000001000 would give 3.
// The handle is only taken apart as a number and never dereferenced.
uint8_t kindTag(const void* handle) { return static_cast<uint8_t>(std::bit_cast<uint64_t>(handle) >> 56); }

TEST(ModuleCreate, LoadsThePlaceholderImages) {
    LogRecorder recorder;
    const OptixDeviceContextOptions options = logOptions(recorder, 4);
    OptixDeviceContext context = createContext(0, &options);
    for (const char* path : {QR7_DUMMY_CHIT_IMAGE, QR7_DUMMY_ISEC_IMAGE}) {
        SCOPED_TRACE(path);
        const Creation creation = createModule(context, readFile(path));
        ASSERT_EQ(creation.result, OPTIX_SUCCESS) << creation.log;
        EXPECT_EQ(creation.log, "");
        EXPECT_EQ(creation.logSize, 1u) << "an empty log is its terminating NUL";
        EXPECT_NE(kindTag(creation.module), 0);
        EXPECT_NE(kindTag(creation.module), kindTag(context)) << "modules have their own handle kind";
        EXPECT_EQ(optix().optixModuleDestroy(creation.module), OPTIX_SUCCESS);
    }
    // A lower level is more serious, and 2 is an error. Loading good images may log warnings or
    // notes, but no errors.
    for (const LogRecorder::Message& message : recorder.messages())
        EXPECT_GT(message.level, 2u) << message.tag << ": " << message.text;
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

// Returns a changed copy and leaves the caller's image alone. The width of T must match the field,
// or the bytes after it are overwritten too.
template <class T>
std::string patched(std::string image, size_t offset, T value) {
    std::memcpy(image.data() + offset, &value, sizeof(value));
    return image;
}

// The fixed seed yields the same bytes on each run, so the expected message about a missing ELF
// header does not depend on chance.
std::string randomBytes(size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// One input that module creation must refuse, with the result code and a part of the log that go
// with it.
struct Rejection {
    const char* what;
    std::string image;
    OptixResult result;
    const char* message;  // the log must contain it
};

// The cases go from plain text through damaged ELF headers to complete images that fail on their
// content or while being loaded. A patched copy has one changed header field and is otherwise
// good. The machine number 183 in the expected text is the value of EM_AARCH64. The last message
// is only a beginning, and TheUnresolvedReferenceIsNamed looks at what follows it.
std::vector<Rejection> rejections() {
    const std::string chit = readFile(QR7_DUMMY_CHIT_IMAGE);
    return {
        {"empty text", "", OPTIX_ERROR_INVALID_PTX, "not a Quillray CPU module image: empty text"},
        {"PTX", kPtxText, OPTIX_ERROR_INVALID_PTX,
         "this is PTX for an NVIDIA GPU; the CPU device runs module images built with qr7_add_device_program"},
        {"PTX without comments", "  .version 7.5\n.target sm_86\n", OPTIX_ERROR_INVALID_PTX,
         "this is PTX for an NVIDIA GPU"},
        {"random bytes", randomBytes(4096), OPTIX_ERROR_INVALID_PTX,
         "not a Quillray CPU module image: not an ELF file"},
        {"ELF magic only", "\177ELF", OPTIX_ERROR_INVALID_PTX, "not a Quillray CPU module image: truncated ELF file"},
        {"truncated image", chit.substr(0, chit.size() / 2), OPTIX_ERROR_INVALID_PTX,
         "not a Quillray CPU module image: truncated or corrupt ELF file"},
        {"image without its last byte", chit.substr(0, chit.size() - 1), OPTIX_ERROR_INVALID_PTX,
         "not a Quillray CPU module image: truncated or corrupt ELF file"},
        {"32-bit ELF", patched<unsigned char>(chit, EI_CLASS, ELFCLASS32), OPTIX_ERROR_INVALID_PTX,
         "not a Quillray CPU module image: a 32-bit ELF file"},
        {"another machine", patched<uint16_t>(chit, offsetof(Elf64_Ehdr, e_machine), EM_AARCH64),
         OPTIX_ERROR_INVALID_PTX, "not a Quillray CPU module image: an ELF file for machine 183"},
        {"a shared library that is no module", readFile(QR7_OPTIX_LIBRARY_PATH), OPTIX_ERROR_INVALID_PTX,
         "not a Quillray CPU module image: it exports no qr7_module_abi marker"},
        {"another module ABI", readFile(QR7_ABI2_IMAGE), OPTIX_ERROR_INVALID_PTX, "module ABI 2, device expects 1"},
        {"no launch parameters", readFile(QR7_NO_PARAMS_IMAGE), OPTIX_ERROR_INVALID_PTX,
         "module image has no launch-parameter variable 'params'"},
        {"a SONAME", readFile(QR7_SONAME_IMAGE), OPTIX_ERROR_INVALID_PTX,
         "module image has a SONAME ('qr7test_soname.ir')"},
        {"an unresolved reference", readFile(QR7_UNRESOLVED_IMAGE), OPTIX_ERROR_INVALID_PTX,
         "cannot load the module image: "},
    };
}

TEST(ModuleCreate, RejectsWhatIsNotAModuleImageWithALogLine) {
    LogRecorder recorder;
    // At level 2 only errors and worse reach the recorder, so the loop can count on one message
    // for each refused image.
    const OptixDeviceContextOptions options = logOptions(recorder, 2);
    OptixDeviceContext context = createContext(1, &options);
    // Taken before the first attempt, so that an image left loaded by any of the refused creations
    // shows as a difference at the end.
    const int loadedBefore = loadedImageCount();
    size_t logged = 0;
    for (const Rejection& rejection : rejections()) {
        SCOPED_TRACE(rejection.what);
        const Creation creation = createModule(context, rejection.image);
        EXPECT_EQ(creation.result, rejection.result);
        EXPECT_EQ(creation.module, nullptr) << "a failed create leaves the output alone";
        EXPECT_NE(creation.log.find(rejection.message), std::string::npos) << creation.log;
        // The reported size counts the terminating NUL, which the string does not.
        EXPECT_EQ(creation.logSize, creation.log.size() + 1);

        const auto messages = recorder.messages();
        // The recorder keeps the earlier messages, so the count has to grow by one on each pass.
        // Updating logged every time ties a missing or extra line to the rejection that caused it.
        ASSERT_EQ(messages.size(), logged + 1) << "one line in the context's log";
        EXPECT_EQ(messages.back().level, 2u);
        EXPECT_EQ(messages.back().tag, "COMPILER");
        // The caller's buffer and the context's log receive the same text.
        EXPECT_EQ(messages.back().text, creation.log);
        logged = messages.size();
    }
    EXPECT_EQ(loadedImageCount(), loadedBefore) << "nothing stays loaded";
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

TEST(ModuleCreate, TheUnresolvedReferenceIsNamed) {
    OptixDeviceContext context = createContext(0);
    const Creation creation = createModule(context, readFile(QR7_UNRESOLVED_IMAGE));
    EXPECT_EQ(creation.result, OPTIX_ERROR_INVALID_PTX);
    // The image calls this function but nothing defines it. The log has to carry its name, because
    // the result code alone would not say what to fix.
    EXPECT_NE(creation.log.find("qr7test_missing_function"), std::string::npos) << creation.log;
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

TEST(ModuleCreate, WritesTheLogAsOptixDoes) {
    OptixDeviceContext context = createContext(0);
    const OptixModuleCompileOptions compile = moduleCompileOptions();
    const OptixPipelineCompileOptions pipeline = pipelineCompileOptions();
    // 43 characters, so the reported size is 44 in each case below that passes a size.
    const std::string expected = "not a Quillray CPU module image: empty text";
    OptixModule module = nullptr;

    char small[8];
    // On entry size is the capacity of the buffer, and on return the room the whole log would
    // need. Here 8 goes in and 44 comes out, and the buffer holds "not a Q", seven characters and
    // the NUL.
    size_t size = sizeof(small);
    EXPECT_EQ(optix().optixModuleCreateFromPTX(context, &compile, &pipeline, "", 0, small, &size, &module),
              OPTIX_ERROR_INVALID_PTX);
    EXPECT_EQ(size, expected.size() + 1) << "the size the whole log needs";
    EXPECT_EQ(std::string(small), expected.substr(0, sizeof(small) - 1)) << "cut to the buffer and terminated";

    // size was overwritten by the call above and has to be set again. With a capacity of 0 there
    // is no room even for a NUL, yet the full size is still reported.
    size = 0;
    EXPECT_EQ(optix().optixModuleCreateFromPTX(context, &compile, &pipeline, "", 0, small, &size, &module),
              OPTIX_ERROR_INVALID_PTX);
    EXPECT_EQ(size, expected.size() + 1);
    // A null buffer with a capacity, next a buffer without a size, and last neither: leaving out
    // the log arguments must not change the result code.
    size = 64;
    EXPECT_EQ(optix().optixModuleCreateFromPTX(context, &compile, &pipeline, "", 0, nullptr, &size, &module),
              OPTIX_ERROR_INVALID_PTX);
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(optix().optixModuleCreateFromPTX(context, &compile, &pipeline, "", 0, small, nullptr, &module),
              OPTIX_ERROR_INVALID_PTX);
    EXPECT_EQ(optix().optixModuleCreateFromPTX(context, &compile, &pipeline, nullptr, 0, nullptr, nullptr, &module),
              OPTIX_ERROR_INVALID_PTX) << "no text at all is empty text";
    // It was null before the first of these calls, and no failed call may store anything in it.
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

TEST(ModuleCreate, LooksForTheLaunchParameterVariableItIsTold) {
    OptixDeviceContext context = createContext(0);
    const std::string chit = readFile(QR7_DUMMY_CHIT_IMAGE);

    // The same image loads under the name "params", so the different name is the only reason for
    // the refusal.
    const Creation renamed = createModule(context, chit, "launchParams");
    EXPECT_EQ(renamed.result, OPTIX_ERROR_INVALID_PTX);
    EXPECT_EQ(renamed.log, "module image has no launch-parameter variable 'launchParams'");

    // Null and the empty string both mean that the pipeline has no launch parameters. The image
    // used here is refused when "params" is asked for, as the list of rejections shows. The cast
    // is needed because the elements of a braced list in a range-for must all have the same type.
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        const Creation withoutParams = createModule(context, readFile(QR7_NO_PARAMS_IMAGE), none);
        EXPECT_EQ(withoutParams.result, OPTIX_SUCCESS) << "a pipeline without launch parameters needs none";
        EXPECT_EQ(optix().optixModuleDestroy(withoutParams.module), OPTIX_SUCCESS);
    }
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

TEST(ModuleCreate, RejectsInvalidArguments) {
    OptixDeviceContext context = createContext(0);
    // Created and destroyed at once, to have a handle that was valid and no longer is.
    OptixDeviceContext destroyed = createContext(0);
    ASSERT_EQ(optix().optixDeviceContextDestroy(destroyed), OPTIX_SUCCESS);
    const std::string image = readFile(QR7_DUMMY_CHIT_IMAGE);
    // A live handle of the wrong kind, for the case that passes a module where a context belongs.
    const OptixModule aModule = createModule(context, image).module;

    const OptixModuleCompileOptions compile = moduleCompileOptions();
    const OptixPipelineCompileOptions pipeline = pipelineCompileOptions();
    char log[256];
    size_t size = sizeof(log);
    OptixModule module = nullptr;
    // Keeps the text size and the log arguments the same, so that each call below differs from a
    // good one in a single argument. The size stays non-zero even where the text is null. That
    // combination is an invalid value, whereas null text with size 0 counts as empty text.
    auto create = [&](OptixDeviceContext on, const OptixModuleCompileOptions* mco,
                      const OptixPipelineCompileOptions* pco, const char* text, OptixModule* output) {
        return optix().optixModuleCreateFromPTX(on, mco, pco, text, image.size(), log, &size, output);
    };
    EXPECT_EQ(create(nullptr, &compile, &pipeline, image.data(), &module), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(create(context, nullptr, &pipeline, image.data(), &module), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(create(context, &compile, nullptr, image.data(), &module), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(create(context, &compile, &pipeline, image.data(), nullptr), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(create(context, &compile, &pipeline, nullptr, &module), OPTIX_ERROR_INVALID_VALUE) << "no text, a size";
    // From here on the arguments are not null but the context is unusable, which has a result code
    // of its own.
    EXPECT_EQ(create(destroyed, &compile, &pipeline, image.data(), &module), OPTIX_ERROR_INVALID_DEVICE_CONTEXT);
    EXPECT_EQ(create(std::bit_cast<OptixDeviceContext>(aModule), &compile, &pipeline, image.data(), &module),
              OPTIX_ERROR_INVALID_DEVICE_CONTEXT) << "a module handle is no context";
    // The address of a local variable is readable memory that was never handed out as a handle, so
    // it must be recognised as foreign.
    int stack = 0;
    EXPECT_EQ(create(reinterpret_cast<OptixDeviceContext>(&stack), &compile, &pipeline, image.data(), &module),
              OPTIX_ERROR_INVALID_DEVICE_CONTEXT);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(optix().optixModuleDestroy(aModule), OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

TEST(ModuleCreate, InjectedFaultsComeFirst) {
    // As the checks below show, an entry reads function@device=result, and #n limits it to the
    // n-th call on that device. The first entry makes each creation on device 1 fail with 7200,
    // OPTIX_ERROR_INVALID_PTX. The second makes only the second creation on device 0 fail with
    // 7002, OPTIX_ERROR_HOST_OUT_OF_MEMORY.
    setenv("QUILLRAY_OPTIX_FAULTS", "optixModuleCreateFromPTX@1=7200,optixModuleCreateFromPTX@0#2=7002", 1);
    OptixDeviceContext onDevice0 = createContext(0);
    OptixDeviceContext onDevice1 = createContext(1);
    const std::string image = readFile(QR7_DUMMY_CHIT_IMAGE);

    EXPECT_EQ(createModule(onDevice1, image).result, OPTIX_ERROR_INVALID_PTX) << "every call on device 1";
    // The order of the calls on device 0 matters: the first succeeds, the second meets the fault
    // and the third succeeds again. The failed call on device 1 above does not count towards them.
    const Creation first = createModule(onDevice0, image);
    EXPECT_EQ(first.result, OPTIX_SUCCESS);
    EXPECT_EQ(createModule(onDevice0, image).result, OPTIX_ERROR_HOST_OUT_OF_MEMORY) << "the second call on device 0";
    EXPECT_EQ(createModule(onDevice0, image).result, OPTIX_SUCCESS);
    // A null context names no device, so the fault is looked up for the current one. Without a
    // fault this call would give OPTIX_ERROR_INVALID_VALUE, so the other code proves that faults
    // come before the argument checks.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(createModule(nullptr, image).result, OPTIX_ERROR_INVALID_PTX)
        << "before the arguments, on the current device";
    EXPECT_EQ(optix().optixDeviceContextDestroy(onDevice0), OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextDestroy(onDevice1), OPTIX_SUCCESS);
}

TEST(ModuleCreate, AnImageCopiedElsewhereStillLoads) {
    const std::string directory = makeTemporaryDirectory();
    const std::string copy = directory + "/moved.ir";
    writeFile(copy, readFile(QR7_DUMMY_ISEC_IMAGE));
    OptixDeviceContext context = createContext(0);
    // Only the bytes are passed on, not the path, so whether the image loads depends on its
    // content alone.
    const Creation creation = createModule(context, readFile(copy));
    EXPECT_EQ(creation.result, OPTIX_SUCCESS) << creation.log;
    // The file goes before its directory, as rmdir removes only empty directories. The module is
    // destroyed after both are gone.
    unlink(copy.c_str());
    rmdir(directory.c_str());
    EXPECT_EQ(optix().optixModuleDestroy(creation.module), OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

// Holds every free descriptor but `spare` of them, under a lowered limit, until destroyed.
class DescriptorExhaustion {
public:
    // Fills the descriptor table with duplicates of stderr and then gives back the last `spare` of
    // them. With spare 1, the code under test can open one descriptor and fails on the second.
    explicit DescriptorExhaustion(int spare) {
        getrlimit(RLIMIT_NOFILE, &m_limit);
        rlimit lowered = m_limit;
        // Only the soft limit is lowered, so that the destructor may raise it again without
        // privileges. The small limit also keeps the number of duplicates low.
        lowered.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &lowered);
        // The loop ends when dup returns -1, that is, when no number below the limit is free.
        for (int file; (file = dup(STDERR_FILENO)) >= 0;)
            m_files.push_back(file);
        for (int i = 0; i < spare && !m_files.empty(); ++i) {
            close(m_files.back());
            m_files.pop_back();
        }
    }
    // Gives the descriptors back and restores the saved limit, also when the scope is left early.
    ~DescriptorExhaustion() {
        for (int file : m_files)
            close(file);
        setrlimit(RLIMIT_NOFILE, &m_limit);
    }

private:
    rlimit m_limit{};
    std::vector<int> m_files;
};

TEST(ModuleCreate, ReportsRunningOutOfFileDescriptors) {
    OptixDeviceContext context = createContext(0);
    // The image is read and the context created while descriptors are still available, so the
    // shortage hits nothing but the module creation.
    const std::string image = readFile(QR7_DUMMY_CHIT_IMAGE);
    // No descriptor for the memory file; then one for it but none for opening it.
    for (const int spare : {0, 1}) {
        SCOPED_TRACE(spare);
        // Declared outside the inner block so that the result outlives the shortage.
        Creation creation;
        {
            // The block ends before the checks, so that they and any failure output run with the
            // descriptors and the limit restored.
            DescriptorExhaustion exhaustion(spare);
            creation = createModule(context, image);
        }
        EXPECT_EQ(creation.result, OPTIX_ERROR_HOST_OUT_OF_MEMORY);
        // The log names the cause, since the result code speaks of memory and not of descriptors.
        EXPECT_NE(creation.log.find("out of file descriptors (EMFILE"), std::string::npos) << creation.log;
    }
    // The same context and image work once descriptors are free again, so the two failures left
    // nothing behind that blocks a later creation.
    const Creation afterwards = createModule(context, image);
    EXPECT_EQ(afterwards.result, OPTIX_SUCCESS) << afterwards.log;
    EXPECT_EQ(optix().optixModuleDestroy(afterwards.module), OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

}  // namespace
}  // namespace qr7test
