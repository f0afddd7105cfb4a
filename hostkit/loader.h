// Loading the module as a proxy does: dlopen the library, resolve the five
// exports, and unload it when the owner goes away.
#pragma once

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "xrsm/exports.h"

namespace xrsm::hostkit {

// The five exports of a loaded module.
struct ModuleExports {
  XrsmInitFn XrsmInit = nullptr;
  XrsmExitFn XrsmExit = nullptr;
  XrsmCreateContextFn XrsmCreateContext = nullptr;
  XrsmFreeContextFn XrsmFreeContext = nullptr;
  XrsmScanFn XrsmScan = nullptr;
};

// The export names, in the order of ModuleExports.
inline constexpr std::array<std::string_view, 5> kExportNames = {"XrsmInit", "XrsmExit", "XrsmCreateContext",
                                                                 "XrsmFreeContext", "XrsmScan"};

class ModuleLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One loaded module. Opened with RTLD_NOW | RTLD_LOCAL so that an
// unresolved import fails here rather than in the middle of a scan, and
// so that the module's symbols never bind to the host's. Move-only;
// dlclose runs once, in the destructor.
class ModuleLibrary {
 public:
  // Throws ModuleLoadError naming the path and what failed: the library
  // cannot be loaded, or an export is missing.
  explicit ModuleLibrary(std::string a_path);
  ~ModuleLibrary();

  ModuleLibrary(ModuleLibrary&& a_other) noexcept;
  ModuleLibrary& operator=(ModuleLibrary&& a_other) noexcept;
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  // Null and an explanation in *a_error instead of an exception.
  static std::unique_ptr<ModuleLibrary> TryLoad(std::string a_path, std::string* a_error);

  const ModuleExports& exports() const noexcept { return m_exports; }
  // The path as given to the constructor.
  const std::string& path() const noexcept { return m_path; }
  // The file the dynamic linker actually loaded (absolute).
  std::string LoadedPath() const;
  // The address of a symbol of the library, or null when it has none.
  void* FindSymbol(const char* a_name) const noexcept;
  void* native_handle() const noexcept { return m_handle; }

 private:
  void Close() noexcept;

  std::string m_path;
  void* m_handle = nullptr;
  ModuleExports m_exports;
};

}  // namespace xrsm::hostkit
