/*
 * Lists the dynamic symbols of a 64-bit little-endian ELF file and picks out those it exports. The
 * whole file is loaded into memory, and each structure or name is then copied out through a bounds
 * check. The section headers lead to the first dynamic symbol table, whose link field leads to its
 * names; the export filter works on the resulting list alone and never touches the file. A file
 * that cannot be read this way ends in a std::runtime_error that starts with its path.
 */
#include "elf_symbols.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace xrsm::hosttest {

namespace {

class ElfFile {
 public:
  explicit ElfFile(const std::string& a_path) : m_path(a_path) {
    std::ifstream in(a_path, std::ios::binary);
    if (!in) Fail("cannot be opened");
    m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  template <class Record>
  Record Read(uint64_t a_offset) const {
    // The offset is compared first so that the subtraction cannot wrap. In a 100-byte file, offset
    // 60 leaves 40 bytes, too few for a 64-byte section header.
    if (a_offset > m_bytes.size() || m_bytes.size() - a_offset < sizeof(Record)) Fail("is cut short");
    Record record;
    // Copied rather than cast, since an offset from the file need not be aligned for Record.
    std::memcpy(&record, m_bytes.data() + a_offset, sizeof(Record));
    return record;
  }

  // A NUL-terminated name inside [a_tableOffset, a_tableOffset + a_tableSize).
  std::string Name(uint64_t a_tableOffset, uint64_t a_tableSize, uint32_t a_index) const {
    if (a_tableOffset > m_bytes.size() || a_tableSize > m_bytes.size() - a_tableOffset || a_index >= a_tableSize) {
      Fail("has a name outside its string table");
    }
    const char* start = m_bytes.data() + a_tableOffset + a_index;
    const size_t room = a_tableSize - a_index;
    // strnlen returns `room` when it meets no NUL, so a name never runs on into the bytes after
    // the table.
    const size_t length = strnlen(start, room);
    if (length == room) Fail("has an unterminated name");
    return std::string(start, length);
  }

  // Being noreturn lets ReadDynamicSymbols end on a call to it without a return value.
  [[noreturn]] void Fail(const char* a_fault) const { throw std::runtime_error(m_path + " " + a_fault); }

 private:
  std::string m_path;
  std::vector<char> m_bytes;
};

}  // namespace

std::vector<DynamicSymbol> ReadDynamicSymbols(const std::string& a_path) {
  const ElfFile file(a_path);
  const auto header = file.Read<Elf64_Ehdr>(0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) file.Fail("is not an ELF file");
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
    file.Fail("is not a little-endian ELF64 file");
  }
  // section() steps through the headers by sizeof(Elf64_Shdr), which is right only if the file
  // uses the same size.
  if (header.e_shentsize != sizeof(Elf64_Shdr)) file.Fail("has section headers of an unknown size");

  auto section = [&](uint32_t a_index) {
    if (a_index >= header.e_shnum) file.Fail("names a section that does not exist");
    return file.Read<Elf64_Shdr>(header.e_shoff + uint64_t{a_index} * sizeof(Elf64_Shdr));
  };
  for (uint32_t index = 0; index < header.e_shnum; ++index) {
    const auto symbols = section(index);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    if (symbols.sh_entsize != sizeof(Elf64_Sym)) file.Fail("has dynamic symbols of an unknown size");
    // For a dynamic symbol table, sh_link is the section index of its string table.
    const auto names = section(symbols.sh_link);
    std::vector<DynamicSymbol> result;
    const uint64_t count = symbols.sh_size / sizeof(Elf64_Sym);
    // With 24-byte entries, an sh_size of 72 gives a count of 3, and entries 1 and 2 are read.
    for (uint64_t entry = 1; entry < count; ++entry) {  // entry 0 is the null symbol
      const auto symbol = file.Read<Elf64_Sym>(symbols.sh_offset + entry * sizeof(Elf64_Sym));
      result.push_back(DynamicSymbol{file.Name(names.sh_offset, names.sh_size, symbol.st_name),
                                     symbol.st_shndx != SHN_UNDEF, static_cast<uint8_t>(ELF64_ST_BIND(symbol.st_info)),
                                     static_cast<uint8_t>(ELF64_ST_TYPE(symbol.st_info)),
                                     static_cast<uint8_t>(ELF64_ST_VISIBILITY(symbol.st_other))});
    }
    return result;
  }
  // Also reached when the file has no section headers at all, as the loop then never runs.
  file.Fail("has no dynamic symbol table");
}

std::vector<DynamicSymbol> ExportedSymbols(const std::vector<DynamicSymbol>& a_symbols) {
  static constexpr std::string_view kLinkerMarkers[] = {"_init", "_fini", "_edata", "_end", "__bss_start"};
  std::vector<DynamicSymbol> exported;
  for (const auto& symbol : a_symbols) {
    // Local symbols drop out here, hidden and internal ones in the next test.
    const bool bindable =
        symbol.binding == STB_GLOBAL || symbol.binding == STB_WEAK || symbol.binding == STB_GNU_UNIQUE;
    const bool visible = symbol.visibility == STV_DEFAULT || symbol.visibility == STV_PROTECTED;
    if (!symbol.defined || !bindable || !visible || symbol.type == STT_SECTION || symbol.type == STT_FILE) continue;
    // Names the linker itself defines are dropped by exact match; the rest keep their table order.
    if (std::find(std::begin(kLinkerMarkers), std::end(kLinkerMarkers), symbol.name) != std::end(kLinkerMarkers)) {
      continue;
    }
    exported.push_back(symbol);
  }
  return exported;
}

}  // namespace xrsm::hosttest
