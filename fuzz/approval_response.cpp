// Requests that follow approval links, any bytes: a request URL and
// request line as a browser (or someone editing the link) sends them,
// checked and acted on as the rating step does, with the approved list the
// host hands out for an add-to-list link as the input makes it (any count,
// entries without their NUL). Four kinds of input:
//   0  any URL text: it opens no token, so the message, the rating URL
//      and the list stay as they were;
//   1  a link made by the module for a bound URL, kind, challenge and
//      issue time, followed with the right or a wrong answer, any text
//      after it, and perhaps one digit of its token changed: the check
//      gives the result the token's rules give, the request line loses the
//      marker and gets its query mark back, a valid add-to-list link adds
//      the URL to its list once;
//   2  request lines of any text, some of them not request lines or not
//      in memory: the marker cut and the query mark restored as the rules
//      say, only ever in one request line in memory;
//   3  token text: 64 hexadecimal digits open, and sealing what they open
//      gives the same digits back.
// At the end every host block is given back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "hostkit/message.h"
#include "http/scan_data.h"
#include "support/ascii_case.h"
#include "urlfilter/approval_request.h"
#include "urlfilter/approval_token.h"
#include "urlfilter/approved_list.h"
#include "urlfilter/token_key.h"
#include "xrsm/approval.h"
#include "xrsm/url_filter.h"

