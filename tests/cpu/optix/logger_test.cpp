// The context log, used directly: level filtering, re-entrant callbacks, truncation, and worker
// threads logging while the host thread creates, configures and destroys contexts.
#include "common/entry_points.h"
#include "common/logger.h"
#include "context/device_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace qr7cpu::optix {
namespace {

// Shared by callbacks on several threads. The counts are atomic, but `last` is a plain string and
// relies on the logger running callbacks one at a time; tests read it once logging is done.
struct Counter {
    std::atomic<int> messages{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::string last;
};

void count(unsigned int, const char*, const char* message, void* data) {
    auto* counter = static_cast<Counter*>(data);
    // fetch_add returns the value before the increment, so anything but 0 means another call has
    // entered and not yet left. The flag is never cleared, so one overlap anywhere in the run is
    // still visible at the end.
    if (counter->inside.fetch_add(1) != 0)
        counter->overlapped = true;
    counter->last = message;
    counter->messages.fetch_add(1);
    counter->inside.fetch_sub(1);
}

TEST(OptixLogger, DeliversMessagesUpToTheCallbackLevel) {
    // The four levels count up from Fatal at 1, so the number delivered equals the callback level:
    // at 2, Fatal and Error arrive and the other two are dropped; at 0 nothing does.
    for (unsigned callbackLevel = 0; callbackLevel <= kMaxLogLevel; ++callbackLevel) {
        Counter counter;
        const Logger logger({count, &counter, callbackLevel});
        for (const LogLevel level : {LogLevel::Fatal, LogLevel::Error, LogLevel::Warning, LogLevel::Print})
            logger.log(level, "TEST", "level %u", static_cast<unsigned>(level));
        EXPECT_EQ(counter.messages, static_cast<int>(callbackLevel)) << callbackLevel;
    }
    Counter counter;
    // Without a function, even the highest level leaves the logger disabled, and logging must
    // return without calling through the null pointer.
    Logger withoutFunction({nullptr, &counter, kMaxLogLevel});
    EXPECT_FALSE(withoutFunction.enabled(LogLevel::Fatal));
    withoutFunction.log(LogLevel::Fatal, "TEST", "nobody listens");
}

TEST(OptixLogger, TruncatesLongMessages) {
    Counter counter;
    const Logger logger({count, &counter, kMaxLogLevel});
    const std::string longText(5000, 'x');
    logger.log(LogLevel::Print, "TEST", "%s", longText.c_str());
    ASSERT_EQ(counter.messages, 1);
    // The 5000 characters arrive as the first 1023, in a single message rather than several
    // pieces.
    EXPECT_EQ(counter.last, longText.substr(0, 1023));
}

// A callback that silences its logger and logs once more from inside the callback.
struct Reentrant {
    Logger* logger;
    int calls = 0;
};

void silenceAndLog(unsigned int, const char*, const char*, void* data) {
    auto* reentrant = static_cast<Reentrant*>(data);
    ++reentrant->calls;
    // Both calls enter the logger while its outer log call is still on the stack. Holding a
    // non-recursive mutex across the callback without allowing for this would deadlock here.
    reentrant->logger->setCallback({silenceAndLog, reentrant, 0});
    reentrant->logger->log(LogLevel::Error, "TEST", "not delivered: the level is now 0");
}

TEST(OptixLogger, ACallbackMayReplaceItself) {
    Reentrant reentrant;
    Logger logger({silenceAndLog, &reentrant, kMaxLogLevel});
    // The logger needs the address of `reentrant` when it is built, so the pointer back can only
    // be filled in afterwards, before the first message.
    reentrant.logger = &logger;
    logger.log(LogLevel::Error, "TEST", "first");
    logger.log(LogLevel::Error, "TEST", "silenced");
    // Only "first" is delivered; the nested message and "silenced" both meet level 0.
    EXPECT_EQ(reentrant.calls, 1);
}

TEST(OptixLogger, WorkersLogWhileTheHostManagesContexts) {
    setenv("QUILLRAY_CPU_DEVICES", "2", 1);
    constexpr int kWorkers = 8;
    constexpr int kMessagesPerWorker = 2000;
    Counter first, second;
    const auto shared = std::make_shared<DeviceContext>(0, LogCallback{count, &first, kMaxLogLevel});

    std::atomic<bool> start{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            // Holds the workers until all are created, so that their logging overlaps the host's
            // loop below.
            while (!start)
                std::this_thread::yield();
            for (int i = 0; i < kMessagesPerWorker; ++i)
                shared->logger().log(LogLevel::Warning, "WORKER", "worker %d message %d", w, i);
        });

    start = true;
    for (int round = 0; round < 200; ++round) {
        OptixDeviceContext context = nullptr;
        ASSERT_EQ(optixDeviceContextCreate(nullptr, nullptr, &context), OPTIX_SUCCESS);
        ASSERT_EQ(optixDeviceContextSetCacheEnabled(context, round % 2), OPTIX_SUCCESS);
        ASSERT_EQ(optixDeviceContextDestroy(context), OPTIX_SUCCESS);
        // Swaps the target while workers log: even rounds select `second`, odd rounds `first`.
        // Both accept every level, so a swap may change where a message lands but not whether it
        // is delivered.
        shared->logger().setCallback({count, round % 2 ? &first : &second, kMaxLogLevel});
    }
    for (std::thread& worker : workers)
        worker.join();

    // Either counter may hold any share, but together they must reach 8 * 2000 = 16000, with no
    // message lost or doubled during a swap.
    EXPECT_EQ(first.messages + second.messages, kWorkers * kMessagesPerWorker);
    EXPECT_FALSE(first.overlapped || second.overlapped) << "callbacks never run at the same time";
}

}  // namespace
}  // namespace qr7cpu::optix
