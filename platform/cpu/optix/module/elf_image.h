// A read-only view of an ELF64 x86-64 shared object held in memory: its dynamic symbols, its
// SONAME and the contents of its loadable segments. The bytes are untrusted, so every offset,
// size and index is checked against the image before it is used; nothing is ever loaded or run.
#pragma once

#include <cstdint>
#include <elf.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qr7cpu::optix {

struct ElfSymbol {
    std::string_view name;
    uint64_t address;  // st_value: the address relative to the image's load base
    uint64_t size;
    unsigned char type;  // STT_*
    bool defined;
};

class ElfImage {
public:
    // The image, or nullopt with `problem` saying what is wrong ("not an ELF file", ...).
    static std::optional<ElfImage> parse(std::span<const unsigned char> bytes, std::string& problem);

    std::optional<ElfSymbol> findDynamicSymbol(std::string_view name) const;

    // Calls visit(const ElfSymbol&) for every dynamic symbol with a readable name.
    template <class Visit>
    void forEachDynamicSymbol(Visit visit) const {
        for (uint64_t index = 1; index < m_symbolCount; ++index)
            if (const std::optional<ElfSymbol> symbol = dynamicSymbol(index))
                visit(*symbol);
    }

    // DT_SONAME, if the image has one.
    std::optional<std::string_view> soname() const;

    // The 32-bit little-endian value stored at `address` in the file contents of a loadable
    // segment (nullopt if the address is not backed by the image's bytes).
    std::optional<uint32_t> readU32(uint64_t address) const;

    // Whether [address, address + size) lies in one writable loadable segment.
    bool isWritable(uint64_t address, uint64_t size) const;

private:
    explicit ElfImage(std::span<const unsigned char> bytes) : m_bytes(bytes) {}

    bool readHeaders(std::string& problem);
    bool findDynamicSections(std::string& problem);
    bool checkLoadSegments(std::string& problem) const;

    template <class T>
    std::optional<T> read(uint64_t offset) const;
    bool contains(uint64_t offset, uint64_t size) const;
    bool containsTable(uint64_t offset, uint64_t count, uint64_t entrySize) const;
    std::optional<Elf64_Shdr> section(uint64_t index) const;
    std::optional<Elf64_Phdr> programHeader(uint64_t index) const;
    std::optional<ElfSymbol> dynamicSymbol(uint64_t index) const;
    std::optional<std::string_view> string(const Elf64_Shdr& table, uint64_t offset) const;

    std::span<const unsigned char> m_bytes;
    Elf64_Ehdr m_header{};
    Elf64_Shdr m_symbols{};        // .dynsym
    Elf64_Shdr m_symbolNames{};    // its string table
    uint64_t m_symbolCount = 0;
    std::optional<Elf64_Shdr> m_dynamic;  // .dynamic
    Elf64_Shdr m_dynamicNames{};          // its string table
};

}  // namespace qr7cpu::optix