namespace {

using namespace Vantle;
using xrsm::fuzz::HostHeap;
namespace hk = xrsm::hostkit;

constexpr size_t kLongestRatingUrl = XRSM_RATING_URL_SIZE - 1;
constexpr size_t kMaxLines = 4;
constexpr size_t kMaxPlantedEntries = 4;

// --- the host's approved list --------------------------------------------

// What the host hands out and what it was given back, for one input.
struct ListHost {
  std::unique_ptr<XrsmApprovedList> handedOut = std::make_unique<XrsmApprovedList>();
  std::unique_ptr<XrsmApprovedList> stored = std::make_unique<XrsmApprovedList>();
  int32_t queryResult = 0;
  size_t queries = 0;
  size_t stores = 0;
};
ListHost& Lists() {
  static ListHost lists;
  return lists;
}

int32_t QueryList(int32_t, int32_t a_component, int32_t a_block, void* a_buffer, uint64_t* a_size) {
  FUZZ_CHECK(a_component == XRSM_COMPONENT_URL_FILTER && a_block == XRSM_BLOCK_URLF_APPROVED_LIST,
             "only the approved list is asked for");
  FUZZ_CHECK(a_buffer != nullptr && a_size != nullptr && *a_size == sizeof(XrsmApprovedList),
             "the list is asked for in a buffer of its size");
  ++Lists().queries;
  if (Lists().queryResult != 0) return Lists().queryResult;
  const uint32_t selector = static_cast<const XrsmApprovedList*>(a_buffer)->selector;
  std::memcpy(a_buffer, Lists().handedOut.get(), sizeof(XrsmApprovedList));
  static_cast<XrsmApprovedList*>(a_buffer)->selector = selector;
  return 0;
}

int32_t StoreList(int32_t, int32_t, int32_t, const void* a_buffer, uint64_t a_size) {
  FUZZ_CHECK(a_size == sizeof(XrsmApprovedList), "the list is stored whole");
  ++Lists().stores;
  std::memcpy(Lists().stored.get(), a_buffer, sizeof(XrsmApprovedList));
  return 0;
}

const HostInterface& HostTable() {
  static const HostInterface table = [] {
    HostInterface made{};
    made.QueryConfig = &QueryList;
    made.StoreConfig = &StoreList;
    made.Allocate = &HostHeap::AllocateForHost;
    made.Free = &HostHeap::Free;
    return made;
  }();
  return table;
}

std::string_view EntryText(const XrsmApprovedList& a_list, uint32_t a_index) {
  return {a_list.urls[a_index], strnlen(a_list.urls[a_index], XRSM_APPROVED_URL_SIZE)};
}

// Fills the list the host hands out: any count, a few entries of any text
// (some filling their whole field), and perhaps the URL a valid link would
// add, in another letter case.
void PlantList(FuzzedDataProvider& a_input, std::string_view a_url, bool& a_planted) {
  ListHost& lists = Lists();
  std::memset(lists.handedOut.get(), 0, sizeof(XrsmApprovedList));
  std::memset(lists.stored.get(), 0, sizeof(XrsmApprovedList));
  lists.queries = lists.stores = 0;
  lists.queryResult = a_input.ConsumeIntegralInRange(0, 7) == 0 ? XRSM_E_FAILED : 0;
  XrsmApprovedList& list = *lists.handedOut;
  list.count = a_input.ConsumeBool() ? a_input.ConsumeIntegral<uint32_t>()
                                     : a_input.ConsumeIntegralInRange<uint32_t>(0, kMaxPlantedEntries);
  const size_t entries = a_input.ConsumeIntegralInRange<size_t>(0, kMaxPlantedEntries);
  for (size_t i = 0; i < entries; ++i) {
    const std::string text = a_input.ConsumeBool() ? std::string(XRSM_APPROVED_URL_SIZE, 'u')
                                                   : a_input.ConsumeRandomLengthString(64);
    std::memcpy(list.urls[i], text.data(), std::min(text.size(), sizeof list.urls[i]));
  }
  a_planted = false;
  if (list.count > 0 && list.count <= kMaxPlantedEntries && a_input.ConsumeBool()) {
    const uint32_t at = a_input.ConsumeIntegralInRange<uint32_t>(0, list.count - 1);
    std::string other(a_url.substr(0, XRSM_APPROVED_URL_SIZE - 1));
    for (char& c : other) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    std::memset(list.urls[at], 0, sizeof list.urls[at]);
    std::memcpy(list.urls[at], other.data(), other.size());
    a_planted = true;
  }
}

// --- the request-line rules, as a browser's view of them -----------------

// The marker's cut: from the last "XrpxAuth" (not at the first byte) to the
// first space after it; nothing without such a space.
bool CutMarker(std::string& a_line) {
  const size_t marker = a_line.rfind(kApprovalMarker);
  if (marker == std::string::npos || marker == 0) return false;
  const size_t space = a_line.find(' ', marker);
  if (space == std::string::npos) return false;
  a_line.erase(marker, space - marker);
  return true;
}

bool RestoreFirstMark(std::string& a_line) {
  const size_t at = a_line.find(kApprovalQueryMark);
  if (at == std::string::npos) return false;
  a_line.replace(at, kApprovalQueryMark.size(), "?");
  return true;
}

std::string RestoreEveryMark(std::string a_text) {
  while (RestoreFirstMark(a_text)) {
  }
  return a_text;
}

struct Line {
  hk::PieceContent piece;
  bool readable = false;  // a request line in memory with at least one byte
};

// The request lines the rules edit: the first readable one that the rule
// changes is changed, every other stays.
bool ApplyFirst(std::vector<Line>& a_lines, bool (*a_rule)(std::string&)) {
  for (Line& line : a_lines) {
    if (line.readable && a_rule(line.piece.bytes)) return true;
  }
  return false;
}

// --- one message ----------------------------------------------------------

class Message {
 public:
  Message(const std::vector<Line>& a_lines, std::string_view a_url) {
    std::vector<hk::PieceContent> pieces;
    for (const Line& line : a_lines) pieces.push_back(line.piece);
    hk::RecordFields fields;
    fields.url = std::string(a_url);
    MessagePiece* chain = hk::BuildChain(HostHeap::Memory(), pieces);
    FUZZ_CHECK(pieces.empty() || chain != nullptr, "the chain cannot be built");
    m_record = hk::BuildRecord(HostHeap::Memory(), fields, chain);
    FUZZ_CHECK(m_record != nullptr, "the record cannot be built");
    m_message = std::make_unique<CHttpScanData>(&HostHeap::Allocate, &HostHeap::Free, m_record);
  }
  ~Message() {
    XrsmTransactionRecord* record = m_message->GetHostRecord(true);
    hk::FreeRecord(HostHeap::Memory(), record);
  }

