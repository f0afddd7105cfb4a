/*
 * Serves component calls by handle: Open ties a component to a policy, Call checks the request and
 * passes it to the method for that component, and Close drops the handle and frees what it still
 * holds. The methods that fill a_output share one pattern: check the type, work with the handle's
 * policy, allocate a block in m_outputs under the handle's id, fill it and set a_output last.
 * CheckContent differs, as its verdict is the return value itself. The lock of the handle map is
 * not held while a request is worked on.
 */
#include "host/components.h"

#include <cstring>

#include "host/approved_lists.h"
#include "host/log_folder.h"
#include "host/policy.h"
#include "host/record_log.h"
#include "xrsm/content_check.h"
#include "xrsm/destination.h"
#include "xrsm/header_rewrite.h"
#include "xrsm/posted_content.h"
#include "xrsm/url_filter.h"

namespace xrsm::services {

namespace {

bool Served(int32_t a_component) {
  return a_component == XRSM_COMPONENT_URL_FILTER || a_component == XRSM_COMPONENT_POSTED_CONTENT ||
         a_component == XRSM_COMPONENT_DESTINATION || a_component == XRSM_COMPONENT_CONTENT_CHECK ||
         a_component == XRSM_COMPONENT_HEADER_REWRITE;
}

const char* PieceName(int32_t a_type) {
  switch (a_type) {
    case XRSM_CONTENT_PIECE_REQUEST_BODY:
      return "request body";
    case XRSM_CONTENT_PIECE_RESPONSE_BODY:
      return "response body";
    default:
      return "piece";
  }
}

}  // namespace

// Returns 0 without a policy too, so the methods behind Call can use handle->policy without a null
// test. Ids count up from 0x5e0001, which keeps them apart from that 0.
XrsmHandle Components::Open(int32_t a_kind, int32_t a_component, std::shared_ptr<const Policy> a_policy) {
  if (!Served(a_component) || a_policy == nullptr) return 0;
  auto handle = std::make_shared<Handle>();
  handle->id = m_nextHandle.fetch_add(1);
  handle->kind = a_kind;
  handle->component = a_component;
  handle->policy = std::move(a_policy);
  std::lock_guard lock(m_mutex);
  m_handles.emplace(handle->id, handle);
  return handle->id;
}

// The handle leaves the map first, so later calls with this id are refused. A call already running
// holds its own shared pointer, which keeps the record and its policy alive until it returns.
void Components::Close(XrsmHandle a_handle) {
  std::shared_ptr<Handle> handle;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_handles.find(a_handle);
    if (found != m_handles.end()) {
      handle = found->second;
      m_handles.erase(found);
    }
  }
  if (handle == nullptr) {
    m_logs.Write(LogKind::kErrors, LogEntry("host-call")
                                       .Text("slot", "CloseComponent")
                                       .Unsigned("handle", a_handle)
                                       .Text("problem", "the handle is not open"));
    return;
  }
  const size_t left = m_outputs.ReleaseAll(a_handle);
  if (left != 0) {
    m_logs.Write(LogKind::kErrors, LogEntry("host-call")
                                       .Text("slot", "CloseComponent")
                                       .Text("component", ComponentText(handle->component))
                                       .Unsigned("unreleasedAnswers", left)
                                       .Text("problem", "the handle closed with answers FreeOutput never released"));
  }
}

size_t Components::OpenHandles() const {
  std::lock_guard lock(m_mutex);
  return m_handles.size();
}

// The shared pointer is copied under the lock, so the handle stays valid for the caller even if
// Close removes it right after.
std::shared_ptr<Components::Handle> Components::Find(XrsmHandle a_handle) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_handles.find(a_handle);
  return found != m_handles.end() ? found->second : nullptr;
}

int32_t Components::Refuse(const Handle& a_handle, const std::string& a_problem) {
  m_logs.Write(LogKind::kErrors, LogEntry("host-call")
                                     .Text("slot", "CallComponent")
                                     .Text("component", ComponentText(a_handle.component))
                                     .Text("problem", a_problem));
  return XRSM_E_INVALID;
}

