// The URL history: the most recent request URLs, kept in memory and
// mirrored one per line into a text file in the module's own folder.
//
// Owned by the scan manager, one per process; configured at start-up and
// fed by the request flow from any host thread. The critical section
// guards the queue and the file: each change appends to the queue and
// rewrites the whole file under it, so concurrent requests write the file
// one after the other and it always holds exactly the entries in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "support/critical_section.h"

namespace Vantle {

class CUrlHistoryManager {
 public:
  CUrlHistoryManager() = default;
  CUrlHistoryManager(const CUrlHistoryManager&) = delete;
  CUrlHistoryManager& operator=(const CUrlHistoryManager&) = delete;
  virtual ~CUrlHistoryManager();

  // Takes the file name (relative to the module's folder) and the capacity
  // (0 records nothing), empties the queue and truncates the file. An empty
  // or null name turns the history off. 0, or -1 when a name is given and
  // the module folder is unknown (nothing is changed then). A failed
  // truncation is only traced.
  int32_t Configure(const char* a_fileName, int32_t a_maxEntries);
  // The same with the folder given (ending in "/"), for tests.
  int32_t ConfigureInFolder(const std::string& a_folder, const char* a_fileName, int32_t a_maxEntries);

  // Appends the URL, cut before its first "?", dropping the oldest entry
  // when the queue is full, then rewrites the file. 0 (also when the
  // history is off), or -8 when the file cannot be written: the entry stays
  // in memory and the next write that works brings the file up to date.
  int32_t Record(std::string_view a_url);

  // The file the history writes; empty while it is off.
  std::string GetFilePath() const;
  // Whether a file is configured, without the lock: a request need not
  // look at its URL while the history is off.
  bool IsRecording() const noexcept { return m_recording.load(std::memory_order_relaxed); }

 private:
  // Rewrites the file with every entry, oldest first. Under m_lock.
  int32_t WriteFile() const;

  // The capacity as the host's unsigned setting gives it.
  uint32_t m_maxEntries = 0;
  std::string m_filePath;
  std::deque<std::string> m_entries;  // each a URL followed by CR LF, oldest first
  mutable CXrCriticalSection m_lock;
  std::atomic<bool> m_recording{false};  // !m_filePath.empty(), written under m_lock
};

}  // namespace Vantle