  CHttpScanData& scan() { return *m_message; }

  // The pieces as the host reads them back, compared with the lines.
  void CheckLines(const std::vector<Line>& a_expected, const char* a_what) const {
    const std::vector<hk::PieceView> pieces = hk::ReadChain(m_record->pieces);
    FUZZ_CHECK(pieces.size() == a_expected.size(), "no piece comes or goes");
    for (size_t i = 0; i < pieces.size(); ++i) {
      FUZZ_CHECK(pieces[i].kind == a_expected[i].piece.kind && pieces[i].bytes == a_expected[i].piece.bytes, a_what);
    }
  }

 private:
  XrsmTransactionRecord* m_record = nullptr;
  std::unique_ptr<CHttpScanData> m_message;
};

Line RequestLine(std::string a_text) { return {hk::RequestLine(a_text), !a_text.empty()}; }

UrlRatingRequest RatingRequest(std::string_view a_url) {
  UrlRatingRequest request{};
  const std::string_view kept = a_url.substr(0, kLongestRatingUrl);
  std::memcpy(request.url, kept.data(), kept.size());
  return request;
}

std::string RatingUrl(const UrlRatingRequest& a_request) {
  return std::string(a_request.url, strnlen(a_request.url, sizeof a_request.url));
}

// --- kind 0: any URL text ---------------------------------------------------

void AnyUrl(FuzzedDataProvider& a_input) {
  std::string url = a_input.ConsumeRandomLengthString(kLongestRatingUrl);
  url.resize(strnlen(url.c_str(), url.size()));
  const uint32_t lifetime = a_input.ConsumeIntegral<uint32_t>();
  const uint32_t now = a_input.ConsumeIntegral<uint32_t>();
  bool planted = false;
  PlantList(a_input, url, planted);

  ApprovalToken token{};
  std::string bound = "untouched";
  const int32_t check = CheckApprovalResponse(url, lifetime, token, bound, now);
  FUZZ_CHECK(check >= kApprovalValid && check <= kApprovalExpired, "a known result");
  // Opening to a URL takes the machine's key: a text made without it opens
  // to nothing and leaves the request URL as the bound URL.
  FUZZ_CHECK(check == kApprovalNoMarker || check == kApprovalNoMatch, "a URL made without the key opens to nothing");
  FUZZ_CHECK(bound == url, "an unopened URL is its own bound URL");

  const std::vector<Line> lines = {RequestLine("GET " + url + " HTTP/1.1"), {hk::HeaderLine("Host: a.test"), false}};
  Message message(lines, url);
  UrlRatingRequest request = RatingRequest(url);
  const Host host(&HostTable());
  FUZZ_CHECK(HandleApprovalResponse(host, message.scan(), request, lifetime, now) == ApprovalOutcome::kRate,
             "an unopened URL is rated");
  message.CheckLines(lines, "an unopened URL leaves the request line alone");
  FUZZ_CHECK(RatingUrl(request) == url && message.scan().GetUrl() == url, "an unopened URL stays the URL rated");
  FUZZ_CHECK(Lists().queries == 0 && Lists().stores == 0, "an unopened URL leaves the lists alone");
}

// --- kind 1: a link the module made ----------------------------------------

constexpr uint8_t kKinds[] = {XRSM_LINK_ADD_TO_LIST, XRSM_LINK_ALLOW_ONCE, XRSM_LINK_ADD_TO_LIST_2,
                              XRSM_LINK_ADD_TO_LIST_3, 2, 200};

// The answer text a browser sends for a challenge, right or not.
std::string AnswerText(uint8_t a_type, uint32_t a_answer) {
  switch (a_type) {
    case XRSM_CHALLENGE_BYTE_1:
    case XRSM_CHALLENGE_BYTE_2:
      return std::to_string(a_answer & 0xFFu);
    case XRSM_CHALLENGE_TEXT: {
      char text[sizeof a_answer] = {};
      std::memcpy(text, &a_answer, sizeof a_answer);
      return std::string(text, strnlen(text, sizeof text));
    }
    default:
      return std::to_string(a_answer);
  }
}

// An answer that differs from the right one in what the check reads.
std::string WrongAnswerText(uint8_t a_type, uint32_t a_answer) {
  switch (a_type) {
    case XRSM_CHALLENGE_BYTE_1:
    case XRSM_CHALLENGE_BYTE_2:
      return std::to_string((a_answer + 1) & 0xFFu);
    case XRSM_CHALLENGE_TEXT:
      return AnswerText(a_type, a_answer) + "x";
    default:
      return std::to_string(uint64_t{a_answer} + 1);
  }
}

// Whether a token of this challenge can be sealed by MakeToken in the form
// a check accepts: a known type whose unused answer bytes are zero.
bool IsSealable(uint8_t a_type, uint32_t a_answer) {
  switch (a_type) {
    case XRSM_CHALLENGE_NONE:
    case XRSM_CHALLENGE_ARITHMETIC:
    case XRSM_CHALLENGE_INTEGER:
    case XRSM_CHALLENGE_TEXT:
      return true;
    case XRSM_CHALLENGE_BYTE_1:
    case XRSM_CHALLENGE_BYTE_2:
      return a_answer <= 0xFF;
    default:
      return false;
  }
}

char OtherHexDigit(char a_digit, uint8_t a_step) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const char upper = a_digit >= 'a' && a_digit <= 'f' ? static_cast<char>(a_digit - 'a' + 'A') : a_digit;
  const size_t at = std::string_view(kDigits).find(upper);
  return kDigits[(at + 1 + a_step % 15) % 16];
}