int32_t Components::Call(XrsmHandle a_handle, const ComponentRequest* a_request, ComponentOutput* a_output) {
  // Cleared before the first check, so a refused call leaves size 0 and a null pointer, which
  // FreeOutput accepts without doing anything.
  if (a_output != nullptr) *a_output = {0, nullptr};
  const std::shared_ptr<Handle> handle = Find(a_handle);
  if (handle == nullptr) {
    m_logs.Write(LogKind::kErrors, LogEntry("host-call")
                                       .Text("slot", "CallComponent")
                                       .Unsigned("handle", a_handle)
                                       .Text("problem", "the handle is not open"));
    return XRSM_E_INVALID;
  }
  if (a_request == nullptr || a_output == nullptr) return Refuse(*handle, "no request or no output record");
  if (a_request->version != XRSM_REQUEST_VERSION) {
    return Refuse(*handle, "request version " + std::to_string(a_request->version));
  }
  // A null record with size 0 passes, since a content piece may be empty; RateUrl and
  // CheckDestination, which read a fixed record, refuse it through their size check.
  if (a_request->record == nullptr && a_request->size != 0) return Refuse(*handle, "a request without its record");
  try {
    switch (handle->component) {
      case XRSM_COMPONENT_URL_FILTER:
        return RateUrl(*handle, *a_request, *a_output);
      case XRSM_COMPONENT_DESTINATION:
        return CheckDestination(*handle, *a_request, *a_output);
      case XRSM_COMPONENT_POSTED_CONTENT:
        return CheckPostedContent(*handle, *a_request, *a_output);
      case XRSM_COMPONENT_CONTENT_CHECK:
        return CheckContent(*handle, *a_request);
      case XRSM_COMPONENT_HEADER_REWRITE:
        return RewriteHeaders(*handle, *a_request, *a_output);
      default:
        return Refuse(*handle, "no such component");
    }
  } catch (const std::exception& error) {
    // Memory ran out building an answer; nothing was handed out.
    return Refuse(*handle, std::string("the answer could not be built: ") + error.what());
  }
}

// A successful release also clears the caller's record, so repeating the call with it does
// nothing. A copy of the record still holds the old pointer and ends in the kUnknown entry, unless
// the address is in use again.
void Components::FreeOutput(XrsmHandle a_handle, ComponentOutput* a_output) {
  if (a_output == nullptr || a_output->data == nullptr) return;
  const ComponentOutputs::Release release = m_outputs.Free(a_handle, a_output->data);
  if (release != ComponentOutputs::Release::kReleased) {
    m_logs.Write(LogKind::kErrors, LogEntry("host-call")
                                       .Text("slot", "FreeOutput")
                                       .Unsigned("handle", a_handle)
                                       .Text("problem", release == ComponentOutputs::Release::kUnknown
                                                            ? "the answer is not live: released before, or never handed out"
                                                            : "the answer belongs to another handle"));
    return;
  }
  *a_output = {0, nullptr};
}

int32_t Components::RateUrl(Handle& a_handle, const ComponentRequest& a_request, ComponentOutput& a_output) {
  if (a_request.type != XRSM_REQUEST_URL_RATING && a_request.type != XRSM_REQUEST_URL_RATING_PENDING) {
    return Refuse(a_handle, "request type " + std::to_string(a_request.type) + " is no URL rating");
  }
  if (a_request.size != sizeof(UrlRatingRequest)) {
    return Refuse(a_handle, "a URL rating request of " + std::to_string(a_request.size) + " bytes");
  }
  const auto& request = *static_cast<const UrlRatingRequest*>(a_request.record);
  const std::string_view url = FieldText(request.url, sizeof(request.url));
  const Policy& policy = *a_handle.policy;
  // An approved URL passes unrated, like an unlisted one.
  const CategoryRating* category = m_approved.Approves(url) ? nullptr : policy.urlFilter->Classify(url);
  // The interim answer needs both a category marked answerLater and a caller that sent the pending
  // type. With the plain type the same URL gets its full rating at once.
  if (category != nullptr && category->answerLater && a_request.type == XRSM_REQUEST_URL_RATING_PENDING) {
    void* data = m_outputs.Allocate(a_handle.id, sizeof(UrlRating));
    if (data == nullptr) return XRSM_E_NO_MEMORY;
    UrlRating pending;
    FillPendingRating(policy.version(), pending);
    std::memcpy(data, &pending, sizeof(pending));
    a_output = {sizeof(UrlRating), data};
    return XRSM_OK;
  }
  const bool withNotice = category != nullptr && category->action != CategoryAction::kAllow && !category->notice.empty();
  // The extra byte is the terminator: a notice of 20 bytes asks for 21, and the copy below fills
  // 20 of them, leaving the last at the zero from Allocate.
  const size_t noticeBytes = withNotice ? category->notice.size() + 1 : 0;
  auto* data = static_cast<uint8_t*>(m_outputs.Allocate(a_handle.id, sizeof(UrlRating) + noticeBytes));
  if (data == nullptr) return XRSM_E_NO_MEMORY;
  auto* rating = reinterpret_cast<UrlRating*>(data);
  FillRating(category, policy.version(), *rating);
  if (withNotice) {
    char* text = reinterpret_cast<char*>(data + sizeof(UrlRating));
    std::memcpy(text, category->notice.data(), category->notice.size());
    // Points into the same block, right behind the rating, so one FreeOutput releases both and the
    // text must not be used after it.
    rating->noticeText = text;
  }
  // The size names the fixed record alone; the notice behind it is reached through noticeText.
  a_output = {sizeof(UrlRating), data};
  return XRSM_OK;
}

