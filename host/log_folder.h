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
// file's lock, so lines never mix. Reopen() starts new files after they
// were moved away (log rotation). A line that cannot be written is counted,
// never thrown.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string_view>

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
  explicit LogFolder(std::filesystem::path a_folder);
  ~LogFolder();
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;

  void Write(LogKind a_kind, const JsonObject& a_record) noexcept;
  // Closes and opens every file again; a file that cannot be opened keeps
  // its old descriptor.
  void Reopen() noexcept;

  const std::filesystem::path& folder() const noexcept { return m_folder; }
  std::filesystem::path PathOf(LogKind a_kind) const;
  size_t FailedWrites() const noexcept { return m_failed.load(); }

 private:
  struct File {
    std::mutex mutex;
    int fd = -1;
  };
  static const char* NameOf(LogKind a_kind);
  int Open(LogKind a_kind) const;

  std::filesystem::path m_folder;
  std::array<File, kLogKinds> m_files;
  std::atomic<size_t> m_failed{0};
};

}  // namespace xrsm::services