void MadeLink(FuzzedDataProvider& a_input) {
  std::string bound = a_input.ConsumeRandomLengthString(512);
  bound.resize(strnlen(bound.c_str(), bound.size()));
  // A space or a marker in the bound URL changes where the request line
  // is cut; those cases are kind 2's.
  if (bound.empty() || bound.find(' ') != std::string::npos || bound.find(kApprovalMarker) != std::string::npos) {
    bound = "http://a.test/p";
  }
  const uint8_t kind = a_input.PickValueInArray(kKinds);
  const uint8_t type = a_input.ConsumeIntegralInRange<uint8_t>(0, 7);
  const uint32_t answer = a_input.ConsumeBool() ? a_input.ConsumeIntegralInRange<uint32_t>(0, 300)
                                                : a_input.ConsumeIntegral<uint32_t>();
  const bool lifetimeOn = a_input.ConsumeBool();
  const uint32_t madeAt = a_input.ConsumeIntegral<uint32_t>();
  const uint32_t lifetime = a_input.ConsumeIntegralInRange<uint32_t>(0, 1u << 22);
  const uint32_t now = a_input.ConsumeBool() ? madeAt + a_input.ConsumeIntegralInRange<uint32_t>(0, 1u << 24)
                                             : a_input.ConsumeIntegral<uint32_t>();
  const int responseForm = a_input.ConsumeIntegralInRange(0, 3);  // none, right, wrong, any text
  const std::string tail = a_input.ConsumeRandomLengthString(32);
  const bool edit = a_input.ConsumeIntegralInRange(0, 3) == 0;
  const size_t editAt = a_input.ConsumeIntegralInRange<size_t>(0, kApprovalTokenDigits - 1);
  const uint8_t editStep = a_input.ConsumeIntegral<uint8_t>();
  bool planted = false;
  PlantList(a_input, RestoreEveryMark(bound), planted);

  std::string token = MakeToken(bound, kind, type, answer, lifetimeOn, madeAt);
  FUZZ_CHECK(token.size() == kApprovalTokenDigits, "a token is 64 digits");
  if (edit) token[editAt] = OtherHexDigit(token[editAt], editStep);

  std::string link = bound;
  if (!link.ends_with('/')) link.push_back('/');
  const size_t markerAt = link.size();
  link += std::string(kApprovalMarker) + token;
  std::string response;
  switch (responseForm) {
    case 1:
      response = AnswerText(type, answer);
      break;
    case 2:
      response = WrongAnswerText(type, answer);
      break;
    case 3:
      response = tail;
      break;
    default:
      break;
  }
  if (responseForm != 0) link += std::string(kApprovalResponse) + response;
  // Text after a right answer that starts with a digit would change the number.
  if (responseForm == 1 && !tail.empty() && (tail.front() < '0' || tail.front() > '9') &&
      type != XRSM_CHALLENGE_TEXT) {
    link += tail;
  }
  link.resize(strnlen(link.c_str(), link.size()));
  if (link.size() > kLongestRatingUrl) return;

  ApprovalToken opened{};
  std::string boundFound;
  const int32_t check = CheckApprovalResponse(link, lifetime, opened, boundFound, now);
  // A marker in the text after the token is the one that counts.
  if (link.rfind(kApprovalMarker) == markerAt) {
    const bool issued = lifetimeOn && madeAt != 0;
    const bool expired =
        issued && (madeAt >= now || static_cast<uint64_t>(now - madeAt) > static_cast<uint64_t>(lifetime) * 1000u);
    if (edit && editAt < kApprovalTokenDigits / 2) {
      FUZZ_CHECK(check == kApprovalNoMatch, "an edited first block opens to no URL");
    } else if (!edit && !IsSealable(type, answer)) {
      FUZZ_CHECK(check == kApprovalNoMatch, "a record the module would not seal is refused");
    } else if (!edit) {
      FUZZ_CHECK(check != kApprovalNoMarker && check != kApprovalNoMatch, "a made link opens to its URL");
      FUZZ_CHECK(boundFound == bound, "the bound URL is the one the link was made for");
      FUZZ_CHECK(opened.kind == kind && opened.challengeType == type, "the record opens as it was sealed");
      if (expired) {
        FUZZ_CHECK(check == kApprovalExpired, "a stale token expires");
      } else if (type == XRSM_CHALLENGE_NONE) {
        FUZZ_CHECK((check == kApprovalValid) == (responseForm == 0), "without a challenge no answer is wanted");
      } else if (responseForm == 0) {
        FUZZ_CHECK(check == kApprovalBadResponse, "a challenge wants an answer");
      } else if (responseForm == 1 && !response.empty()) {
        FUZZ_CHECK(check == kApprovalValid, "the right answer passes");
      } else if (responseForm == 2) {
        FUZZ_CHECK(check == kApprovalBadResponse, "a wrong answer is refused");
      }
    }
  }

  // The same link followed through the rating step.
  std::vector<Line> lines = {RequestLine("GET " + link + " HTTP/1.1"), {hk::HeaderLine("Host: a.test"), false}};
  Message message(lines, link);
  UrlRatingRequest request = RatingRequest(link);
  const Host host(&HostTable());
  const ApprovalOutcome outcome = HandleApprovalResponse(host, message.scan(), request, lifetime, now);
  FUZZ_CHECK((outcome == ApprovalOutcome::kPass) == (check == kApprovalValid), "only a valid response passes");

  std::string expectedUrl = link;
  const bool acted = check == kApprovalValid || check == kApprovalBadResponse || check == kApprovalExpired;
  std::string listedUrl = boundFound;
  if (acted) {
    ApplyFirst(lines, &CutMarker);
    if (ApplyFirst(lines, &RestoreFirstMark)) listedUrl = RestoreEveryMark(boundFound);
    if (check != kApprovalValid) expectedUrl = listedUrl;
  }
  message.CheckLines(lines, "the request line loses the marker and gets its query mark back");
  FUZZ_CHECK(RatingUrl(request) == expectedUrl && message.scan().GetUrl() == expectedUrl,
             "a stale or wrongly answered link is rated as its bound URL");

  const bool adds = check == kApprovalValid && AddsToApprovedList(opened.kind);
  FUZZ_CHECK(Lists().queries == (adds ? 1u : 0u), "only a valid add-to-list link reads its list");
  const XrsmApprovedList& handedOut = *Lists().handedOut;
  bool listed = planted;
  for (uint32_t i = 0; i < handedOut.count && i < XRSM_APPROVED_LIST_ENTRIES && !listed; ++i) {
    listed = EqualsIgnoringAsciiCase(EntryText(handedOut, i), listedUrl);
  }
  const bool stores = adds && Lists().queryResult == 0 && handedOut.count < XRSM_APPROVED_LIST_ENTRIES && !listed;
  FUZZ_CHECK(Lists().stores == (stores ? 1u : 0u), "the URL is added once, to a list that has room and lacks it");
  if (stores) {
    const XrsmApprovedList& stored = *Lists().stored;
    FUZZ_CHECK(stored.count == handedOut.count + 1, "the list grows by one");
    FUZZ_CHECK(EntryText(stored, handedOut.count) == listedUrl, "the new entry is the bound URL");
    FUZZ_CHECK(std::memcmp(stored.urls, handedOut.urls, sizeof stored.urls[0] * handedOut.count) == 0,
               "the entries before it stay");
  }
}

