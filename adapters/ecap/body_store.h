// The copy of one message body that the module gets to see: bytes in memory
// up to a limit, then the whole body in a file of the scratch folder, with
// the SHA-1 of every byte appended when asked for. The file is this
// object's: it is removed when the store goes (the module may have removed
// it already, when it loaded a file body into memory), and it stays open
// for reading until then, so that a held body is sent from the bytes kept
// whatever became of its name.
//
// One thread at a time.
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
  BodyStore(std::filesystem::path a_scratchFolder, uint64_t a_memoryLimit, bool a_withDigest = true);
  ~BodyStore();
  BodyStore(const BodyStore&) = delete;
  BodyStore& operator=(const BodyStore&) = delete;

  // False when the bytes could not be kept (the file could not be made or
  // written); the store is then unusable and says why in problem().
  bool Append(std::string_view a_bytes);

  uint64_t size() const noexcept { return m_size; }
  // The bytes the store holds intact, from the first: all of them, or,
  // once Append failed, those it kept before (in memory, or at the start
  // of its file).
  uint64_t kept() const noexcept { return m_kept; }
  bool inFile() const noexcept { return m_fd >= 0 || !m_path.empty(); }
  const std::string& path() const noexcept { return m_path; }
  const std::string& memory() const noexcept { return m_memory; }
  const std::string& problem() const noexcept { return m_problem; }

  // The SHA-1 of every byte appended so far (zero when the store was made
  // without it); the digest is finished on the first call and appending
  // afterwards fails.
  std::array<uint8_t, 20> Digest();

  // The body piece that shows the stored bytes: a memory body of them, or a
  // file body naming the file.
  hostkit::PieceContent Piece() const;
  // The open file, when the body is in one (-1 otherwise); the store keeps it.
  int descriptor() const noexcept { return m_fd; }
  // The bytes in memory, handed over (the store is empty of them after).
  std::string TakeMemory() noexcept { return std::move(m_memory); }

 private:
  bool Spill();
  bool WriteAll(std::string_view a_bytes);
  void CloseFile() noexcept;

  std::filesystem::path m_scratch;
  uint64_t m_memoryLimit;
  uint64_t m_size = 0;
  uint64_t m_kept = 0;  // in memory, or written to the file
  std::string m_memory;
  std::string m_path;
  int m_fd = -1;
  std::string m_problem;
  struct Sha1;
  std::unique_ptr<Sha1> m_sha1;  // null without a digest
  bool m_digestDone = false;
  std::array<uint8_t, 20> m_digest{};
};

}  // namespace xrsm::ecap
