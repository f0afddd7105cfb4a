/*
 * Keeps a copy of a body that grows by Append, first in a string and, past the memory limit, in a
 * temporary file. Spill makes the change once, moving the earlier bytes to the file, and later
 * appends go straight there. A running SHA-1 can be updated alongside and is finished by Digest.
 * The first failure is recorded in m_problem, which makes every later Append fail, while m_kept
 * still counts the bytes really held.
 */
#include "body_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace xrsm::ecap {

struct BodyStore::Sha1 {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Sha1() { EVP_MD_CTX_free(context); }
};

BodyStore::BodyStore(std::filesystem::path a_scratchFolder, uint64_t a_memoryLimit, bool a_withDigest)
    : m_scratch(std::move(a_scratchFolder)), m_memoryLimit(a_memoryLimit) {
  if (!a_withDigest) return;
  m_sha1 = std::make_unique<Sha1>();
  if (m_sha1->context == nullptr || EVP_DigestInit_ex(m_sha1->context, EVP_sha1(), nullptr) != 1) {
    m_problem = "SHA-1 cannot be started";
  }
}

BodyStore::~BodyStore() {
  CloseFile();
  if (!m_path.empty()) ::unlink(m_path.c_str());
}

void BodyStore::CloseFile() noexcept {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

bool BodyStore::WriteAll(std::string_view a_bytes) {
  while (!a_bytes.empty()) {
    const ssize_t written = ::write(m_fd, a_bytes.data(), a_bytes.size());
    // A signal interrupted the write before any byte went out, so the same bytes are tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      m_problem = "writing " + m_path + ": " + std::strerror(errno);
      return false;
    }
    a_bytes.remove_prefix(static_cast<size_t>(written));
    // A write may take only part of the bytes, so the count follows each one and stays right if
    // the next fails.
    m_kept += static_cast<uint64_t>(written);
  }
  return true;
}

bool BodyStore::Spill() {
  std::string pattern = (m_scratch / "body-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  m_fd = ::mkostemp(name.data(), O_CLOEXEC);  // read and write
  if (m_fd < 0) {
    m_problem = "creating a body file in " + m_scratch.string() + ": " + std::strerror(errno);
    return false;
  }
  m_path = name.data();
  // WriteAll counts what reaches the file, so the bytes from memory are counted anew from zero.
  m_kept = 0;
  if (!WriteAll(m_memory)) {
    // The bytes in memory stay what the store holds.
    CloseFile();
    ::unlink(m_path.c_str());
    m_path.clear();
    m_kept = m_memory.size();
    return false;
  }
  std::string().swap(m_memory);
  return true;
}

bool BodyStore::Append(std::string_view a_bytes) {
  if (!m_problem.empty()) return false;
  if (m_digestDone) {
    m_problem = "bytes appended after the digest was taken";
    return false;
  }
  if (a_bytes.size() > UINT64_MAX - m_size) {
    m_problem = "body size overflows";
    return false;
  }
  if (m_sha1 && EVP_DigestUpdate(m_sha1->context, a_bytes.data(), a_bytes.size()) != 1) {
    m_problem = "SHA-1 update failed";
    return false;
  }
  m_size += a_bytes.size();
  // m_size already includes the new bytes. With a limit of 100 and 90 held, adding 10 stays in
  // memory; adding 11 spills the 90, and the 11 are then written below.
  if (m_fd < 0 && m_path.empty()) {
    if (m_size <= m_memoryLimit) {
      m_memory.append(a_bytes);
      m_kept = m_memory.size();
      return true;
    }
    if (!Spill()) return false;
  }
  return WriteAll(a_bytes);
}

std::array<uint8_t, 20> BodyStore::Digest() {
  if (!m_digestDone) {
    unsigned length = 0;
    uint8_t digest[EVP_MAX_MD_SIZE] = {};
    if (m_sha1 && m_problem.empty() && EVP_DigestFinal_ex(m_sha1->context, digest, &length) == 1 && length == 20) {
      std::memcpy(m_digest.data(), digest, 20);
    }
    // Set even when no digest could be made, so later calls return the same array, which is then
    // still all zeros.
    m_digestDone = true;
  }
  return m_digest;
}

hostkit::PieceContent BodyStore::Piece() const {
  if (inFile()) return hostkit::FileBody(m_path);
  return hostkit::MemoryBody(m_memory);
}

}  // namespace xrsm::ecap
