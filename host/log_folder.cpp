#include "host/log_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
  return ::open(PathOf(a_kind).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
}

LogFolder::LogFolder(std::filesystem::path a_folder, std::chrono::milliseconds a_flushDelay)
    : m_folder(std::move(a_folder)), m_flushDelay(a_flushDelay) {
  std::error_code error;
  std::filesystem::create_directories(m_folder, error);
  if (error) throw std::runtime_error(m_folder.string() + ": cannot be created: " + error.message());
  for (size_t i = 0; i < kLogKinds; ++i) {
    const auto kind = static_cast<LogKind>(i);
    m_files[i].fd = Open(kind);
    if (m_files[i].fd < 0) {
      const std::string problem = PathOf(kind).string() + ": cannot be opened: " + std::strerror(errno);
      for (File& file : m_files) {
        if (file.fd >= 0) ::close(file.fd);
        file.fd = -1;
      }
      throw std::runtime_error(problem);
    }
  }
  if (m_flushDelay.count() > 0) {
    try {
      m_writer = std::thread([this] { RunWriter(); });
    } catch (...) {
      for (File& file : m_files) ::close(file.fd);
      throw;
    }
  }
}

LogFolder::~LogFolder() {
  if (m_writer.joinable()) {
    {
      std::lock_guard lock(m_writerMutex);
      m_stopping = true;
    }
    m_writerWake.notify_all();
    m_writer.join();
  }
  Flush();
  for (File& file : m_files) {
    if (file.fd >= 0) ::close(file.fd);
  }
}

void LogFolder::RunWriter() {
  std::unique_lock lock(m_writerMutex);
  while (!m_stopping) {
    m_writerWake.wait_for(lock, m_flushDelay, [this] { return m_stopping; });
    lock.unlock();
    Flush();
    lock.lock();
  }
}

bool LogFolder::Append(int a_fd, std::string_view a_bytes) noexcept {
  while (!a_bytes.empty()) {
    const ssize_t count = ::write(a_fd, a_bytes.data(), a_bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // Every line not written is one lost.
      m_failed += static_cast<size_t>(std::count(a_bytes.begin(), a_bytes.end(), '\n'));
      return false;
    }
    a_bytes.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

void LogFolder::FlushFile(File& a_file) noexcept {
  std::string batch;
  int fd = -1;
  {
    std::lock_guard lock(a_file.mutex);
    batch.swap(a_file.waiting);
    fd = a_file.fd;
  }
  if (!batch.empty()) Append(fd, batch);
}

void LogFolder::Flush() noexcept {
  for (File& file : m_files) {
    std::lock_guard writing(file.writing);
    FlushFile(file);
  }
}

void LogFolder::Write(LogKind a_kind, const JsonObject& a_record) noexcept {
  try {
    const std::string line = a_record.Line();
    File& file = m_files[static_cast<size_t>(a_kind)];
    if (m_flushDelay.count() == 0) {
      std::lock_guard writing(file.writing);
      std::lock_guard lock(file.mutex);
      Append(file.fd, line);
      return;
    }
    bool full = false;
    {
      std::lock_guard lock(file.mutex);
      file.waiting.append(line);
      full = file.waiting.size() > kMaxWaitingBytes;
    }
    if (full) {
      std::lock_guard writing(file.writing);
      FlushFile(file);
    }
  } catch (...) {
    ++m_failed;
  }
}

void LogFolder::Reopen() noexcept {
  for (size_t i = 0; i < kLogKinds; ++i) {
    const int fd = Open(static_cast<LogKind>(i));
    if (fd < 0) continue;
    // The lines written so far go to the file they were written for.
    std::lock_guard writing(m_files[i].writing);
    FlushFile(m_files[i]);
    std::lock_guard lock(m_files[i].mutex);
    ::close(m_files[i].fd);
    m_files[i].fd = fd;
  }
}

}  // namespace xrsm::services
