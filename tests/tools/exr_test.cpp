// libqr7exr: float32 channels come back bit for bit (NaN payloads, infinities and subnormals
// included) with their names, and files that are not regular, not EXR, cut short or over the
// limits are refused with a reason before anything the header declares is allocated.
#include "temporary_directory.h"

#include <qr7exr.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

// Binary mode keeps the bytes as they are, so offsets found in the string are offsets in the file.
// A file that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every bit pattern class a float image can hold, in a 5 x 3 image of 4 interleaved channels.
std::vector<float> samplePixels() {
    // 15 pixels of 4 floats: channel c of pixel p sits at p * 4 + c.
    std::vector<float> pixels(5 * 3 * 4);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                              -0.0f, 1.0f / 3.0f, 3.4e38f};
    // The first 7 slots take the special values, the other 53 a sine scaled to about ±1000.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i < std::size(specials) ? specials[i] : std::sin(static_cast<float>(i)) * 1e3f;
    // The bits are copied with memcpy because a conversion to float would turn the number into a
    // value. Slot 8 lies past the specials and is channel 0 of pixel 2.
    uint32_t payload = 0x7FC01234u;  // a NaN with a payload of its own
    std::memcpy(&pixels[8], &payload, sizeof payload);
    return pixels;
}

// The result of open(): `file` is null on failure and `error` then holds the reason. Nothing here
// closes the file, so whoever gets it must call qr7exrClose.
struct OpenFile {
    Qr7ExrFile* file;
    std::string error;
};

// The buffer starts zeroed, so `error` is a proper string even when the library writes nothing
// into it.
OpenFile open(const std::filesystem::path& path) {
    char error[512] = {};
    Qr7ExrFile* file = qr7exrOpen(path.c_str(), error, sizeof error);
    return {file, error};
}

TEST(Exr, ChannelsComeBackBitForBitWithTheirNames) {
    TemporaryDirectory directory;
    const std::filesystem::path path = directory.path() / "image.exr";
    const std::vector<float> pixels = samplePixels();
    // Each channel is a name, a pointer to its first sample and the step to the next one in
    // floats: with a step of 4, G reads pixels[1], pixels[5], pixels[9] and so on.
    const Qr7ExrChannel channels[] = {
        {"R", &pixels[0], 4}, {"G", &pixels[1], 4}, {"B", &pixels[2], 4}, {"depth.Z", &pixels[3], 4}};
    char error[512] = {};
    ASSERT_EQ(1u, qr7exrWrite(path.c_str(), 5, 3, channels, 4, error, sizeof error)) << error;

    const OpenFile opened = open(path);
    ASSERT_NE(nullptr, opened.file) << opened.error;
    EXPECT_EQ(5u, qr7exrWidth(opened.file));
    EXPECT_EQ(3u, qr7exrHeight(opened.file));
    ASSERT_EQ(4u, qr7exrChannelCount(opened.file));
    const std::vector<std::string> sorted = {"B", "G", "R", "depth.Z"};  // the file keeps them by name
    std::vector<std::vector<float>> planes(4, std::vector<float>(15));
    // qr7exrRead fills one plane per channel, in the file's sorted order and not in the order of
    // writing.
    float* out[4];
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sorted[i], qr7exrChannelName(opened.file, i));
        out[i] = planes[i].data();
    }
    // An index one past the last channel must give null.
    EXPECT_EQ(nullptr, qr7exrChannelName(opened.file, 4));
    ASSERT_EQ(1u, qr7exrRead(opened.file, out, error, sizeof error)) << error;
    qr7exrClose(opened.file);
    const int source[] = {2, 1, 0, 3};  // B, G, R, depth.Z in the interleaved pixels
    // memcmp compares the bits: with ==, a NaN would differ from itself and -0 would equal 0. For
    // c = 0 and p = 1, planes[0][1] is compared with pixels[6], the B of the second pixel.
    for (int c = 0; c < 4; ++c)
        for (size_t p = 0; p < 15; ++p)
            EXPECT_EQ(0, std::memcmp(&planes[c][p], &pixels[p * 4 + source[c]], sizeof(float)))
                << sorted[c] << " of pixel " << p;
}

