// What a proxy sees of the module before it calls anything: the exported
// symbols, loading and unloading, and the one export that needs no host.
#include <dlfcn.h>
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "elf_symbols.h"
#include "hostkit/loader.h"
#include "module_test.h"

namespace xrsm::hosttest {
namespace {

using ::testing::UnorderedElementsAreArray;

std::vector<std::string> Names(const std::vector<DynamicSymbol>& a_symbols) {
  std::vector<std::string> names;
  for (const auto& symbol : a_symbols) names.push_back(symbol.name);
  return names;
}

TEST(ModuleSymbols, ExportsExactlyTheFiveFunctions) {
  const auto exported = ExportedSymbols(ReadDynamicSymbols(kModulePath));
  const std::vector<std::string> expected(hostkit::kExportNames.begin(), hostkit::kExportNames.end());
  // Anything else visible (a protobuf, libarchive or libstdc++ symbol)
  // could bind to a host's copy of the same library.
  EXPECT_THAT(Names(exported), UnorderedElementsAreArray(expected));
  for (const auto& symbol : exported) {
    EXPECT_EQ(symbol.type, STT_FUNC) << symbol.name << " is exported, but not as a function";
    EXPECT_EQ(symbol.binding, STB_GLOBAL) << symbol.name;
  }
}

// The check above is only as strict as this filter: any symbol another
// object could bind to, function or not, must count as exported.
TEST(ModuleSymbols, EverySymbolAnotherObjectCanBindToCountsAsExported) {
  struct Row {
    DynamicSymbol symbol;
    bool exported;
  };
  const Row rows[] = {
      {{"XrsmInit", true, STB_GLOBAL, STT_FUNC, STV_DEFAULT}, true},
      {{"g_table", true, STB_GLOBAL, STT_OBJECT, STV_DEFAULT}, true},
      {{"weakHook", true, STB_WEAK, STT_FUNC, STV_DEFAULT}, true},
      {{"inlineStatic", true, STB_GNU_UNIQUE, STT_OBJECT, STV_DEFAULT}, true},
      {{"protectedCall", true, STB_GLOBAL, STT_FUNC, STV_PROTECTED}, true},
      {{"threadState", true, STB_GLOBAL, STT_TLS, STV_DEFAULT}, true},
      {{"resolver", true, STB_GLOBAL, STT_GNU_IFUNC, STV_DEFAULT}, true},
      {{"untyped", true, STB_GLOBAL, STT_NOTYPE, STV_DEFAULT}, true},
      {{"malloc", false, STB_GLOBAL, STT_FUNC, STV_DEFAULT}, false},
      {{"localHelper", true, STB_LOCAL, STT_FUNC, STV_DEFAULT}, false},
      {{"hiddenHelper", true, STB_GLOBAL, STT_FUNC, STV_HIDDEN}, false},
      {{"internalHelper", true, STB_GLOBAL, STT_FUNC, STV_INTERNAL}, false},
      {{"_init", true, STB_GLOBAL, STT_FUNC, STV_DEFAULT}, false},
      {{"__bss_start", true, STB_GLOBAL, STT_NOTYPE, STV_DEFAULT}, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ExportedSymbols({row.symbol}).size(), row.exported ? 1u : 0u) << row.symbol.name;
  }
}

TEST(ModuleSymbols, ReaderSeesImportsAsUndefined) {
  // The module imports from libc; those entries must not count as exports.
  const auto symbols = ReadDynamicSymbols(kModulePath);
  const bool importsSomething =
      std::any_of(symbols.begin(), symbols.end(), [](const DynamicSymbol& a_symbol) { return !a_symbol.defined; });
  EXPECT_TRUE(importsSomething);
}

TEST(ModuleSymbols, ReaderRefusesWhatIsNotElf) {
  EXPECT_THROW(ReadDynamicSymbols(XRSM_SOURCE_DIR "/CMakeLists.txt"), std::runtime_error);
  EXPECT_THROW(ReadDynamicSymbols(XRSM_SOURCE_DIR "/no-such-file"), std::runtime_error);
}

TEST(ModuleLoader, ResolvesEveryExport) {
  hostkit::ModuleLibrary library(kModulePath);
  const auto& exports = library.exports();
  EXPECT_NE(exports.XrsmInit, nullptr);
  EXPECT_NE(exports.XrsmExit, nullptr);
  EXPECT_NE(exports.XrsmCreateContext, nullptr);
  EXPECT_NE(exports.XrsmFreeContext, nullptr);
  EXPECT_NE(exports.XrsmScan, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(exports.XrsmScan), library.FindSymbol("XrsmScan"));
  EXPECT_NE(library.LoadedPath().find("libxrsm.so"), std::string::npos) << library.LoadedPath();
}

TEST(ModuleLoader, NamesTheMissingExport) {
  // libz has none of the exports: the error must say which one is missing.
  std::string error;
  auto library = hostkit::ModuleLibrary::TryLoad("libz.so.1", &error);
  EXPECT_EQ(library, nullptr);
  EXPECT_NE(error.find("does not export XrsmInit"), std::string::npos) << error;
}

TEST(ModuleLoader, NamesTheFileThatCannotBeLoaded) {
  std::string error;
  EXPECT_EQ(hostkit::ModuleLibrary::TryLoad("/nonexistent/libxrsm.so", &error), nullptr);
  EXPECT_NE(error.find("cannot load /nonexistent/libxrsm.so"), std::string::npos) << error;
  EXPECT_THROW(hostkit::ModuleLibrary("/nonexistent/libxrsm.so"), hostkit::ModuleLoadError);
}

TEST(ModuleLoader, MovedLibraryStaysLoadedOnce) {
  hostkit::ModuleLibrary first(kModulePath);
  hostkit::ModuleLibrary second(std::move(first));
  EXPECT_EQ(first.native_handle(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_NE(second.exports().XrsmInit, nullptr);
}

TEST(ModuleLoader, ModuleUnloadsWhenClosed) {
  // The host tests rely on a fresh module per test; a library that stays
  // mapped after its last dlclose would carry state from test to test.
  {
    hostkit::ModuleLibrary library(kModulePath);
    void* loaded = dlopen(kModulePath, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(loaded, nullptr);
    dlclose(loaded);  // drops the reference RTLD_NOLOAD took
  }
  void* stillLoaded = dlopen(kModulePath, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(stillLoaded, nullptr) << "libxrsm.so stays loaded after dlclose";
  if (stillLoaded != nullptr) dlclose(stillLoaded);
}

class ModuleInit : public ModuleTest {};

TEST_F(ModuleInit, NullTableIsRefusedWithoutCallingTheHost) {
  const uint64_t orphansBefore = fakehost::FakeHost::OrphanCallCount();
  EXPECT_EQ(module().XrsmInit(nullptr), XRSM_E_INVALID);
  EXPECT_EQ(fake.TotalCount(), 0u) << "slots called: " << ::testing::PrintToString(fake.SlotSequence());
  EXPECT_EQ(fakehost::FakeHost::OrphanCallCount(), orphansBefore);
}

}  // namespace
}  // namespace xrsm::hosttest
