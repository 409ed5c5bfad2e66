// optixQueryFunctionTable and the table it fills.
#include "optix_library.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace qr7test {
namespace {

// One query and its expected result. A false withTable passes a null table pointer, and a nonzero
// numOptions passes one key and one value.
struct QueryCase {
    const char* what;
    int abi;
    unsigned numOptions;
    bool withTable;
    size_t size;
    OptixResult expected;
};

TEST(OptixFunctionTable, QueryChecksItsArguments) {
    // The size that succeeds is 344 bytes, or 43 pointers of 8 bytes; 336 and 352 are one pointer
    // short and one too many. The fourth row is wrong in both ABI and size, so its result shows
    // which check comes first. The other failing rows break a single rule each.
    const QueryCase cases[] = {
        {"ABI 60, no options", 60, 0, true, 344, OPTIX_SUCCESS},
        {"older ABI", 59, 0, true, 344, OPTIX_ERROR_UNSUPPORTED_ABI_VERSION},
        {"newer ABI", 61, 0, true, 344, OPTIX_ERROR_UNSUPPORTED_ABI_VERSION},
        {"ABI is checked before size", 55, 0, true, 320, OPTIX_ERROR_UNSUPPORTED_ABI_VERSION},
        {"smaller table", 60, 0, true, 336, OPTIX_ERROR_FUNCTION_TABLE_SIZE_MISMATCH},
        {"larger table", 60, 0, true, 352, OPTIX_ERROR_FUNCTION_TABLE_SIZE_MISMATCH},
        {"no table", 60, 0, false, 344, OPTIX_ERROR_INVALID_VALUE},
        {"options", 60, 1, true, 344, OPTIX_ERROR_INVALID_ENTRY_FUNCTION_OPTIONS},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer starts zeroed and keeps this length whatever size the row claims, so the row
        // with the larger size needs the query to refuse before it writes.
        std::array<unsigned char, OPTIX_FUNCTION_TABLE_SIZE> table{};
        const void* optionValue = nullptr;
        const int optionKey = 0;
        const OptixResult result = queryFunctionTable()(c.abi, c.numOptions, c.numOptions ? &optionKey : nullptr,
                                                        c.numOptions ? &optionValue : nullptr,
                                                        c.withTable ? table.data() : nullptr, c.size);
        EXPECT_EQ(result, c.expected);
        // Any nonzero byte counts as written, so a failed query must leave the caller's table
        // untouched rather than partly filled.
        const bool written = table != decltype(table){};
        EXPECT_EQ(written, result == OPTIX_SUCCESS) << "the table is filled exactly when the query succeeds";
    }
}

TEST(OptixFunctionTable, EverySlotIsFilled) {
    constexpr size_t kSlots = OPTIX_FUNCTION_TABLE_SIZE / sizeof(void*);
    std::array<void*, kSlots> slots;
    // The entries have different function pointer types, so the table is copied out as raw
    // pointers. This checks each slot by position, including any that no test calls by name.
    std::memcpy(slots.data(), &optix(), sizeof(slots));
    for (size_t i = 0; i < kSlots; ++i)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

// The pointer to member lets one loop call entries by slot. It accepts only members declared as
// OptixUnavailableFn, so giving an entry its real signature stops its row from compiling until the
// row is removed.
struct UnavailableSlot {
    const char* name;
    OptixUnavailableFn OptixFunctionTable::*slot;
};
// The text and the member come from the same token, so a failure message cannot name a different
// slot from the one called.
#define QR7_UNAVAILABLE(name) UnavailableSlot{#name, &OptixFunctionTable::name}

TEST(OptixFunctionTable, EntriesNotImplementedYetReturnNotSupported) {
    const UnavailableSlot unavailable[] = {
        QR7_UNAVAILABLE(optixDeviceContextGetProperty),
        QR7_UNAVAILABLE(optixDeviceContextSetCacheLocation),
        QR7_UNAVAILABLE(optixDeviceContextSetCacheDatabaseSizes),
        QR7_UNAVAILABLE(optixDeviceContextGetCacheLocation),
        QR7_UNAVAILABLE(optixDeviceContextGetCacheDatabaseSizes),
        QR7_UNAVAILABLE(optixModuleCreateFromPTXWithTasks),
        QR7_UNAVAILABLE(optixModuleGetCompilationState),
        QR7_UNAVAILABLE(optixTaskExecute),
        QR7_UNAVAILABLE(optixProgramGroupGetStackSize),
        QR7_UNAVAILABLE(optixPipelineSetStackSize),
        QR7_UNAVAILABLE(optixConvertPointerToTraversableHandle),
        QR7_UNAVAILABLE(optixDenoiserCreateWithUserModel),
        QR7_UNAVAILABLE(optixDenoiserComputeAverageColor),
        QR7_UNAVAILABLE(reserved1),
        QR7_UNAVAILABLE(reserved2),
    };
    // The inner parentheses are required, because a call binds tighter than the member pointer
    // operator.
    for (const UnavailableSlot& entry : unavailable)
        EXPECT_EQ((optix().*entry.slot)(), OPTIX_ERROR_NOT_SUPPORTED) << entry.name;
}
#undef QR7_UNAVAILABLE

TEST(OptixFunctionTable, ErrorNamesAreTheEnumerators) {
    // Codes are plain integers so that the list can also hold values with no enumerator. The last
    // five rows are such values: below zero, just under the first error (7000 against 7001),
    // between known codes and above the last. They must give the fallback text, not a null pointer
    // or a neighbour's name.
    const std::pair<int, const char*> names[] = {
        {0, "OPTIX_SUCCESS"},
        {7001, "OPTIX_ERROR_INVALID_VALUE"},
        {7002, "OPTIX_ERROR_HOST_OUT_OF_MEMORY"},
        {7051, "OPTIX_ERROR_INVALID_DEVICE_CONTEXT"},
        {7052, "OPTIX_ERROR_CUDA_NOT_INITIALIZED"},
        {7200, "OPTIX_ERROR_INVALID_PTX"},
        {7400, "OPTIX_ERROR_ACCEL_NOT_COMPATIBLE"},
        {7800, "OPTIX_ERROR_NOT_SUPPORTED"},
        {7801, "OPTIX_ERROR_UNSUPPORTED_ABI_VERSION"},
        {7802, "OPTIX_ERROR_FUNCTION_TABLE_SIZE_MISMATCH"},
        {7803, "OPTIX_ERROR_INVALID_ENTRY_FUNCTION_OPTIONS"},
        {7804, "OPTIX_ERROR_LIBRARY_NOT_FOUND"},
        {7805, "OPTIX_ERROR_ENTRY_SYMBOL_NOT_FOUND"},
        {7806, "OPTIX_ERROR_LIBRARY_UNLOAD_FAILURE"},
        {7900, "OPTIX_ERROR_CUDA_ERROR"},
        {7990, "OPTIX_ERROR_INTERNAL_ERROR"},
        {7999, "OPTIX_ERROR_UNKNOWN"},
        {-1, "Unknown OptixResult code"},
        {1, "Unknown OptixResult code"},
        {7000, "Unknown OptixResult code"},
        {7808, "Unknown OptixResult code"},
        {8000, "Unknown OptixResult code"},
    };
    for (const auto& [code, name] : names)
        EXPECT_STREQ(optix().optixGetErrorName(static_cast<OptixResult>(code)), name) << code;
}

TEST(OptixFunctionTable, ErrorStringsDescribeKnownCodes) {
    // Each known code needs a description that is not empty, not just its enumerator name and not
    // the fallback text. The std::string on the left makes these comparisons look at characters
    // instead of addresses.
    const int known[] = {0, 7001, 7051, 7052, 7800, 7801, 7900, 7999};
    for (const int code : known) {
        const auto result = static_cast<OptixResult>(code);
        const std::string description = optix().optixGetErrorString(result);
        EXPECT_FALSE(description.empty()) << code;
        EXPECT_NE(description, optix().optixGetErrorName(result)) << code;
        EXPECT_NE(description, "Unknown OptixResult code") << code;
    }
    // The wording is pinned for one unknown and one known code only; the loop above leaves the
    // other descriptions free to change.
    EXPECT_STREQ(optix().optixGetErrorString(static_cast<OptixResult>(1234)), "Unknown OptixResult code");
    EXPECT_STREQ(optix().optixGetErrorString(OPTIX_ERROR_INVALID_VALUE), "Invalid value");
}

}  // namespace
}  // namespace qr7test
