/*
 * Keeps one append-mode file open for each kind of record and writes every record as one JSON
 * line. The constructor opens all the files or throws. After that, Write() and Reopen() use a
 * descriptor under its own file's mutex, so writers of different kinds do not wait for each other.
 */
#include "host/log_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace xrsm::services {

JsonObject LogEntry(std::string_view a_record) {
  JsonObject entry;
  entry.Text("time", UtcNow()).Text("record", a_record);
  return entry;
}

const char* LogFolder::NameOf(LogKind a_kind) {
  switch (a_kind) {
    case LogKind::kTransactions:
      return "transactions.jsonl";
    case LogKind::kUrlFilter:
      return "url-filter.jsonl";
    case LogKind::kDownloads:
      return "downloads.jsonl";
    case LogKind::kErrors:
      return "errors.jsonl";
    case LogKind::kFeedback:
      return "feedback.jsonl";
    case LogKind::kChecks:
      return "checks.jsonl";
  }
  return "other.jsonl";
}

std::filesystem::path LogFolder::PathOf(LogKind a_kind) const { return m_folder / NameOf(a_kind); }

int LogFolder::Open(LogKind a_kind) const {
  // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail
  // when the file name itself is a symbolic link.
  return ::open(PathOf(a_kind).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
}

LogFolder::LogFolder(std::filesystem::path a_folder) : m_folder(std::move(a_folder)) {
  std::error_code error;
  std::filesystem::create_directories(m_folder, error);
  if (error) throw std::runtime_error(m_folder.string() + ": cannot be created: " + error.message());
  for (size_t i = 0; i < kLogKinds; ++i) {
    const auto kind = static_cast<LogKind>(i);
    m_files[i].fd = Open(kind);
    if (m_files[i].fd < 0) {
      const std::string problem = PathOf(kind).string() + ": cannot be opened: " + std::strerror(errno);
      // The destructor does not run when the constructor throws, so the files opened so far are
      // closed here.
      for (File& file : m_files) {
        if (file.fd >= 0) ::close(file.fd);
        file.fd = -1;
      }
      throw std::runtime_error(problem);
    }
  }
}

LogFolder::~LogFolder() {
  for (File& file : m_files) {
    if (file.fd >= 0) ::close(file.fd);
  }
}

void LogFolder::Write(LogKind a_kind, const JsonObject& a_record) noexcept {
  try {
    // Built before the lock is taken, so other writers wait only for the write itself.
    const std::string line = a_record.Line();
    File& file = m_files[static_cast<size_t>(a_kind)];
    std::lock_guard lock(file.mutex);
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t count = ::write(file.fd, rest.data(), rest.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        ++m_failed;
        return;
      }
      // write() may take only part of the line; the rest follows under the same lock.
      rest.remove_prefix(static_cast<size_t>(count));
    }
  } catch (...) {
    ++m_failed;
  }
}

void LogFolder::Reopen() noexcept {
  for (size_t i = 0; i < kLogKinds; ++i) {
    // Opened before the old descriptor is closed, so a failed open leaves the old one in use and
    // writers wait only for the swap.
    const int fd = Open(static_cast<LogKind>(i));
    if (fd < 0) continue;
    std::lock_guard lock(m_files[i].mutex);
    ::close(m_files[i].fd);
    m_files[i].fd = fd;
  }
}

}  // namespace xrsm::services
