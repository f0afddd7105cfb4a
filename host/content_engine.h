// The content engine behind the content check (component 512) and the
// scanning of stored download files: libclamav with the signature
// databases the policy names, loaded and compiled once per policy and
// shared by every context. libclamav scans with one compiled engine from
// many threads at once; the engine is freed when the last policy holding
// it goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct cl_engine;

namespace xrsm::services {

struct ScanVerdict {
  enum class Kind { kClean, kInfected, kError };
  Kind kind = Kind::kClean;
  std::string detail;  // the signature found, or what went wrong
};

class ContentEngine {
 public:
  struct Database {
    std::filesystem::path path;  // a folder of database files, or one file
    std::string shownName;
  };
  // Loads and compiles; throws PolicyError naming the database and what
  // libclamav said. a_temporaryFolder receives the engine's scratch files.
  static std::shared_ptr<const ContentEngine> Load(const std::vector<Database>& a_databases,
                                                   const std::filesystem::path& a_temporaryFolder);
  ~ContentEngine();
  ContentEngine(const ContentEngine&) = delete;
  ContentEngine& operator=(const ContentEngine&) = delete;

  ScanVerdict ScanBytes(std::string_view a_bytes) const;
  ScanVerdict ScanFile(const std::filesystem::path& a_path) const;
  unsigned signatures() const noexcept { return m_signatures; }

 private:
  ContentEngine() = default;
  cl_engine* m_engine = nullptr;
  unsigned m_signatures = 0;
};

}  // namespace xrsm::services
