/*
 * Acts on the response carried by an approval link before the URL is rated. The check yields a
 * token and the bound URL, and its result picks the path. Valid and stale responses are both cut
 * out of the request line and their query marks restored; a valid one then passes, while a stale
 * one has the bound URL written back for rating. Other results leave the message as it came.
 */
#include "urlfilter/approval_request.h"

#include <cstring>
#include <string_view>

#include "support/trace.h"
#include "urlfilter/approval_token.h"
#include "urlfilter/approved_list.h"

XRSM_TRACE_UNIT("urlfilter/approval_request")

namespace Vantle {
namespace {

constexpr size_t kLongestRatingUrl = XRSM_RATING_URL_SIZE - 1;

// The request-line pieces whose bytes are in memory.
bool IsMemoryRequestLine(const MessagePiece* a_piece) noexcept {
  return a_piece != nullptr && KindOf(*a_piece) == PieceKind::RequestLine &&
         StorageOf(*a_piece) == PieceStorage::Memory && a_piece->data != nullptr && a_piece->length > 0;
}

// Removes a_count bytes at a_at from the piece, moving the rest down.
void CutPieceBytes(MessagePiece& a_piece, size_t a_at, size_t a_count) noexcept {
  char* bytes = static_cast<char*>(a_piece.data);
  const size_t length = a_piece.length;
  // The ranges overlap, hence memmove. a_at + a_count must not exceed the length, or the unsigned
  // count wraps.
  std::memmove(bytes + a_at, bytes + a_at + a_count, length - a_at - a_count);
  a_piece.length = static_cast<uint32_t>(length - a_count);
}

// Scans one line backwards for the marker, as far down as its second byte,
// keeping the nearest space passed; the marker's offset and that space's,
// or false.
bool FindMarkerBeforeSpace(std::string_view a_line, size_t& a_marker, size_t& a_space) noexcept {
  size_t space = std::string_view::npos;
  // Needs a non-empty line, as size() - 1 would wrap; IsMemoryRequestLine ensures that for
  // StripApprovalMarker.
  for (size_t at = a_line.size() - 1; at >= 1; --at) {
    if (a_line[at] == ' ') {
      space = at;
    } else if (a_line.substr(at).starts_with(kApprovalMarker)) {
      // The last marker decides: with no space after it the search ends, even if an earlier marker
      // has one.
      if (space == std::string_view::npos) return false;
      a_marker = at;
      a_space = space;
      return true;
    }
  }
  return false;
}

void ReplaceEveryQueryMark(std::string& a_text) {
  std::string restored;
  restored.reserve(a_text.size());
  size_t from = 0;
  for (size_t at = a_text.find(kApprovalQueryMark); at != std::string::npos;
       at = a_text.find(kApprovalQueryMark, from)) {
    restored.append(a_text, from, at - from);
    restored.push_back('?');
    // Continues behind the mark just replaced, so restored text is not searched again.
    from = at + kApprovalQueryMark.size();
  }
  restored.append(a_text, from, std::string::npos);
  a_text.swap(restored);
}

void WriteRatingUrl(UrlRatingRequest& a_request, std::string_view a_url) noexcept {
  const std::string_view kept = a_url.substr(0, kLongestRatingUrl);
  // Clearing the whole array first removes the tail of a longer old URL and leaves a zero after
  // the copied bytes.
  std::memset(a_request.url, 0, sizeof(a_request.url));
  std::memcpy(a_request.url, kept.data(), kept.size());
}

}  // namespace

int32_t StripApprovalMarker(CHttpScanDataBase& a_message) {
  for (MessagePiece* piece : a_message.GetPieces()) {
    if (!IsMemoryRequestLine(piece)) continue;
    size_t marker = 0;
    size_t space = 0;
    if (!FindMarkerBeforeSpace(MemoryText(*piece), marker, space)) continue;
    // In "GET /a/XrpxAuthT HTTP/1.1" the marker is at 7 and the space at 16, so 9 bytes go and
    // "GET /a/ HTTP/1.1" remains.
    CutPieceBytes(*piece, marker, space - marker);
    return 0;
  }
  XRSM_TRACE(Trace::kManager, Trace::kWarning, 1);
  return -1;
}

int32_t RestoreQueryMark(CHttpScanDataBase& a_message, std::string& a_boundUrl) {
  for (MessagePiece* piece : a_message.GetPieces()) {
    if (!IsMemoryRequestLine(piece)) continue;
    const size_t at = MemoryText(*piece).find(kApprovalQueryMark);
    if (at == std::string_view::npos) continue;
    static_cast<char*>(piece->data)[at] = '?';
    // The mark's first byte has become "?", so only the other five of "XrpxQM" are cut.
    CutPieceBytes(*piece, at + 1, kApprovalQueryMark.size() - 1);
    ReplaceEveryQueryMark(a_boundUrl);
    return 0;
  }
  return -1;
}

ApprovalOutcome HandleApprovalResponse(const Host& a_host, CHttpScanDataBase& a_message,
                                       UrlRatingRequest& a_request, uint32_t a_lifetimeSeconds, uint32_t a_now) {
  const std::string_view requestUrl(a_request.url, strnlen(a_request.url, kLongestRatingUrl));
  ApprovalToken token{};
  std::string boundUrl;
  const int32_t check = CheckApprovalResponse(requestUrl, a_lifetimeSeconds, token, boundUrl, a_now);
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 2, check, static_cast<uint32_t>(token.kind));
  switch (check) {
    case kApprovalValid:
      StripApprovalMarker(a_message);
      RestoreQueryMark(a_message, boundUrl);
      // Comes after RestoreQueryMark, so that the list receives the URL with its query marks put
      // back.
      if (AddsToApprovedList(token.kind)) AddToApprovedList(a_host, token.kind, boundUrl);
      return ApprovalOutcome::kPass;
    case kApprovalBadResponse:
    case kApprovalExpired:
      StripApprovalMarker(a_message);
      RestoreQueryMark(a_message, boundUrl);
      WriteRatingUrl(a_request, boundUrl);
      // The message gets the full bound URL, while the copy in a_request is cut to
      // kLongestRatingUrl.
      a_message.SetUrl(boundUrl.c_str(), boundUrl.size());
      return ApprovalOutcome::kRate;
    default:
      return ApprovalOutcome::kRate;
  }
}

}  // namespace Vantle
