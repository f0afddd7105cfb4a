// Owner of one POSIX file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace Vantle {

// Holds at most one descriptor; a negative value means none, and a moved-from owner is left at -1
// so the number is closed once.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int a_fd) noexcept : m_fd(a_fd) {}
  UniqueFd(UniqueFd&& a_other) noexcept : m_fd(std::exchange(a_other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& a_other) noexcept {
    if (this != &a_other) Reset(std::exchange(a_other.m_fd, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const noexcept { return m_fd; }
  bool IsValid() const noexcept { return m_fd >= 0; }
  // Gives the descriptor up without closing it.
  int Release() noexcept { return std::exchange(m_fd, -1); }
  // Closes the old descriptor before storing a_fd, so a_fd must not be the one already held.
  void Reset(int a_fd = -1) noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = a_fd;
  }

 private:
  int m_fd = -1;
};

}  // namespace Vantle
