// The copy of one message body that the module gets to see: bytes in memory
// up to a limit, then the whole body in a file of the scratch folder, with
// the SHA-1 of every byte appended. The file is this object's: it is
// removed when the store goes (the module may have removed it already, when
// it loaded a file body into memory).
//
// One thread at a time; move-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "hostkit/message.h"

namespace xrsm::ecap {

class BodyStore {
 public:
  BodyStore(std::filesystem::path a_scratchFolder, uint64_t a_memoryLimit);
  ~BodyStore();
  BodyStore(const BodyStore&) = delete;
  BodyStore& operator=(const BodyStore&) = delete;

  // False when the bytes could not be kept (the file could not be made or
  // written); the store is then unusable and says why in problem().
  bool Append(std::string_view a_bytes);

  uint64_t size() const noexcept { return m_size; }
  bool inFile() const noexcept { return m_fd >= 0 || !m_path.empty(); }
  const std::string& path() const noexcept { return m_path; }
  const std::string& memory() const noexcept { return m_memory; }
  const std::string& problem() const noexcept { return m_problem; }

  // The SHA-1 of every byte appended so far; the digest is finished on the
  // first call and appending afterwards fails.
  std::array<uint8_t, 20> Digest();

  // The body piece that shows the stored bytes: a memory body of them, or a
  // file body naming the file (flushed and closed first).
  hostkit::PieceContent Piece();

 private:
  bool Spill();
  bool WriteAll(std::string_view a_bytes);
  void CloseFile() noexcept;

  std::filesystem::path m_scratch;
  uint64_t m_memoryLimit;
  uint64_t m_size = 0;
  std::string m_memory;
  std::string m_path;
  int m_fd = -1;
  std::string m_problem;
  struct Sha1;
  std::unique_ptr<Sha1> m_sha1;
  bool m_digestDone = false;
  std::array<uint8_t, 20> m_digest{};
};

}  // namespace xrsm::ecap
