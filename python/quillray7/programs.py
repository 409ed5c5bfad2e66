"""Checking program names ("file.cu::entry") when a host names them, not when the scene compiles.

The library looks a program file up as NAME.ir, then NAME.ptx, in LIBDIR/cuda/ARCH/,
LIBDIR/cuda/, ./cuda/ARCH/ and ./cuda/ (see quillray7.system), and resolves the entry only when
the scene is compiled. Here the file is loaded through the library at once (so a missing file is
reported with the library's reason) and the entry is looked for among the module's exported
functions: the dynamic symbols of a CPU-device image (ELF), the ``.entry`` lines of PTX.
"""

from __future__ import annotations

import re
import struct
from functools import lru_cache
from pathlib import Path

from . import system
from .errors import ProgramError

_ELF_MAGIC = b"\x7fELF"
_DYNAMIC_SYMBOLS = 11  # SHT_DYNSYM
_PTX_ENTRY = re.compile(rb"\.entry\s+([A-Za-z_$][\w$]*)")


def split_name(name: str, prefix: str) -> tuple[str, str]:
    """(file, entry) of "file::entry"; the entry must start with `prefix` (its program kind)."""
    if not isinstance(name, str) or name.count("::") != 1:
        raise ProgramError(f"a program is named 'file.cu::entry', not {name!r}")
    file_name, entry = name.split("::")
    if not file_name or not entry.startswith(prefix):
        raise ProgramError(f"{name!r}: the entry of this kind of program starts with '{prefix}'")
    return file_name, entry


def check(name: str, prefix: str) -> None:
    """Raises ProgramError unless program `name` exists: its file (loaded now) and its entry."""
    file_name, entry = split_name(name, prefix)
    system.load_program(file_name)  # QuillrayError with the library's reason
    path = _module_path(file_name)
    if path is None:  # the library found it where this lookup does not look: it checks the entry itself
        return
    entries = module_entries(str(path), path.stat().st_mtime_ns)
    if entry not in entries:
        known = ", ".join(sorted(e for e in entries if e.startswith(prefix))) or "none"
        raise ProgramError(f"program '{name}': {path.name} has no entry '{entry}' (its {prefix} entries: {known})")


def _module_path(file_name: str) -> Path | None:
    base = file_name.rsplit(".", 1)[0]
    architecture = system.architecture_folder()
    folders = [Path(system.library_dir()) / "cuda"] if system.library_dir() else []
    if system.working_directory_programs():
        folders.append(Path("cuda"))
    for extension in (".ir", ".ptx"):
        for folder in folders:
            for candidate in (folder / architecture / (base + extension), folder / (base + extension)):
                if candidate.is_file():
                    return candidate
    return None


@lru_cache(maxsize=64)
def module_entries(path: str, modified: int) -> frozenset[str]:
    """The function names a module exports (cached by path and modification time)."""
    data = Path(path).read_bytes()
    if data.startswith(_ELF_MAGIC):
        return _elf_dynamic_symbols(data)
    return frozenset(match.decode() for match in _PTX_ENTRY.findall(data))


def _elf_dynamic_symbols(data: bytes) -> frozenset[str]:
    """The names of a 64-bit little-endian ELF file's dynamic symbols (every bound checked)."""
    if len(data) < 64 or data[4] != 2 or data[5] != 1:
        return frozenset()
    section_offset, = struct.unpack_from("<Q", data, 0x28)
    entry_size, count = struct.unpack_from("<HH", data, 0x3A)
    if entry_size < 64 or section_offset + entry_size * count > len(data):
        return frozenset()
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, section_offset + i * entry_size) for i in range(count)]
    names: set[str] = set()
    for _, kind, _, _, offset, size, link, _, _, symbol_size in sections:
        if kind != _DYNAMIC_SYMBOLS or link >= count or symbol_size < 24 or offset + size > len(data):
            continue
        strings_offset, strings_size = sections[link][4], sections[link][5]
        strings = data[strings_offset:strings_offset + strings_size]
        for start in range(offset, offset + size - symbol_size + 1, symbol_size):
            name_at, _, _, section = struct.unpack_from("<IBBH", data, start)
            end = strings.find(b"\0", name_at)
            if section != 0 and 0 < name_at < len(strings) and end > name_at:  # defined here, named
                names.add(strings[name_at:end].decode(errors="replace"))
    return frozenset(names)