// Takes a record of exactly the expected size, as RateUrl does. The answer is built before the
// block is allocated, so an exception from Check leaves no block behind.
int32_t Components::CheckDestination(Handle& a_handle, const ComponentRequest& a_request, ComponentOutput& a_output) {
  if (a_request.type != XRSM_REQUEST_DESTINATION) {
    return Refuse(a_handle, "request type " + std::to_string(a_request.type) + " is no destination check");
  }
  if (a_request.size != sizeof(XrsmDestinationRequest)) {
    return Refuse(a_handle, "a destination request of " + std::to_string(a_request.size) + " bytes");
  }
  const auto& request = *static_cast<const XrsmDestinationRequest*>(a_request.record);
  std::string list;
  const XrsmDestinationAnswer answer = a_handle.policy->destinations->Check(request, &list);
  void* data = m_outputs.Allocate(a_handle.id, sizeof(answer));
  if (data == nullptr) return XRSM_E_NO_MEMORY;
  std::memcpy(data, &answer, sizeof(answer));
  a_output = {sizeof(answer), data};
  return XRSM_OK;
}

int32_t Components::CheckPostedContent(Handle& a_handle, const ComponentRequest& a_request, ComponentOutput& a_output) {
  if (a_request.type != XRSM_REQUEST_POSTED_CONTENT) {
    return Refuse(a_handle, "request type " + std::to_string(a_request.type) + " is no posted-content check");
  }
  const Policy& policy = *a_handle.policy;
  // Limits the search to the start of a large body: with postedScanBytes at 1000, a body of 5000
  // bytes has its first 1000 searched, and a match beyond them is not seen.
  const size_t searched = static_cast<size_t>(std::min<uint64_t>(a_request.size, policy.config().postedScanBytes));
  const std::string_view text(static_cast<const char*>(a_request.record), searched);
  const std::vector<PatternMatch> matches = policy.patterns->Scan(text);
  const uint64_t size = XRSM_POSTED_ANSWER_SIZE(matches.size());
  auto* data = static_cast<uint8_t*>(m_outputs.Allocate(a_handle.id, static_cast<size_t>(size)));
  if (data == nullptr) return XRSM_E_NO_MEMORY;
  auto* answer = reinterpret_cast<XrsmPostedContentAnswer*>(data);
  auto* entries = reinterpret_cast<PostedContentEntry*>(data + sizeof(XrsmPostedContentAnswer));
  answer->status = XRSM_POSTED_CONTENT_NOTHING;
  answer->entryCount = static_cast<uint32_t>(matches.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    entries[i].status = matches[i].refuse ? XRSM_POSTED_CONTENT_REFUSE : XRSM_POSTED_CONTENT_NOTHING;
    // One refusing match is enough: with three matches of which the second refuses, the whole
    // answer is refuse, while the entries keep their own status.
    if (matches[i].refuse) answer->status = XRSM_POSTED_CONTENT_REFUSE;
    const std::string& name = matches[i].name;
    // Stops one unit short of XRSM_POSTED_NAME_SIZE, so a longer name is cut and the zero from
    // Allocate ends it. The cast through unsigned char keeps a byte such as 0xE9 at 0x00E9, where
    // a signed char would extend to 0xFFE9.
    for (size_t c = 0; c < name.size() && c + 1 < XRSM_POSTED_NAME_SIZE; ++c) {
      entries[i].name[c] = static_cast<char16_t>(static_cast<unsigned char>(name[c]));
    }
    entries[i].value = matches[i].count;
  }
  a_output = {size, data};
  return XRSM_OK;
}

