/*
 * Keeps a bounded queue of URLs and writes it out in full after each recorded one. Configure finds
 * the folder and passes it to ConfigureInFolder, which resets path, capacity and queue together
 * under the lock; Record then trims, appends and calls WriteFile. An empty m_filePath is what
 * marks the history as off, and m_recording mirrors it for callers that do not take the lock.
 */
#include "urlfilter/url_history.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "support/module_info.h"
#include "support/single_lock.h"
#include "support/trace.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("urlfilter/url_history")

namespace Vantle {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

struct FileCloser {
  void operator()(std::FILE* a_file) const noexcept { std::fclose(a_file); }
};

}  // namespace

CUrlHistoryManager::~CUrlHistoryManager() = default;

int32_t CUrlHistoryManager::Configure(const char* a_fileName, int32_t a_maxEntries) {
  const bool named = a_fileName != nullptr && a_fileName[0] != '\0';
  return ConfigureInFolder(named ? GetModuleFolder() : std::string(), a_fileName, a_maxEntries);
}

int32_t CUrlHistoryManager::ConfigureInFolder(const std::string& a_folder, const char* a_fileName,
                                              int32_t a_maxEntries) {
  const bool named = a_fileName != nullptr && a_fileName[0] != '\0';
  if (named && a_folder.empty()) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1, a_fileName);
    return XRSM_E_FAILED;
  }
  XrpxSingleLock lock(&m_lock);
  // Without a name the history is off: a name configured before is not
  // kept writing URLs the host no longer asks for.
  m_filePath = named ? a_folder + a_fileName : std::string();
  // A negative setting turns into a huge capacity: -1 becomes 4294967295, so in practice nothing
  // is dropped.
  m_maxEntries = static_cast<uint32_t>(a_maxEntries);
  m_entries.clear();
  // Relaxed order is enough because the flag is only a hint: Record checks m_filePath again under
  // the lock.
  m_recording.store(!m_filePath.empty(), std::memory_order_relaxed);
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 2, m_filePath, m_maxEntries);
  if (!m_filePath.empty() && WriteFile() != XRSM_OK) XRSM_TRACE(Trace::kManager, Trace::kWarning, 3, m_filePath);
  return XRSM_OK;
}

int32_t CUrlHistoryManager::Record(std::string_view a_url) {
  XrpxSingleLock lock(&m_lock);
  if (m_filePath.empty()) return XRSM_OK;
  const std::string_view url = a_url.substr(0, a_url.find('?'));
  // Capacity 0 needs its own test, since the loop would stop at an empty queue and the append
  // would still add an entry. With capacity 3 and three entries, one is dropped before the new one
  // goes in.
  if (m_maxEntries != 0) {
    while (!m_entries.empty() && m_entries.size() >= m_maxEntries) m_entries.pop_front();
    std::string entry;
    entry.reserve(url.size() + kLineEnd.size());
    entry.append(url).append(kLineEnd);
    m_entries.push_back(std::move(entry));
  }
  return WriteFile();
}

std::string CUrlHistoryManager::GetFilePath() const {
  XrpxSingleLock lock(&m_lock);
  return m_filePath;
}

int32_t CUrlHistoryManager::WriteFile() const {
  // Opening truncates the file, and binary mode keeps the CR LF of the entries from being
  // translated.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(m_filePath.c_str(), "wb"));
  if (file == nullptr) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 4, m_filePath, static_cast<int32_t>(errno));
    return XRSM_E_FILE;
  }
  for (const std::string& entry : m_entries) {
    if (std::fwrite(entry.data(), 1, entry.size(), file.get()) != entry.size()) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 5, m_filePath, static_cast<int32_t>(errno));
      return XRSM_E_FILE;
    }
  }
  // Buffered bytes reach the file only now: a full disk shows here.
  if (std::fclose(file.release()) != 0) {
    // The stream is gone even when fclose fails, and release() has already taken it from the
    // holder, so it is not closed twice.
    XRSM_TRACE(Trace::kManager, Trace::kError, 6, m_filePath, static_cast<int32_t>(errno));
    return XRSM_E_FILE;
  }
  return XRSM_OK;
}

}  // namespace Vantle
