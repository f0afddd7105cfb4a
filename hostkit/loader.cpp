/*
 * Loads a module library and resolves its five exports into typed slots, so a fully constructed
 * object holds an open handle and five non-null entry points. A move hands the handle over and
 * leaves the source with null, which Close accepts, so one successful dlopen is paired with one
 * dlclose.
 */
#include "hostkit/loader.h"

#include <dlfcn.h>

#include <utility>

namespace xrsm::hostkit {

namespace {

// dlerror clears its message when read, so a failure can be reported through here only once; a
// second call would give the fallback text.
std::string LastDlError() {
  const char* text = dlerror();
  return text != nullptr ? text : "no reason given";
}

// Resolves one export into its typed slot.
template <class Function>
void Resolve(void* a_handle, const std::string& a_path, std::string_view a_name, Function& a_slot) {
  // Drops any older error, so that the text in the exception belongs to this lookup.
  dlerror();
  void* address = dlsym(a_handle, std::string(a_name).c_str());
  if (address == nullptr) {
    throw ModuleLoadError(a_path + " does not export " + std::string(a_name) + ": " + LastDlError());
  }
  a_slot = reinterpret_cast<Function>(address);
}

}  // namespace

ModuleLibrary::ModuleLibrary(std::string a_path) : m_path(std::move(a_path)) {
  dlerror();
  m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    throw ModuleLoadError("cannot load " + m_path + ": " + LastDlError());
  }
  try {
    Resolve(m_handle, m_path, kExportNames[0], m_exports.XrsmInit);
    Resolve(m_handle, m_path, kExportNames[1], m_exports.XrsmExit);
    Resolve(m_handle, m_path, kExportNames[2], m_exports.XrsmCreateContext);
    Resolve(m_handle, m_path, kExportNames[3], m_exports.XrsmFreeContext);
    Resolve(m_handle, m_path, kExportNames[4], m_exports.XrsmScan);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the handle has to be
    // closed here.
    Close();
    throw;
  }
}

ModuleLibrary::~ModuleLibrary() { Close(); }

ModuleLibrary::ModuleLibrary(ModuleLibrary&& a_other) noexcept
    : m_path(std::move(a_other.m_path)),
      m_handle(std::exchange(a_other.m_handle, nullptr)),
      m_exports(std::exchange(a_other.m_exports, {})) {}

ModuleLibrary& ModuleLibrary::operator=(ModuleLibrary&& a_other) noexcept {
  if (this != &a_other) {
    // The library held so far must go first, or overwriting the handle would leak it.
    Close();
    m_path = std::move(a_other.m_path);
    m_handle = std::exchange(a_other.m_handle, nullptr);
    m_exports = std::exchange(a_other.m_exports, {});
  }
  return *this;
}

std::unique_ptr<ModuleLibrary> ModuleLibrary::TryLoad(std::string a_path, std::string* a_error) {
  try {
    return std::make_unique<ModuleLibrary>(std::move(a_path));
  } catch (const ModuleLoadError& error) {
    if (a_error != nullptr) *a_error = error.what();
    return nullptr;
  }
}

std::string ModuleLibrary::LoadedPath() const {
  if (m_handle == nullptr) return {};
  Dl_info info{};
  // Any address inside the library identifies its file; XrsmInit is non-null whenever a handle is
  // held. The given path is the fallback.
  if (dladdr(reinterpret_cast<void*>(m_exports.XrsmInit), &info) == 0 || info.dli_fname == nullptr) return m_path;
  return info.dli_fname;
}

void* ModuleLibrary::FindSymbol(const char* a_name) const noexcept {
  return m_handle != nullptr ? dlsym(m_handle, a_name) : nullptr;
}

void ModuleLibrary::Close() noexcept {
  if (m_handle != nullptr) {
    dlclose(m_handle);
    m_handle = nullptr;
  }
  // The slots point into code that may now be unmapped, so they are cleared with the handle.
  m_exports = {};
}

}  // namespace xrsm::hostkit
