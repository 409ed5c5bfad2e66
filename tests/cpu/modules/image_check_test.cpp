// The checks of module images before loading, on the built images and on damaged copies of
// them. The bytes are untrusted: no corruption may make the checks read outside the image
// (the sanitizer build watches every read).
#include "module/image_check.h"
#include "module_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <random>

namespace qr7cpu::optix {
namespace {

using qr7test::readFile;

// A view without a copy: the string must outlive the span.
std::span<const unsigned char> bytesOf(const std::string& image) {
    return {reinterpret_cast<const unsigned char*>(image.data()), image.size()};
}

// Returns no value when the image is accepted, so the tests assert false for success and true for
// a rejection. The second argument names the launch-parameter variable whose size ends up in the
// layout.
std::optional<ModuleError> check(const std::string& image, ImageLayout& layout) {
    return checkModuleImage(bytesOf(image), "params", layout);
}

TEST(ImageCheck, DescribesTheBuiltImages) {
    ImageLayout layout;
    ASSERT_FALSE(check(readFile(QR7_DUMMY_ISEC_IMAGE), layout));
    EXPECT_EQ(layout.entryNames, std::vector<std::string>{"__intersection__dummy"});
    EXPECT_EQ(layout.launchParamsSize, 320u) << "sizeof(Params)";

    ImageLayout probe;
    ASSERT_FALSE(check(readFile(QR7_PROBE_IMAGE), probe));
    // Sorted so that the comparison does not depend on the order in which the image lists its
    // symbols.
    std::sort(probe.entryNames.begin(), probe.entryNames.end());
    const std::vector<std::string> expected = {
        "__closesthit__hit_info",  "__closesthit__increment",     "__closesthit__read_params",
        "__closesthit__transform_point", "__intersection__bad_hit_kind", "__intersection__report_three",
        "__raygen__launch_index",  "__raygen__trace",
    };
    EXPECT_EQ(probe.entryNames, expected) << "the exported functions with an entry prefix, nothing else";
}

// Where the section headers and the dynamic symbol table of an image are.
struct ImageMap {
    // Offset in the file, like dynsymHeader, which is where the header of the dynamic symbol table
    // starts.
    size_t sectionHeaders;
    size_t dynsymHeader;
    // A copy of that header as it is in the undamaged image. Its sh_offset and sh_size locate the
    // symbols themselves.
    Elf64_Shdr dynsym;
};

// Follows the offsets in the image without checking them, so call it only with an undamaged image.
// The structures are copied out with memcpy because the string's bytes need not be aligned for
// them.
ImageMap mapImage(const std::string& image) {
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof(header));
    for (size_t index = 0; index < header.e_shnum; ++index) {
        const size_t offset = header.e_shoff + index * sizeof(Elf64_Shdr);
        Elf64_Shdr section;
        std::memcpy(&section, image.data() + offset, sizeof(section));
        if (section.sh_type == SHT_DYNSYM)
            return {header.e_shoff, offset, section};
    }
    // ASSERT macros return void and cannot be used in this function, so the failure is recorded
    // and a zeroed map returned.
    ADD_FAILURE() << "no dynamic symbol table";
    return {};
}

// Takes the image by value, so the caller's copy stays intact and each damaged image differs in
// one field. T sets how many bytes are written: a plain int for the two-byte e_phnum would also
// overwrite the field after it, which is why the calls with literals name the type.
template <class T>
std::string withField(std::string image, size_t offset, T value) {
    std::memcpy(image.data() + offset, &value, sizeof(value));
    return image;
}

TEST(ImageCheck, DamagedOffsetsSizesAndIndicesAreRejected) {
    const std::string image = readFile(QR7_DUMMY_CHIT_IMAGE);
    const ImageMap map = mapImage(image);
    // This is 2^64 - 8, so adding a size wraps around: plus 64 it gives 56, which looks like a
    // position inside the image. A bounds check that simply adds offset and size would accept it.
    const uint64_t huge = ~uint64_t(0) - 7;
    const size_t dynsym = map.dynsymHeader;
    // Each entry breaks one field and leaves the rest valid, so a rejection can only come from
    // that field. The values include zeros that would be used as a divisor or step, and counts and
    // offsets far past the end.
    const std::pair<const char*, std::string> damaged[] = {
        {"program header offset", withField(image, offsetof(Elf64_Ehdr, e_phoff), huge)},
        {"program header count", withField<uint16_t>(image, offsetof(Elf64_Ehdr, e_phnum), 0xFFFF)},
        {"program header size", withField<uint16_t>(image, offsetof(Elf64_Ehdr, e_phentsize), 1)},
        {"section header offset", withField(image, offsetof(Elf64_Ehdr, e_shoff), huge)},
        {"section header count", withField<uint16_t>(image, offsetof(Elf64_Ehdr, e_shnum), 0xFFFF)},
        {"section header size", withField<uint16_t>(image, offsetof(Elf64_Ehdr, e_shentsize), 0)},
        {"no sections", withField<uint16_t>(image, offsetof(Elf64_Ehdr, e_shnum), 0)},
        {"dynamic symbols offset", withField(image, dynsym + offsetof(Elf64_Shdr, sh_offset), huge)},
        {"dynamic symbols size", withField(image, dynsym + offsetof(Elf64_Shdr, sh_size), huge)},
        {"dynamic symbol entry size", withField<uint64_t>(image, dynsym + offsetof(Elf64_Shdr, sh_entsize), 0)},
        {"string table index", withField<uint32_t>(image, dynsym + offsetof(Elf64_Shdr, sh_link), 0xFFFFFFFF)},
        {"string table is another section", withField<uint32_t>(image, dynsym + offsetof(Elf64_Shdr, sh_link), 0)},
    };
    for (const auto& [what, bytes] : damaged) {
        ImageLayout layout;
        const std::optional<ModuleError> error = check(bytes, layout);
        ASSERT_TRUE(error) << what;
        EXPECT_EQ(error->result, OPTIX_ERROR_INVALID_PTX) << what;
        EXPECT_TRUE(error->message.starts_with("not a Quillray CPU module image: ")) << what << ": " << error->message;
    }

    // Symbol names past their string table, or symbols moved away: the marker is then missing.
    const size_t symbolCount = map.dynsym.sh_size / sizeof(Elf64_Sym);
    std::string names = image;
    std::string values = image;
    // Symbol 0 is the reserved undefined symbol of every ELF symbol table, so the damage starts at
    // 1.
    for (size_t index = 1; index < symbolCount; ++index) {
        const size_t symbol = map.dynsym.sh_offset + index * sizeof(Elf64_Sym);
        names = withField<uint32_t>(names, symbol + offsetof(Elf64_Sym, st_name), 0xFFFFFF00u);
        values = withField<uint64_t>(values, symbol + offsetof(Elf64_Sym, st_value), huge);
    }
    // Here the headers and tables are still well formed, so the check gets as far as looking for
    // the marker, and the full message is compared instead of its prefix.
    for (const std::string& bytes : {names, values}) {
        ImageLayout layout;
        const std::optional<ModuleError> error = check(bytes, layout);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, "not a Quillray CPU module image: it exports no qr7_module_abi marker");
    }
}

