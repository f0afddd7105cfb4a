/*
 * Counts repeats of feedback records and sends a summary for a repeated one, either when the flush
 * thread wakes or when its entry is evicted. Start reads the limits and launches the thread, Queue
 * merges or appends, and Stop refuses new records and joins the thread after its last flush.
 * m_lock covers entries and settings, while m_eventMutex covers the stop signal and flush count,
 * so waiting on the event does not hold up Queue.
 */
#include "feedback/feedback_queue.h"

#include <exception>

#include "support/single_lock.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("feedback/feedback_queue")

namespace Vantle {
namespace {

constexpr size_t kSha1Size = 20;

// Two records are about the same refusal when URL and client program agree.
bool SameSubject(const UrlFilterFeedback& a_left, const UrlFilterFeedback& a_right) noexcept {
  // Process id and block reason are not compared, so two processes of the same program refused the
  // same URL count as one subject.
  return a_left.processimagesize() == a_right.processimagesize() &&
         a_left.processimagesha1().substr(0, kSha1Size) == a_right.processimagesha1().substr(0, kSha1Size) &&
         a_left.processimagefilepath() == a_right.processimagefilepath() && a_left.url() == a_right.url();
}

}  // namespace

FeedbackQueue::FeedbackQueue(std::chrono::milliseconds a_secondLength) noexcept : m_secondLength(a_secondLength) {}

FeedbackQueue::~FeedbackQueue() { Stop(); }

void FeedbackQueue::Start(const Host& a_host) {
  XrpxSingleLock lock(&m_lock);
  m_host = a_host;
  uint32_t maxEntries = 0;
  uint32_t intervalSeconds = 0;
  a_host.GetFeedbackSettings(&maxEntries, &intervalSeconds);
  m_maxEntries = maxEntries;
  m_intervalSeconds = intervalSeconds;
  XRSM_TRACE(Trace::kFeedback, Trace::kInformation, 1, maxEntries, intervalSeconds);
  // With a thread already running, Start only replaces the host and limits; the thread reads the
  // new interval on its next round.
  if (m_thread.joinable()) return;
  // Without room, or without an interval to count repeats in, there is
  // nothing to queue; a zero interval would also make the thread spin.
  if (maxEntries == 0 || intervalSeconds == 0) return;
  {
    std::lock_guard<std::mutex> event(m_eventMutex);
    // Cleared before the thread exists, or a signal left by an earlier Stop would end the new
    // thread after one flush.
    m_stopSignalled = false;
  }
  try {
    m_thread = std::thread(&FeedbackQueue::RunFlushThread, this);
    m_running = true;
  } catch (const std::exception& error) {
    XRSM_TRACE(Trace::kFeedback, Trace::kError, 2, error.what());
  }
}

void FeedbackQueue::Stop() {
  std::thread thread;
  {
    XrpxSingleLock lock(&m_lock);
    m_running = false;
    // Moved out so that the join runs without m_lock, which the last flush needs; joining under it
    // would deadlock.
    thread = std::move(m_thread);
  }
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> event(m_eventMutex);
    m_stopSignalled = true;
  }
  m_event.notify_all();
  try {
    thread.join();
  } catch (const std::exception& error) {
    XRSM_TRACE(Trace::kFeedback, Trace::kError, 3, error.what());
    if (thread.joinable()) thread.detach();
  }
  XRSM_TRACE(Trace::kFeedback, Trace::kInformation, 4);
}

bool FeedbackQueue::IsRunning() const {
  XrpxSingleLock lock(&m_lock);
  return m_running;
}

