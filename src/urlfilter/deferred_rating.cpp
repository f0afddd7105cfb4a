/*
 * Runs one rating exchange with the host on a worker thread and hands its outcome back to the scan
 * thread. Start fills the inputs before it creates the thread, and the running worker alone writes
 * the answer and status, so no lock is needed: thread creation and the join in Collect order the
 * two sides. An atomic flag tells a caller whether Collect would have to wait.
 */
#include "urlfilter/deferred_rating.h"

#include <cstring>
#include <exception>

#include "http/proxy_engine_output.h"
#include "support/trace.h"
#include "urlfilter/rating_exchange.h"
#include "urlfilter/record_text.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("urlfilter/deferred_rating")

namespace Vantle {

CDeferredRating::CDeferredRating() noexcept : m_request{}, m_answer{}, m_noticeText{} {
  m_answer.noticeText = m_noticeText;
}

CDeferredRating::~CDeferredRating() { Collect(); }

bool CDeferredRating::Start(const Host& a_host, int32_t a_kind, XrsmHandle a_urlFilterHandle,
                            const UrlRatingRequest& a_request) {
  // Assigning to a joinable std::thread terminates the process, and a running worker still reads
  // the fields that are overwritten below.
  if (IsPending()) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 1);
    Collect();
  }
  m_host = a_host;
  m_kind = a_kind;
  m_handle = a_urlFilterHandle;
  m_request = a_request;
  m_status = 0;
  m_finished.store(false, std::memory_order_relaxed);
  try {
    m_worker = std::thread([this] { RunDeferredRating(); });
  } catch (const std::exception& error) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 2, error.what());
    return false;
  }
  return true;
}

void CDeferredRating::Collect() noexcept {
  if (!m_worker.joinable()) return;
  try {
    m_worker.join();
  } catch (const std::exception& error) {
    // Joining fails only for a thread that cannot be joined; the worker
    // then never ran, and nothing is left to wait for.
    XRSM_TRACE(Trace::kManager, Trace::kError, 3, error.what());
    m_status = XRSM_E_FAILED;
  }
}

int32_t CDeferredRating::RunDeferredRating() noexcept {
  CProxyEngineOutput output(m_handle, m_host.table());
  const UrlRating* answer = nullptr;
  UrlRating scratch;
  const RatingExchange exchange =
      ExchangeRating(m_host, XRSM_REQUEST_URL_RATING, m_request, output, scratch, answer);
  if (exchange == RatingExchange::kAnswered) {
    // The copy brings the host's noticeText pointer along, so the text is stored and the pointer
    // redirected before Release.
    std::memcpy(&m_answer, answer, sizeof(UrlRating));
    // The host's text goes with its output: keep a copy of our own.
    const char* text = answer->noticeText;
    StoreNarrow(m_noticeText, FieldText(text, XRSM_NOTICE_TEXT_COPY_SIZE - 1));
    m_answer.noticeText = m_noticeText;
    m_status = 0;
  } else {
    m_answer.noticeText = m_noticeText;
    m_status = XRSM_E_FAILED;
  }
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 4, m_status);
  output.Release();
  // Stored last and with release order: a caller that sees true through HasFinished also sees the
  // answer and status written above.
  m_finished.store(true, std::memory_order_release);
  return 0;
}

}  // namespace Vantle