TEST(Exr, WritingRefusesWhatCannotBeAnImage) {
    TemporaryDirectory directory;
    const std::string path = (directory.path() / "out.exr").string();
    const float pixel[4] = {};
    // With a count of 1 this is a plain one-channel image, which serves the size cases. The
    // repeated name comes into play with a count of 2.
    const Qr7ExrChannel twice[] = {{"R", pixel, 1}, {"R", pixel, 1}};
    const Qr7ExrChannel unnamed[] = {{"", pixel, 1}};
    const struct {
        uint32_t width, height;
        const Qr7ExrChannel* channels;
        uint32_t count;
        const char* message;
    } cases[] = {
        {0, 1, twice, 1, "the image is empty"},
        {QR7EXR_MAX_SIDE + 1, 1, twice, 1, "more than an image may be"},
        {1, 1, twice, 2, "channel R is given twice"},
        {1, 1, unnamed, 1, "has no name"},
        {1, 1, twice, 0, "1 to 64 channels"},
    };
    // The buffer is new for each case, so a message left by the case before cannot satisfy the
    // check.
    for (const auto& each : cases) {
        char error[512] = {};
        EXPECT_EQ(0u, qr7exrWrite(path.c_str(), each.width, each.height, each.channels, each.count, error, sizeof error));
        EXPECT_THAT(error, HasSubstr(each.message));
    }
}

TEST(Exr, ReadingRefusesFilesThatAreNotWholeImages) {
    TemporaryDirectory directory;
    const std::filesystem::path good = directory.path() / "good.exr";
    std::vector<float> plane(64 * 64);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = std::sin(static_cast<float>(i));  // not compressible to nothing
    const Qr7ExrChannel channel[] = {{"Y", plane.data(), 1}};
    char error[512] = {};
    ASSERT_EQ(1u, qr7exrWrite(good.c_str(), 64, 64, channel, 1, error, sizeof error)) << error;
    const std::string bytes = readFile(good);

    // Headers whose data window claims more: the window (min.x, min.y, max.x, max.y) follows
    // "dataWindow\0box2i\0" and the attribute's size.
    const size_t window = bytes.find(std::string("dataWindow\0box2i\0", 17));
    // The offsets below are counted from this position, so the test stops if the attribute is not
    // found. The search string is built with its length, 17, because it contains zero bytes.
    ASSERT_NE(std::string::npos, window);
    // Skips 17 bytes of name and type, 4 of size and 8 of min.x and min.y, so max.x is at window +
    // 29 and max.y at window + 33. EXR numbers are little-endian, and memcpy gives that on a
    // little-endian host.
    const auto withWindowMax = [&](int32_t maxX, int32_t maxY) {
        std::string claimed = bytes;
        std::memcpy(&claimed[window + 17 + 4 + 8], &maxX, sizeof maxX);
        std::memcpy(&claimed[window + 17 + 4 + 12], &maxY, sizeof maxY);
        return claimed;
    };

    // The window's maximum is inclusive: from 0, a maximum of 7999 claims 8000 x 8000 = 64,000,000
    // pixels. The file cut in half has an empty message, which matches whatever reason is given.
    const struct {
        const char* name;
        std::filesystem::path path;
        const char* message;
    } cases[] = {
        {"a device", "/dev/zero", "not a regular file"},
        {"a folder", directory.path(), "is a directory"},
        {"a missing file", directory.path() / "absent.exr", "No such file or directory"},
        {"not EXR", directory.write("text.exr", "just some text, long enough to be read as a header"), "not an image file"},
        {"cut short", directory.write("short.exr", bytes.substr(0, bytes.size() / 2)), ""},
        {"a window beyond the limits", directory.write("tall.exr", withWindowMax(63, 1 << 20)),
         "exceeds the maximum height"},
        {"a window of 2^26 pixels in a file of kilobytes", directory.write("big.exr", withWindowMax(7999, 7999)),
         "the file is too small to hold the image its header declares"},
    };
    for (const auto& each : cases) {
        const OpenFile opened = open(each.path);
        if (opened.file) {  // a file cut short may open: its pixels then fail
            std::vector<float> out(64 * 64);
            float* planes[] = {out.data()};
            EXPECT_EQ(0u, qr7exrRead(opened.file, planes, error, sizeof error)) << each.name;
            qr7exrClose(opened.file);
            continue;
        }
        EXPECT_THAT(opened.error, HasSubstr(each.message)) << each.name;
        // This is what still demands a reason where the expected message is empty.
        EXPECT_FALSE(opened.error.empty()) << each.name;
    }
}

}  // namespace
