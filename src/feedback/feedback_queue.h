// FeedbackQueue: the process-wide queue that turns repeats of a feedback
// record into one summary per flush interval.
//
// A record first seen is stored and sent at once by its caller; repeats of
// it (same URL, same client program) only count up its entry. A flush
// thread wakes once per interval and sends, for each entry that repeated,
// one summary carrying the repeat count, then empties the queue. A full
// queue evicts its oldest entry, sending its summary first.
//
// Threads: Queue runs on scan threads, the flush on the queue's own
// thread; both hold m_lock, so sends from the queue happen one at a time
// and never overlap an insertion. Start and Stop run on the host thread
// of XrsmInit and XrsmExit. The queue owns its entries and their records.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "feedback/feedback_record.h"
#include "support/critical_section.h"
#include "support/host.h"

namespace Vantle {

class FeedbackQueue {
 public:
  enum class QueueResult {
    kMerged,      // counted as a repeat of a stored entry: the caller does not send it
    kStored,      // stored as a new entry: the caller sends it now
    kNotRunning,  // nothing queued: the caller sends it now
  };

  // a_secondLength is how long one second of the host's interval lasts;
  // tests shorten it, the module keeps a real second.
  explicit FeedbackQueue(std::chrono::milliseconds a_secondLength = std::chrono::seconds(1)) noexcept;
  // Stops the flush thread (flushing once more) if it runs.
  ~FeedbackQueue();
  FeedbackQueue(const FeedbackQueue&) = delete;
  FeedbackQueue& operator=(const FeedbackQueue&) = delete;

  // Keeps the host, reads its feedback settings and starts the flush
  // thread unless one runs. A capacity or an interval of 0 means no
  // queueing: no thread, and every record goes out at once.
  void Start(const Host& a_host);
  // Stops queueing, wakes the flush thread, waits for its last flush and
  // ends it. Nothing happens when no thread runs.
  void Stop();
  bool IsRunning() const;

  // Queues a record of type kUrlFilterFeedbackType whose HitCount is set.
  // The queue takes the record in every case: it keeps it as a new entry
  // or drops it.
  QueueResult Queue(std::unique_ptr<UrlFilterFeedback> a_record, std::string_view a_recordName);

  // --- inspection ---------------------------------------------------------
  size_t Size() const;
  uint32_t Capacity() const;
  uint32_t IntervalSeconds() const;
  uint64_t FlushCount() const;
  // Waits until at least a_count flushes have ended; false on time-out.
  bool WaitForFlushes(uint64_t a_count, std::chrono::milliseconds a_timeout) const;

 private:
  struct Entry {
    int32_t type = kUrlFilterFeedbackType;
    uint32_t repeats = 0;
    std::unique_ptr<UrlFilterFeedback> record;
    std::string name;
  };

  void RunFlushThread() noexcept;
  void Flush() noexcept;
  // Under m_lock.
  void SendSummary(Entry& a_entry) noexcept;

  const std::chrono::milliseconds m_secondLength;

  mutable CXrCriticalSection m_lock;  // guards everything below down to m_thread
  Host m_host;
  bool m_running = false;
  std::deque<Entry> m_entries;  // oldest first
  uint32_t m_maxEntries = 0;
  uint32_t m_intervalSeconds = 0;
  std::thread m_thread;

  // The stop event (manual reset) and the flush count the tests wait on.
  mutable std::mutex m_eventMutex;
  mutable std::condition_variable m_event;
  bool m_stopSignalled = false;
  uint64_t m_flushCount = 0;
};

// The queue of the module, started by XrsmInit and stopped by XrsmExit.
FeedbackQueue& ProcessFeedbackQueue() noexcept;
void StartFeedbackQueue(const HostInterface* a_host);
void StopFeedbackQueue();

}  // namespace Vantle