// Takes one piece at a time and keeps state in the handle between pieces: a URL piece is stored, a
// body is scanned, and other types get 0. A body with nothing to report gets 0 as well.
int32_t Components::CheckContent(Handle& a_handle, const ComponentRequest& a_request) {
  const std::string_view bytes(static_cast<const char*>(a_request.record), a_request.record != nullptr ? a_request.size : 0);
  switch (a_request.type) {
    case XRSM_CONTENT_PIECE_URL: {
      std::lock_guard lock(a_handle.mutex);
      // The URL comes as a piece of its own, so it must precede the body for a log entry to name
      // it; it is cut to XRSM_URL_MAX_LENGTH.
      a_handle.lastUrl.assign(bytes.substr(0, XRSM_URL_MAX_LENGTH));
      return 0;
    }
    case XRSM_CONTENT_PIECE_REQUEST_BODY:
    case XRSM_CONTENT_PIECE_RESPONSE_BODY:
      break;
    default:
      // Header blocks, ids and end marks carry nothing the engine checks.
      return 0;
  }
  const EnginePart& engine = *a_handle.policy->engine;
  if (engine.engine == nullptr) return 0;
  {
    std::lock_guard lock(a_handle.mutex);
    // Skips the scan when the bytes equal the last remembered clean body. The lock is released
    // before ScanBytes, so a long scan does not hold up other calls on the handle.
    if (!bytes.empty() && std::string_view(a_handle.lastClean) == bytes) return 0;
  }
  const ScanVerdict verdict = engine.engine->ScanBytes(bytes);
  if (verdict.kind == ScanVerdict::Kind::kClean) {
    std::lock_guard lock(a_handle.mutex);
    // A larger body is not stored and leaves the earlier one in place, so it is scanned again when
    // it comes back.
    if (bytes.size() <= kRememberedCleanBytes) a_handle.lastClean.assign(bytes);
    return 0;
  }
  std::string url;
  {
    std::lock_guard lock(a_handle.mutex);
    url = a_handle.lastUrl;
  }
  // A scan that failed is logged and answers 0 like a clean one, but it does not reach lastClean,
  // so the same bytes go to the engine again.
  if (verdict.kind == ScanVerdict::Kind::kError) {
    m_logs.Write(LogKind::kErrors, LogEntry("content-engine")
                                       .Text("url", url)
                                       .Text("piece", PieceName(a_request.type))
                                       .Text("problem", verdict.detail));
    return 0;
  }
  const bool refuse = a_handle.policy->config().contentCheckRefuses;
  m_logs.Write(LogKind::kChecks, LogEntry("content-finding")
                                     .Text("url", url)
                                     .Text("piece", PieceName(a_request.type))
                                     .Unsigned("bytes", bytes.size())
                                     .Text("signature", verdict.detail)
                                     .Text("answer", refuse ? "refuse" : "report"));
  return refuse ? XRSM_CONTENT_ANSWER_REFUSE : XRSM_CONTENT_ANSWER_REPORT;
}

int32_t Components::RewriteHeaders(Handle& a_handle, const ComponentRequest& a_request, ComponentOutput& a_output) {
  if (a_request.type != XRSM_REQUEST_HEADER_REWRITE) {
    return Refuse(a_handle, "request type " + std::to_string(a_request.type) + " is no header rewriting");
  }
  const std::string_view block(static_cast<const char*>(a_request.record), a_request.record != nullptr ? a_request.size : 0);
  const HeaderRules::Result result = a_handle.policy->headers->Rewrite(block);
  // Without a change the answer carries an empty text and changed 0, not a copy of the block.
  const std::string text = result.changed ? result.headers : std::string();
  // Strictly less, so the terminating zero still fits: XRSM_TEXT_INLINE_CAPACITY - 1 bytes stay
  // inline, and one more moves the text behind the record, in the same block and with its own zero
  // byte.
  const bool inlineText = text.size() < XRSM_TEXT_INLINE_CAPACITY;
  const size_t size = sizeof(XrsmHeaderRewriteAnswer) + (inlineText ? 0 : text.size() + 1);
  auto* data = static_cast<uint8_t*>(m_outputs.Allocate(a_handle.id, size));
  if (data == nullptr) return XRSM_E_NO_MEMORY;
  auto* answer = reinterpret_cast<XrsmHeaderRewriteAnswer*>(data);
  answer->headers.length = text.size();
  if (inlineText) {
    answer->headers.capacity = XRSM_TEXT_INLINE_CAPACITY - 1;
    std::memcpy(answer->headers.storage.inlineText, text.data(), text.size());
  } else {
    char* outside = reinterpret_cast<char*>(data + sizeof(XrsmHeaderRewriteAnswer));
    std::memcpy(outside, text.data(), text.size());
    answer->headers.capacity = text.size();
    answer->headers.storage.pointer = outside;
  }
  answer->changed = result.changed ? 1 : 0;
  if (result.changed) {
    JsonObject entry = LogEntry("header-rewrite");
    std::string rules = "[";
    for (size_t i = 0; i < result.rules.size(); ++i) rules += (i == 0 ? "" : ",") + JsonString(result.rules[i]);
    rules += "]";
    entry.Raw("rules", rules).Unsigned("bytes", text.size());
    m_logs.Write(LogKind::kChecks, entry);
  }
  a_output = {sizeof(XrsmHeaderRewriteAnswer), data};
  return XRSM_OK;
}

}  // namespace xrsm::services
