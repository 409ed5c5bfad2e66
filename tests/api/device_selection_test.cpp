// Device selection as a table: (virtual devices, requested ordinals) -> (selected ordinals and
// console lines, or the error text).
#include "api_helpers.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// `devices` is either a plain count such as "2" or a comma list with one architecture version per
// device, as in "8.6,3.5". In the table below 3.5 is too old to be selected, while 5.0 and 8.6 are
// accepted.
struct SelectionCase {
    const char* name;
    const char* devices;  // QUILLRAY_CPU_DEVICES
    std::vector<uint32_t> requested;
    std::vector<uint32_t> selected;  // empty: creation fails with `error`
    const char* error;
};

// Test listings show the case name, not the bytes of the case.
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }


// "\t[i]: <name>" for every device, as initialisation prints them.
std::string deviceListing() {
    // Incapable devices are listed too, because the listing is printed before any selection. If
    // the count cannot be read, the result is empty.
    int count = 0;
    if (qr7cpu::cudaGetDeviceCount(&count) != qr7cpu::cudaSuccess)
        return {};
    std::string listing;
    for (int i = 0; i < count; ++i) {
        qr7cpu::cudaDeviceProp properties{};
        qr7cpu::cudaGetDeviceProperties(&properties, i);
        listing += "\t[" + std::to_string(i) + "]: " + properties.name + "\n";
    }
    return listing;
}

// Needs at least one ordinal, because front() of an empty vector is undefined; rows that expect a
// failure return before calling it. {1, 0} gives "[1, 0]" and primary device 1.
std::string selectionLines(const std::vector<uint32_t>& selected) {
    std::string lines = "\tSelected devices: [";
    for (size_t i = 0; i < selected.size(); ++i)
        lines += (i ? ", " : "") + std::to_string(selected[i]);
    return lines + "]\n\tPrimary device: " + std::to_string(selected.front()) + "\n";
}

class DeviceSelectionTest : public testing::TestWithParam<SelectionCase> {};

TEST_P(DeviceSelectionTest, SelectsPrintsAndReports) {
    const SelectionCase& c = GetParam();
    // Has to come before createTracer(), which starts up the library and prints the listing.
    setenv("QUILLRAY_CPU_DEVICES", c.devices, 1);
    std::string error;
    uint32_t id = 0;
    const std::string console = qr7test::capturedStdout([&] { id = qr7test::createTracer(c.requested, &error); });

    if (c.selected.empty()) {
        EXPECT_EQ(0u, id);
        EXPECT_EQ(c.error, error);
        // A failed selection still prints the device listing, but no line about selected devices.
        EXPECT_EQ(deviceListing(), console);
        return;
    }
    ASSERT_NE(0u, id) << error;
    EXPECT_EQ("", error);
    EXPECT_EQ(deviceListing() + selectionLines(c.selected), console);
    for (uint32_t k = 0; k < c.selected.size(); ++k)
        EXPECT_EQ(c.selected[k], ApiCudaOrdinal(id, k)) << "device " << k;
    // The output device is the first one selected, not the lowest ordinal: a request for {1, 0}
    // makes it 1.
    EXPECT_EQ(c.selected.front(), ApiOutputCudaOrdinal(id));
    EXPECT_EQ(1u, ApiDestroyPathTracer(id, nullptr));
}

// The text is the same whether the requested ordinals do not exist or the devices are incapable.
constexpr const char* kNotSelected = "OPTIX_ERROR_CUDA_NOT_INITIALIZED: Compatible device(s) not found / not selected.";

// Unusable ordinals are dropped without an error as long as one remains: with two devices, {5, 1}
// leaves 1, which then becomes the primary. Repeats are not merged, so {0, 0} gives an instance
// with two entries for device 0. The row names become test names and must be unique, with no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceSelectionTest,
    testing::Values(SelectionCase{"OneDeviceByDefault", "1", {}, {0}, ""},
                    SelectionCase{"AllCapableInOrder", "3", {}, {0, 1, 2}, ""},
                    SelectionCase{"RequestedOrderMakesThePrimary", "2", {1, 0}, {1, 0}, ""},
                    SelectionCase{"RepeatsAreKept", "2", {0, 0}, {0, 0}, ""},
                    SelectionCase{"OutOfRangeSkipped", "2", {5, 1}, {1}, ""},
                    SelectionCase{"OnlyOutOfRange", "2", {5}, {}, kNotSelected},
                    SelectionCase{"IncapableSkippedByDefault", "3.5,8.6,5.0", {}, {1, 2}, ""},
                    SelectionCase{"IncapableSkippedWhenRequested", "8.6,3.5", {1, 0}, {0}, ""},
                    SelectionCase{"OnlyIncapable", "3.5", {}, {}, kNotSelected},
                    SelectionCase{"OnlyIncapableRequested", "8.6,3.5", {1}, {}, kNotSelected}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

}  // namespace
