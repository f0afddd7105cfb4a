// CDeferredRating: a URL rating the host answered "pending", finished on a
// worker thread of its own while the transaction goes on.
//
// A scan context owns one. Start gives the worker copies of everything it
// needs (the host table, the kind, the URL-filter handle, the rating
// request); the worker touches nothing but this object's request copy,
// answer copy, status and notice buffer, never the context or a
// transaction record. The scan thread reads the outcome only after Collect
// has joined the worker. The destructor waits for a running worker, so an
// answer is never written into a freed object.
//
// Start, Collect and the readers run on the context's scan thread (one
// event at a time); HasFinished may be asked at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "support/host.h"
#include "xrsm/abi.h"
#include "xrsm/url_filter.h"

namespace Vantle {

class CDeferredRating {
 public:
  CDeferredRating() noexcept;
  // Waits for a running worker without limit.
  virtual ~CDeferredRating();

  CDeferredRating(const CDeferredRating&) = delete;
  CDeferredRating& operator=(const CDeferredRating&) = delete;

  // Starts the worker on a copy of a_request. A worker left from before is
  // waited for first and its outcome dropped. False when no thread could be
  // started (nothing is then pending).
  bool Start(const Host& a_host, int32_t a_kind, XrsmHandle a_urlFilterHandle, const UrlRatingRequest& a_request);
  // A worker was started and has not been collected.
  bool IsPending() const noexcept { return m_worker.joinable(); }
  // The pending worker has ended (its outcome can be collected at once).
  bool HasFinished() const noexcept { return m_finished.load(std::memory_order_acquire); }
  // Waits without limit for the pending worker and joins it; afterwards
  // nothing is pending. No effect when nothing is.
  void Collect() noexcept;

  // The outcome of the last collected worker: 0 with its answer, or -1
  // when its rating failed (the answer is then not to be used).
  int32_t GetStatus() const noexcept { return m_status; }
  const UrlRating& GetAnswer() const noexcept { return m_answer; }

 private:
  // The worker: asks once more with a rating that must be answered, keeps
  // the answer and its notice text. Returns 0.
  int32_t RunDeferredRating() noexcept;

  std::thread m_worker;
  std::atomic<bool> m_finished{false};
  // Copies the worker reads.
  Host m_host;
  int32_t m_kind = 0;
  XrsmHandle m_handle = 0;
  UrlRatingRequest m_request;
  // What the worker writes.
  UrlRating m_answer;
  int32_t m_status = 0;
  // The answer's notice text lives here: its noticeText points at it.
  char m_noticeText[XRSM_NOTICE_TEXT_COPY_SIZE];
};

}  // namespace Vantle