// A changed byte may not matter to the checks, so no single round is expected to fail. What counts
// is that every call returns without a read out of bounds. The count at the end only shows that
// the damage does reach the checks.
TEST(ImageCheck, RandomDamageNeverReadsOutsideTheImage) {
    const std::string image = readFile(QR7_PROBE_IMAGE);
    const ImageMap map = mapImage(image);
    // The headers and tables the checks read: damage there reaches the most code.
    const std::pair<size_t, size_t> regions[] = {
        {0, sizeof(Elf64_Ehdr) + 8 * sizeof(Elf64_Phdr)},
        {map.sectionHeaders, image.size() - map.sectionHeaders},
        {map.dynsym.sh_offset, map.dynsym.sh_size},
    };
    // A fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    std::mt19937 generator(2024);
    int rejected = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = image;
        const auto& [start, length] = regions[round % 3];
        // Replaces one to four bytes. This happens before the image is cut short, while every
        // position in the region still exists.
        for (int flips = 1 + round % 4; flips > 0; --flips)
            damaged[start + generator() % length] = static_cast<char>(generator());
        // Every seventh round also cuts the image to a random length, possibly 0. As 7 shares no
        // factor with 3 or 4, the cuts meet each region with each number of changed bytes within
        // 84 rounds.
        if (round % 7 == 0)
            damaged.resize(generator() % damaged.size());
        ImageLayout layout;
        rejected += check(damaged, layout).has_value();
    }
    EXPECT_GT(rejected, 0);
}

}  // namespace
}  // namespace qr7cpu::optix