// --- kind 2: request lines of any text -------------------------------------

void AnyLines(FuzzedDataProvider& a_input) {
  std::vector<Line> lines;
  const size_t count = a_input.ConsumeIntegralInRange<size_t>(1, kMaxLines);
  for (size_t i = 0; i < count; ++i) {
    std::string text = a_input.ConsumeRandomLengthString(256);
    switch (a_input.ConsumeIntegralInRange(0, 3)) {
      case 0:
        lines.push_back({hk::HeaderLine(text), false});
        break;
      case 1:
        // A request line in a file: never read, whatever its name says.
        text.resize(strnlen(text.c_str(), text.size()));  // a path ends at its NUL
        lines.push_back({{XRSM_PIECE_REQUEST_LINE, XRSM_STORAGE_FILE, "/nonexistent/" + text}, false});
        break;
      default:
        lines.push_back(RequestLine(text));
        break;
    }
  }
  std::string bound = a_input.ConsumeRandomLengthString(256);
  const bool strip = a_input.ConsumeBool();

  Message message(lines, "http://a.test/");
  if (strip) {
    const bool cut = ApplyFirst(lines, &CutMarker);
    FUZZ_CHECK(StripApprovalMarker(message.scan()) == (cut ? 0 : -1), "the marker is cut where the rules find one");
  } else {
    const std::string before = bound;
    const bool restored = ApplyFirst(lines, &RestoreFirstMark);
    FUZZ_CHECK(RestoreQueryMark(message.scan(), bound) == (restored ? 0 : -1), "a mark is restored where there is one");
    FUZZ_CHECK(bound == (restored ? RestoreEveryMark(before) : before), "the bound URL gets every mark back");
  }
  message.CheckLines(lines, "only the first request line in memory the rule applies to changes");
}

// --- kind 3: token text -----------------------------------------------------

void TokenText(FuzzedDataProvider& a_input) {
  const std::string text = a_input.ConsumeBytesAsString(kApprovalTokenDigits);
  const CApprovalTokenCodec codec(ProcessTokenKey().Get());
  ApprovalToken token{};
  const bool hex = text.size() == kApprovalTokenDigits && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  FUZZ_CHECK(codec.Open(text, token) == hex, "exactly 64 hexadecimal digits open");
  if (!hex) return;
  std::string upper = text;
  for (char& c : upper) c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  FUZZ_CHECK(codec.Seal(token) == upper, "sealing what a text opens to gives the text back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size) {
  FuzzedDataProvider input(a_data, a_size);
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      AnyUrl(input);
      break;
    case 1:
      MadeLink(input);
      break;
    case 2:
      AnyLines(input);
      break;
    default:
      TokenText(input);
      break;
  }
  FUZZ_CHECK(HostHeap::LiveBlocks() == 0, "every host block is given back");
  return 0;
}
