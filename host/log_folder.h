// The log folder: one JSON Lines file per kind of record, each line one
// complete JSON object that starts with its time and the kind of record.
//
//   transactions.jsonl  transaction reports of the monitor hooks
//   url-filter.jsonl    URL-filter log records, log lines and notices
//   downloads.jsonl     download file reports, download reports of the URL
//                       filter, and scans of stored download files
//   errors.jsonl        errors the module reports, faults in its calls to
//                       the host, and policy reloads that failed
//   feedback.jsonl      feedback records, decoded
//   checks.jsonl        destination, posted-content, content-check and
//                       header-rewriting records and log lines
//
// Any thread may write; a line goes out in one append-mode write under the
// file's lock, so lines never mix. With a flush delay, lines wait in memory
// instead, in the order written, and a writer thread of the folder appends
// each file's waiting lines in one write at least once per delay (a writer
// whose file holds more than kMaxWaitingBytes writes them at once); so a
// proxy's thread makes no write of its own for most lines, and a line
// reaches its file within the delay. Flush(), Reopen() and the destructor
// write every waiting line first. Reopen() starts new files after they
// were moved away (log rotation). A line that cannot be written is counted,
// never thrown.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "host/json_line.h"

namespace xrsm::services {

enum class LogKind { kTransactions, kUrlFilter, kDownloads, kErrors, kFeedback, kChecks };
inline constexpr size_t kLogKinds = 6;

// A record's first fields: the time and what it is.
JsonObject LogEntry(std::string_view a_record);

class LogFolder {
 public:
  // Creates the folder when missing and opens every file; throws
  // std::runtime_error naming the file that cannot be opened.
  // A zero delay writes every line at once.
  explicit LogFolder(std::filesystem::path a_folder,
                     std::chrono::milliseconds a_flushDelay = std::chrono::milliseconds(0));
  ~LogFolder();
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;

  void Write(LogKind a_kind, const JsonObject& a_record) noexcept;
  // Closes and opens every file again; a file that cannot be opened keeps
  // its old descriptor.
  void Reopen() noexcept;
  // Writes every line that waits.
  void Flush() noexcept;

  const std::filesystem::path& folder() const noexcept { return m_folder; }
  std::filesystem::path PathOf(LogKind a_kind) const;
  size_t FailedWrites() const noexcept { return m_failed.load(); }

  // Past this many waiting bytes a file's writer writes them itself.
  static constexpr size_t kMaxWaitingBytes = 1 << 20;

 private:
  struct File {
    // Taken by whoever writes to fd, before mutex; so that batches go out
    // in the order they were taken.
    std::mutex writing;
    std::mutex mutex;  // fd and waiting
    int fd = -1;
    std::string waiting;
  };
  static const char* NameOf(LogKind a_kind);
  int Open(LogKind a_kind) const;
  // Appends a_bytes (whole lines) to the file; false, counted, on failure.
  bool Append(int a_fd, std::string_view a_bytes) noexcept;
  // Writes what waits in a_file; the caller holds a_file.writing.
  void FlushFile(File& a_file) noexcept;
  void RunWriter();

  std::filesystem::path m_folder;
  std::chrono::milliseconds m_flushDelay;
  std::array<File, kLogKinds> m_files;
  std::atomic<size_t> m_failed{0};
  std::mutex m_writerMutex;
  std::condition_variable m_writerWake;
  bool m_stopping = false;
  std::thread m_writer;  // runs only with a flush delay
};

}  // namespace xrsm::services
