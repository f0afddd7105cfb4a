// The SHA-1 list downloads are checked against: one digest a line as 40
// hexadecimal digits, optionally followed by a label that names it in the
// download log ("# comments" allowed). Loaded once, read-only after.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

namespace xrsm::services {

class Sha1List {
 public:
  using Digest = std::array<uint8_t, 20>;

  // Throws PolicyError naming the file and the line.
  static std::shared_ptr<const Sha1List> Load(const std::filesystem::path& a_path, const std::string& a_shownName);

  // The label of a listed digest, or null.
  const std::string* Find(const uint8_t* a_digest) const;
  size_t size() const noexcept { return m_digests.size(); }

 private:
  struct Hash {
    size_t operator()(const Digest& a_digest) const noexcept {
      size_t value = 0;
      for (size_t i = 0; i < sizeof(size_t); ++i) value = (value << 8) | a_digest[i];
      return value;
    }
  };
  std::unordered_map<Digest, std::string, Hash> m_digests;
};

}  // namespace xrsm::services