FeedbackQueue::QueueResult FeedbackQueue::Queue(std::unique_ptr<UrlFilterFeedback> a_record,
                                                std::string_view a_recordName) {
  if (!a_record) return QueueResult::kNotRunning;
  XrpxSingleLock lock(&m_lock);
  if (!m_running) return QueueResult::kNotRunning;
  for (Entry& entry : m_entries) {
    if (entry.type == kUrlFilterFeedbackType && SameSubject(*entry.record, *a_record)) {
      // The count stays at its maximum, since wrapping to 0 would read as no repeats.
      if (entry.repeats < UINT32_MAX) ++entry.repeats;
      return QueueResult::kMerged;
    }
  }
  Entry added{kUrlFilterFeedbackType, 0, std::move(a_record), std::string(a_recordName)};
  // A loop, because a later Start may have lowered the capacity: with 5 entries and a capacity of
  // 3, three leave before the new one is added.
  while (!m_entries.empty() && m_entries.size() >= m_maxEntries) {
    Entry oldest = std::move(m_entries.front());
    m_entries.pop_front();
    SendSummary(oldest);
  }
  m_entries.push_back(std::move(added));
  return QueueResult::kStored;
}

void FeedbackQueue::SendSummary(Entry& a_entry) noexcept {
  // A record without repeats went out when it was first seen.
  if (a_entry.repeats == 0 || a_entry.type != kUrlFilterFeedbackType) return;
  if (!m_host.IsSummarySendOn(kUrlFilterFeedbackType)) return;
  try {
    // The first sighting was sent by the caller and is not in repeats: three sightings give one
    // record with 1 and a summary with 2.
    a_entry.record->set_hitcount(a_entry.repeats);
    std::string bytes;
    if (!SerializeFeedback(*a_entry.record, bytes)) return;
    SubmitFeedbackBytes(m_host, bytes, a_entry.name.c_str());
  } catch (const std::exception& error) {
    XRSM_TRACE(Trace::kFeedback, Trace::kError, 5, error.what());
  }
}

void FeedbackQueue::Flush() noexcept {
  {
    XrpxSingleLock lock(&m_lock);
    XRSM_TRACE(Trace::kFeedback, Trace::kVerbose, 6, static_cast<uint64_t>(m_entries.size()));
    for (Entry& entry : m_entries) SendSummary(entry);
    // Entries go even when no summary was sent, so the next sighting is stored and sent as new.
    m_entries.clear();
  }
  {
    std::lock_guard<std::mutex> event(m_eventMutex);
    ++m_flushCount;
  }
  m_event.notify_all();
}

void FeedbackQueue::RunFlushThread() noexcept {
  try {
    for (;;) {
      std::chrono::milliseconds interval{};
      {
        XrpxSingleLock lock(&m_lock);
        interval = m_secondLength * m_intervalSeconds;
      }
      bool stopped = false;
      {
        std::unique_lock<std::mutex> event(m_eventMutex);
        // The predicate keeps spurious wake-ups waiting and catches a stop signalled before the
        // wait began; a time-out returns false.
        stopped = m_event.wait_for(event, interval, [this] { return m_stopSignalled; });
      }
      // Flushing before the stop test sends the repeats counted since the last interval on
      // shutdown too.
      Flush();
      if (stopped) return;
    }
  } catch (const std::exception& error) {
    // A wait that fails ends the thread without flushing.
    XRSM_TRACE(Trace::kFeedback, Trace::kError, 7, error.what());
  }
}

size_t FeedbackQueue::Size() const {
  XrpxSingleLock lock(&m_lock);
  return m_entries.size();
}

uint32_t FeedbackQueue::Capacity() const {
  XrpxSingleLock lock(&m_lock);
  return m_maxEntries;
}

uint32_t FeedbackQueue::IntervalSeconds() const {
  XrpxSingleLock lock(&m_lock);
  return m_intervalSeconds;
}

uint64_t FeedbackQueue::FlushCount() const {
  std::lock_guard<std::mutex> event(m_eventMutex);
  return m_flushCount;
}

bool FeedbackQueue::WaitForFlushes(uint64_t a_count, std::chrono::milliseconds a_timeout) const {
  std::unique_lock<std::mutex> event(m_eventMutex);
  return m_event.wait_for(event, a_timeout, [&] { return m_flushCount >= a_count; });
}

FeedbackQueue& ProcessFeedbackQueue() noexcept {
  static FeedbackQueue queue;
  return queue;
}

void StartFeedbackQueue(const HostInterface* a_host) { ProcessFeedbackQueue().Start(Host(a_host)); }

void StopFeedbackQueue() { ProcessFeedbackQueue().Stop(); }

}  // namespace Vantle
