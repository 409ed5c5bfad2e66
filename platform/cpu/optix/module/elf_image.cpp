/*
 * Parses an ELF64 shared object from a byte span and answers queries about its dynamic symbols,
 * SONAME and segment contents. parse() runs three checks in a fixed order: the headers, the file
 * ranges of the loadable segments, then the dynamic sections, whose headers it stores. The queries
 * rely on those results, which is why some of them dereference an optional read without testing
 * it. Symbol names and the SONAME can be views into the caller's bytes, so those bytes must
 * outlive both the image and the views.
 */
#include "module/elf_image.h"

#include <cstring>

namespace qr7cpu::optix {
namespace {

bool hasElfMagic(std::span<const unsigned char> bytes) {
    // The size test comes first, so memcmp does not read past a short or empty span.
    return bytes.size() >= SELFMAG && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0;
}

std::string outside(const char* what) {
    return std::string("truncated or corrupt ELF file: ") + what + " lie outside the image";
}

}  // namespace

std::optional<ElfImage> ElfImage::parse(std::span<const unsigned char> bytes, std::string& problem) {
    ElfImage image(bytes);
    // Short-circuit evaluation keeps the order: the later two checks index tables that
    // readHeaders() has bounded, and `problem` keeps the text of the first failure.
    if (!image.readHeaders(problem) || !image.checkLoadSegments(problem) || !image.findDynamicSections(problem))
        return std::nullopt;
    return image;
}

bool ElfImage::contains(uint64_t offset, uint64_t size) const {
    // Subtracting, rather than adding offset and size, cannot wrap around for huge values. In a
    // 100-byte image, offset 96 with size 8 fails because only 4 bytes remain, while offset 100
    // with size 0 passes.
    return offset <= m_bytes.size() && size <= m_bytes.size() - offset;
}

bool ElfImage::containsTable(uint64_t offset, uint64_t count, uint64_t entrySize) const {
    // The division bounds count before the multiplication, so the product cannot overflow: 640
    // bytes hold at most 10 entries of 64. An empty table still needs an offset within the image.
    return entrySize != 0 && count <= m_bytes.size() / entrySize && contains(offset, count * entrySize);
}

template <class T>
std::optional<T> ElfImage::read(uint64_t offset) const {
    if (!contains(offset, sizeof(T)))
        return std::nullopt;
    T value;
    std::memcpy(&value, m_bytes.data() + offset, sizeof(T));  // the bytes need not be aligned
    return value;
}

bool ElfImage::readHeaders(std::string& problem) {
    if (!hasElfMagic(m_bytes)) {
        problem = "not an ELF file";
        return false;
    }
    const std::optional<Elf64_Ehdr> header = read<Elf64_Ehdr>(0);
    if (!header) {
        problem = "truncated ELF file: incomplete ELF header";
        return false;
    }
    m_header = *header;
    if (m_header.e_ident[EI_CLASS] != ELFCLASS64) {
        problem = "a 32-bit ELF file; the CPU device loads 64-bit x86-64 shared objects";
        return false;
    }
    if (m_header.e_ident[EI_DATA] != ELFDATA2LSB) {
        problem = "a big-endian ELF file; the CPU device loads x86-64 shared objects";
        return false;
    }
    if (m_header.e_machine != EM_X86_64) {
        problem = "an ELF file for machine " + std::to_string(m_header.e_machine) +
                  "; the CPU device loads x86-64 shared objects";
        return false;
    }
    if (m_header.e_type != ET_DYN) {
        problem = "an ELF file of type " + std::to_string(m_header.e_type) + ", not a shared object";
        return false;
    }
    // The stored entry size must equal the struct's, because programHeader() steps by
    // sizeof(Elf64_Phdr) and not by e_phentsize.
    if (!containsTable(m_header.e_phoff, m_header.e_phnum, sizeof(Elf64_Phdr)) ||
        m_header.e_phentsize != sizeof(Elf64_Phdr)) {
        problem = outside("the program headers");
        return false;
    }
    if (!containsTable(m_header.e_shoff, m_header.e_shnum, sizeof(Elf64_Shdr)) ||
        m_header.e_shentsize != sizeof(Elf64_Shdr)) {
        problem = outside("the section headers");
        return false;
    }
    return true;
}

bool ElfImage::checkLoadSegments(std::string& problem) const {
    for (uint64_t index = 0; index < m_header.e_phnum; ++index) {
        const std::optional<Elf64_Phdr> segment = programHeader(index);
        // The dereference needs no test: index is below e_phnum and readHeaders() has checked the
        // whole table. Only p_filesz is compared with the image, since zero-filled memory beyond
        // it has no bytes in the file.
        if (segment->p_type == PT_LOAD && !contains(segment->p_offset, segment->p_filesz)) {
            problem = outside("loadable segments");
            return false;
        }
    }
    return true;
}

bool ElfImage::findDynamicSections(std::string& problem) {
    bool haveSymbols = false;
    for (uint64_t index = 0; index < m_header.e_shnum; ++index) {
        const Elf64_Shdr candidate = *section(index);
        if (candidate.sh_type != SHT_DYNSYM && candidate.sh_type != SHT_DYNAMIC)
            continue;
        // sh_link holds the index of the string table the section uses. An index past the section
        // headers gives nullopt and is reported like a range outside the image.
        const std::optional<Elf64_Shdr> names = section(candidate.sh_link);
        if (!names || names->sh_type != SHT_STRTAB || !contains(names->sh_offset, names->sh_size) ||
            !contains(candidate.sh_offset, candidate.sh_size)) {
            problem = outside("the dynamic sections");
            return false;
        }
        if (candidate.sh_type == SHT_DYNSYM) {
            if (candidate.sh_entsize != sizeof(Elf64_Sym)) {
                problem = "corrupt ELF file: unexpected dynamic symbol size";
                return false;
            }
            m_symbols = candidate;
            m_symbolNames = *names;
            // The division drops a partial last entry: 60 bytes of 24-byte symbols count as 2. If
            // several sections of this type exist, the last one is kept.
            m_symbolCount = candidate.sh_size / sizeof(Elf64_Sym);
            haveSymbols = true;
        } else {
            // This section is optional: an image without it still parses, and soname() then
            // returns nullopt.
            m_dynamic = candidate;
            m_dynamicNames = *names;
        }
    }
    if (!haveSymbols) {
        problem = "an ELF file without dynamic symbols";
        return false;
    }
    return true;
}

std::optional<Elf64_Shdr> ElfImage::section(uint64_t index) const {
    if (index >= m_header.e_shnum)
        return std::nullopt;
    return read<Elf64_Shdr>(m_header.e_shoff + index * sizeof(Elf64_Shdr));
}

std::optional<Elf64_Phdr> ElfImage::programHeader(uint64_t index) const {
    if (index >= m_header.e_phnum)
        return std::nullopt;
    return read<Elf64_Phdr>(m_header.e_phoff + index * sizeof(Elf64_Phdr));
}

std::optional<std::string_view> ElfImage::string(const Elf64_Shdr& table, uint64_t offset) const {
    if (offset >= table.sh_size)
        return std::nullopt;
    const auto* begin = reinterpret_cast<const char*>(m_bytes.data() + table.sh_offset);
    // The terminator must lie inside the table, or a name at its end would run on into unrelated
    // bytes. The range of the table itself was checked by findDynamicSections().
    const void* end = std::memchr(begin + offset, '\0', table.sh_size - offset);
    if (!end)
        return std::nullopt;
    return std::string_view(begin + offset, static_cast<const char*>(end));
}

std::optional<ElfSymbol> ElfImage::dynamicSymbol(uint64_t index) const {
    const std::optional<Elf64_Sym> symbol = read<Elf64_Sym>(m_symbols.sh_offset + index * sizeof(Elf64_Sym));
    if (!symbol)
        return std::nullopt;
    const std::optional<std::string_view> name = string(m_symbolNames, symbol->st_name);
    if (!name)
        return std::nullopt;
    // The type is the low four bits of st_info, so 0x12 gives 2, STT_FUNC. A symbol the image only
    // imports has section index SHN_UNDEF and counts as not defined.
    return ElfSymbol{*name, symbol->st_value, symbol->st_size,
                     static_cast<unsigned char>(ELF64_ST_TYPE(symbol->st_info)), symbol->st_shndx != SHN_UNDEF};
}

std::optional<ElfSymbol> ElfImage::findDynamicSymbol(std::string_view name) const {
    std::optional<ElfSymbol> found;
    forEachDynamicSymbol([&](const ElfSymbol& symbol) {
        // The visitor cannot stop the walk, so testing `found` makes the first defined match win.
        if (!found && symbol.defined && symbol.name == name)
            found = symbol;
    });
    return found;
}

std::optional<std::string_view> ElfImage::soname() const {
    if (!m_dynamic)
        return std::nullopt;
    const uint64_t count = m_dynamic->sh_size / sizeof(Elf64_Dyn);
    for (uint64_t index = 0; index < count; ++index) {
        // The read stays in bounds because count comes from sh_size, whose range was checked
        // during parsing.
        const Elf64_Dyn entry = *read<Elf64_Dyn>(m_dynamic->sh_offset + index * sizeof(Elf64_Dyn));
        if (entry.d_tag == DT_NULL)
            break;
        // An unreadable name yields a placeholder instead of nullopt, so the caller still learns
        // that the tag is present.
        if (entry.d_tag == DT_SONAME)
            return string(m_dynamicNames, entry.d_un.d_val).value_or("(unreadable)");
    }
    return std::nullopt;
}

std::optional<uint32_t> ElfImage::readU32(uint64_t address) const {
    for (uint64_t index = 0; index < m_header.e_phnum; ++index) {
        const Elf64_Phdr segment = *programHeader(index);
        if (segment.p_type != PT_LOAD || address < segment.p_vaddr)
            continue;
        const uint64_t offset = address - segment.p_vaddr;
        // The four bytes must all be in the file part of the segment. With p_vaddr 0x1000 and
        // p_filesz 0x10, address 0x100c leaves exactly 4 bytes and is read, while 0x100d leaves 3
        // and the search goes on.
        if (offset <= segment.p_filesz && sizeof(uint32_t) <= segment.p_filesz - offset)
            return read<uint32_t>(segment.p_offset + offset);
    }
    return std::nullopt;
}

bool ElfImage::isWritable(uint64_t address, uint64_t size) const {
    for (uint64_t index = 0; index < m_header.e_phnum; ++index) {
        const Elf64_Phdr segment = *programHeader(index);
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_W) || address < segment.p_vaddr)
            continue;
        const uint64_t offset = address - segment.p_vaddr;
        // Unlike readU32(), this measures against p_memsz, so zero-initialised variables count
        // although the file holds no bytes for them.
        if (offset <= segment.p_memsz && size <= segment.p_memsz - offset)
            return true;
    }
    return false;
}

}  // namespace qr7cpu::optix
