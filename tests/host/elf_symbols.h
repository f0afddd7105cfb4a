// The dynamic symbol table of an ELF64 shared library, read from the file
// itself so that the export check needs no external tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xrsm::hosttest {

struct DynamicSymbol {
  std::string name;
  bool defined;        // has a section (not an import)
  uint8_t binding;     // STB_*
  uint8_t type;        // STT_*
  uint8_t visibility;  // STV_*
};

// Throws std::runtime_error naming the file and the fault when it is not
// a well-formed little-endian ELF64 file with a .dynsym section.
std::vector<DynamicSymbol> ReadDynamicSymbols(const std::string& a_path);

// Defined symbols that another object can bind to (global, weak or
// unique binding; default or protected visibility), without the markers
// every linker adds (_init, _fini, _edata, _end, __bss_start).
std::vector<DynamicSymbol> ExportedSymbols(const std::vector<DynamicSymbol>& a_symbols);

}  // namespace xrsm::hosttest
