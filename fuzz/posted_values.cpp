// Values a user sends, any bytes: query strings and posted bodies as the
// posted-content check reads them, and the component's answer as a faulty
// host could lay it out. Three kinds of input:
//   0  a query string: its values text and the percent decoding of it (a
//      text percent-encoded at random decodes back to itself, in place or
//      not, and is never longer than its input);
//   1  a request with a query in its URL and in its second URL, checked as
//      the header phase does;
//   2  a posted body of any class (a Content-Type of the four the switches
//      name, in any letter case, another, or none), in memory or in a file,
//      checked as the body phase does.
// The component's answer (kinds 1 and 2) comes from the input: its call
// result, status, announced and real entry counts, size, entry names
// without their NUL. Checked: the component is handed exactly the decoded
// values text (the posted bytes for the other classes) with the URL, the
// result is the one the answer asks for, what is logged is bounded, every
// answer is freed once and every host block is given back.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "feedback/feedback_queue.h"
#include "fuzz_support.h"
#include "hostkit/message.h"
#include "http/scan_data.h"
#include "support/ascii_case.h"
#include "urlfilter/check_context.h"
#include "urlfilter/posted_content.h"
#include "urlfilter/posted_values.h"
#include "urlfilter/scan_services.h"
#include "urlfilter/template_store.h"
#include "xrsm/components.h"
#include "xrsm/posted_content.h"

namespace {

using namespace Vantle;
using xrsm::fuzz::HostHeap;
namespace hk = xrsm::hostkit;

constexpr XrsmHandle kHandle = 8;
constexpr size_t kMaxEntries = 4;
constexpr size_t kMaxQuery = 3000;  // past the longest values text handed over
constexpr size_t kMaxBody = 8192;

// --- the host ------------------------------------------------------------

// The answer the component gives, as the input lays it out.
struct AnswerPlan {
  int32_t callResult = 0;
  bool noData = false;
  int32_t status = XRSM_POSTED_CONTENT_NOTHING;
  uint32_t announced = 0;
  std::vector<PostedContentEntry> entries;
  int64_t sizeSkew = 0;  // added to the honest size
  bool logFails = false;
};

struct Handed {
  std::string bytes;
  std::string url;
};

struct HostState {
  AnswerPlan plan;
  std::vector<Handed> handed;
  size_t calls = 0;
  size_t freed = 0;
  size_t logLines = 0;
  size_t records = 0;
  size_t errors = 0;
  uint64_t givenSize = 0;  // the size of the last answer handed out
};
HostState& State() {
  static HostState state;
  return state;
}

int32_t CallComponent(XrsmHandle a_handle, const ComponentRequest* a_request, ComponentOutput* a_output) {
  HostState& state = State();
  FUZZ_CHECK(a_handle == kHandle && a_request != nullptr && a_output != nullptr, "the call names its handle");
  FUZZ_CHECK(a_request->type == XRSM_REQUEST_POSTED_CONTENT && a_request->version == XRSM_REQUEST_VERSION,
             "a posted-content request");
  FUZZ_CHECK(a_request->size > 0 && a_request->record != nullptr, "nothing empty is asked about");
  const char* url = a_request->posted.url;
  FUZZ_CHECK(url != nullptr && a_request->posted.urlSize == std::strlen(url) + 1, "the URL size counts its NUL");
  state.handed.push_back({std::string(static_cast<const char*>(a_request->record), a_request->size), url});
  ++state.calls;
  const AnswerPlan& plan = state.plan;
  if (plan.callResult != 0 || plan.noData) return plan.callResult;
  // The answer as laid out: the head, then the entries there are, in a
  // block of the skewed size (never past what was written).
  const uint64_t honest = sizeof(XrsmPostedContentAnswer) + plan.entries.size() * sizeof(PostedContentEntry);
  const int64_t skewed = static_cast<int64_t>(XRSM_POSTED_ANSWER_SIZE(plan.announced)) + plan.sizeSkew;
  const uint64_t size = skewed <= 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(skewed), honest);
  auto* block = static_cast<uint8_t*>(HostHeap::AllocateForHost(honest));
  FUZZ_CHECK(block != nullptr, "the host heap is out of memory");
  const XrsmPostedContentAnswer head{plan.status, plan.announced};
  std::memcpy(block, &head, sizeof head);
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    std::memcpy(block + sizeof head + i * sizeof(PostedContentEntry), &plan.entries[i], sizeof(PostedContentEntry));
  }
  a_output->data = block;
  a_output->size = size;
  state.givenSize = size;
  return 0;
}

void FreeOutput(XrsmHandle a_handle, ComponentOutput* a_output) {
  FUZZ_CHECK(a_handle == kHandle, "the answer goes back to its component");
  ++State().freed;
  HostHeap::Free(a_output->data);
  a_output->data = nullptr;
  a_output->size = 0;
}

int32_t PostLogLine(int32_t, int32_t a_component, const char16_t* a_line, uint32_t) {
  FUZZ_CHECK(a_component == XRSM_COMPONENT_POSTED_CONTENT && a_line != nullptr, "a posted-content log line");
  FUZZ_CHECK(std::char_traits<char16_t>::length(a_line) < 2193, "a log line fits the log's buffer");
  ++State().logLines;
  return State().plan.logFails ? XRSM_E_FAILED : 0;
}

int32_t PostRecord(int32_t, int32_t a_component, const void* a_record, uint32_t a_size) {
  FUZZ_CHECK(a_component == XRSM_COMPONENT_POSTED_CONTENT && a_size == sizeof(PostedContentRecord),
             "a posted-content record");
  PostedContentRecord record;
  std::memcpy(&record, a_record, sizeof record);
  FUZZ_CHECK(std::find(std::begin(record.name), std::end(record.name), u'\0') != std::end(record.name),
             "the record's name ends within its field");
  FUZZ_CHECK(std::find(std::begin(record.url), std::end(record.url), u'\0') != std::end(record.url),
             "the record's URL ends within its field");
  ++State().records;
  return 0;
}

void ReportError(int32_t, int32_t, int32_t) { ++State().errors; }

const HostInterface& HostTable() {
  static const HostInterface table = [] {
    HostInterface made{};
    made.ReportError = &ReportError;
    made.Allocate = &HostHeap::Allocate;
    made.Free = &HostHeap::Free;
    made.PostRecord = &PostRecord;
    made.PostLogLine = &PostLogLine;
    made.CallComponent = &CallComponent;
    made.FreeOutput = &FreeOutput;
    return made;
  }();
  return table;
}

// The process around the check: no templates loaded, so the form-data
// page is empty; the rest as a process without settings has it.
class Services : public CScanServices {
 public:
  uint32_t GetLogOptions() const noexcept override { return 0; }
  uint8_t GetContentCheckOptions() const noexcept override { return 0; }
  const CTemplateStore& GetTemplates() const noexcept override { return m_store; }
  ApprovalSettings GetApprovalSettings() const override { return {}; }
  bool IsReportedDownload(std::string_view) const override { return false; }
  FeedbackQueue& GetFeedbackQueue() const noexcept override { return m_queue; }

 private:
  CTemplateStore m_store;
  mutable FeedbackQueue m_queue;
};

const Services& TheServices() {
  static const Services services;
  return services;
}

AnswerPlan PlanAnswer(FuzzedDataProvider& a_input) {
  AnswerPlan plan;
  plan.callResult = a_input.ConsumeIntegralInRange(0, 7) == 0 ? XRSM_E_FAILED : 0;
  plan.noData = a_input.ConsumeIntegralInRange(0, 7) == 0;
  switch (a_input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      plan.status = XRSM_POSTED_CONTENT_NOTHING;
      break;
    case 1:
      plan.status = XRSM_POSTED_CONTENT_REFUSE;
      break;
    default:
      plan.status = a_input.ConsumeIntegral<int32_t>();
      break;
  }
  const size_t entries = a_input.ConsumeIntegralInRange<size_t>(0, kMaxEntries);
  for (size_t i = 0; i < entries; ++i) {
    PostedContentEntry entry{};
    entry.status = a_input.ConsumeBool() ? static_cast<uint32_t>(plan.status) : a_input.ConsumeIntegral<uint32_t>();
    const std::string name = a_input.ConsumeRandomLengthString(2 * XRSM_POSTED_NAME_SIZE + 8);
    std::memcpy(entry.name, name.data(), std::min(name.size(), sizeof entry.name));
    entry.value = a_input.ConsumeIntegral<uint32_t>();
    plan.entries.push_back(entry);
  }
  switch (a_input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      plan.announced = a_input.ConsumeIntegral<uint32_t>();
      break;
    case 1:
      plan.announced = static_cast<uint32_t>(entries) + a_input.ConsumeIntegralInRange<uint32_t>(1, 3);
      break;
    default:
      plan.announced = static_cast<uint32_t>(entries);
      break;
  }
  if (a_input.ConsumeIntegralInRange(0, 3) == 0) plan.sizeSkew = a_input.ConsumeIntegralInRange<int64_t>(-90, 90);
  plan.logFails = a_input.ConsumeIntegralInRange(0, 7) == 0;
  return plan;
}

// What a check's result must be for the answer planned, when it asked
// once.
void CheckAnswerHandled(int32_t a_result, const CHttpScanData& a_message) {
  const HostState& state = State();
  const AnswerPlan& plan = state.plan;
  FUZZ_CHECK(state.freed == state.calls, "every answer is given back once");
  FUZZ_CHECK(a_result == 0 || a_result == XRSM_FLOW_PAGE || a_result == XRSM_E_FAILED, "a known result");
  if (a_result == XRSM_FLOW_PAGE) {
    FUZZ_CHECK(a_message.GetPieceCount() > 0 && KindOf(*a_message.GetPieces().front()) == PieceKind::StatusLine,
               "a refusal answers with the form-data page");
  }
  if (state.calls != 1) return;
  // An answer of the announced size holds that many of the entries written.
  const std::vector<PostedContentEntry> read(
      plan.entries.begin(), plan.entries.begin() + std::min<size_t>(plan.entries.size(), plan.announced));
  if (plan.callResult != 0) {
    FUZZ_CHECK(a_result == XRSM_E_FAILED, "a failed call fails the check");
  } else if (plan.noData || state.givenSize == 0) {
    FUZZ_CHECK(a_result == 0, "no answer lets the values pass");
  } else if (state.givenSize != XRSM_POSTED_ANSWER_SIZE(plan.announced)) {
    FUZZ_CHECK(a_result == XRSM_E_FAILED && state.errors > 0, "an answer of the wrong size is refused");
    FUZZ_CHECK(state.logLines == 0 && state.records == 0, "nothing of a refused answer is logged");
  } else if (plan.status == XRSM_POSTED_CONTENT_NOTHING) {
    size_t quiet = 0;
    for (const PostedContentEntry& entry : read) quiet += entry.status == XRSM_POSTED_CONTENT_NOTHING;
    FUZZ_CHECK(state.records == 0, "entries that report nothing post no record");
    if (!plan.logFails) {
      FUZZ_CHECK(a_result == 0 && state.logLines == quiet, "each quiet entry is logged and the values pass");
    }
  } else if (plan.status == XRSM_POSTED_CONTENT_REFUSE) {
    size_t refusing = 0;
    for (const PostedContentEntry& entry : read) refusing += entry.status == XRSM_POSTED_CONTENT_REFUSE;
    if (!plan.logFails) {
      FUZZ_CHECK(a_result == XRSM_FLOW_PAGE, "a refusal answers with the page");
      FUZZ_CHECK(state.logLines == std::min<size_t>(refusing, 1) && state.records == state.logLines,
                 "the first refusing entry is logged with its record");
    }
  } else {
    FUZZ_CHECK(a_result == XRSM_E_FAILED, "an unknown status fails the check");
  }
}

void Prepare(FuzzedDataProvider& a_input) {
  HostState& state = State();
  state = HostState{};
  state.plan = PlanAnswer(a_input);
}

CheckContext Context(uint32_t a_types) {
  CheckContext context;
  context.host = Host(&HostTable());
  context.kind = XRSM_KIND_CONTEXT;
  context.postedContentHandle = kHandle;
  context.postedContentTypes = a_types;
  return context;
}

class Message {
 public:
  Message(const std::vector<hk::PieceContent>& a_pieces, const hk::RecordFields& a_fields) {
    MessagePiece* chain = hk::BuildChain(HostHeap::Memory(), a_pieces);
    FUZZ_CHECK(chain != nullptr, "the chain cannot be built");
    m_record = hk::BuildRecord(HostHeap::Memory(), a_fields, chain);
    FUZZ_CHECK(m_record != nullptr, "the record cannot be built");
    m_message = std::make_unique<CHttpScanData>(&HostHeap::Allocate, &HostHeap::Free, m_record);
  }
  ~Message() { hk::FreeRecord(HostHeap::Memory(), m_message->GetHostRecord(true)); }
  CHttpScanData& scan() { return *m_message; }

 private:
  XrsmTransactionRecord* m_record = nullptr;
  std::unique_ptr<CHttpScanData> m_message;
};

std::string WithoutNul(std::string a_text) {
  a_text.erase(std::remove(a_text.begin(), a_text.end(), '\0'), a_text.end());
  return a_text;
}

// The text the component is shown for one query: its values, decoded.
std::string ShownForQuery(std::string_view a_query) {
  std::string values = BuildQueryValuesText(a_query);
  if (values.size() > XRSM_POSTED_VALUES_MAX) return {};
  values.resize(strnlen(values.c_str(), values.size()));
  std::vector<char> buffer(values.begin(), values.end());
  buffer.push_back('\0');
  const int32_t length = DecodePercent(buffer.data(), buffer.data());
  return std::string(buffer.data(), static_cast<size_t>(length));
}

// --- kind 0: values texts and percent decoding ------------------------------

void ValuesText(FuzzedDataProvider& a_input) {
  const std::string query = a_input.ConsumeRandomLengthString(kMaxQuery);
  const std::string values = BuildQueryValuesText(query);
  FUZZ_CHECK(values.size() <= query.size(), "the values text is never longer than its query");
  if (query.find_first_of("=&") == std::string::npos) {
    std::string expected = query;
    std::replace(expected.begin(), expected.end(), '+', '\n');
    FUZZ_CHECK(values == expected, "a query without delimiters is one text with its + as line ends");
  } else {
    FUZZ_CHECK(values.find_first_of("=&+") == std::string::npos, "values hold no delimiter and no +");
    FUZZ_CHECK(values.empty() || (values.front() != '\n' && values.back() != '\n') ||
                   query.find('\n') != std::string::npos,
               "values are joined, never led or ended by a line end of their own");
  }

  // Any bytes, each percent-encoded or not at random, decode back.
  const std::string plain = WithoutNul(a_input.ConsumeRandomLengthString(512));
  std::string encoded;
  for (const char c : plain) {
    if (c == '%' || a_input.ConsumeBool()) {
      static constexpr char kUpper[] = "0123456789ABCDEF";
      static constexpr char kLower[] = "0123456789abcdef";
      const char* digits = a_input.ConsumeBool() ? kUpper : kLower;
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += digits[byte >> 4];
      encoded += digits[byte & 0xF];
    } else {
      encoded += c;
    }
  }
  std::vector<char> output(encoded.size() + 1, 'x');
  const int32_t length = DecodePercent(encoded.c_str(), output.data());
  FUZZ_CHECK(length >= 0 && std::string(output.data(), static_cast<size_t>(length)) == plain,
             "percent encoding decodes back to its bytes");
  FUZZ_CHECK(output[static_cast<size_t>(length)] == '\0', "the decoded text ends in a NUL");

  // The raw text decodes the same in place as into another buffer, to no
  // more bytes, and stops at its first NUL.
  const std::string raw = a_input.ConsumeRandomLengthString(512);
  std::vector<char> apart(raw.size() + 1, 'x');
  std::vector<char> inPlace(raw.begin(), raw.end());
  inPlace.push_back('\0');
  const int32_t apartLength = DecodePercent(raw.c_str(), apart.data());
  const int32_t inPlaceLength = DecodePercent(inPlace.data(), inPlace.data());
  FUZZ_CHECK(apartLength == inPlaceLength && std::memcmp(apart.data(), inPlace.data(), apartLength + 1) == 0,
             "decoding in place gives the same text");
  FUZZ_CHECK(static_cast<size_t>(apartLength) <= strnlen(raw.c_str(), raw.size()), "decoding never lengthens");
  if (raw.find('%') == std::string::npos) {
    FUZZ_CHECK(std::string(apart.data()) == std::string(raw.c_str()), "a text without % is its own decoding");
  }
  FUZZ_CHECK(DecodePercent(nullptr, apart.data()) == -1 && DecodePercent(raw.c_str(), nullptr) == -1,
             "a null argument is refused");
}

// --- kind 1: query strings of a request --------------------------------------

void QueryStrings(FuzzedDataProvider& a_input) {
  Prepare(a_input);
  std::string url = "http://forms.test/send" + WithoutNul(a_input.ConsumeRandomLengthString(kMaxQuery));
  std::string second = WithoutNul(a_input.ConsumeRandomLengthString(kMaxQuery));
  hk::RecordFields fields;
  fields.url = url;
  fields.secondUrl = second;
  fields.flags = XRSM_TXN_HEADER_PHASE;
  Message message({hk::RequestLine("GET /send HTTP/1.1"), hk::HeaderLine("Host: forms.test")}, fields);
  // What the record holds: both fields keep at most 2084 bytes.
  url = message.scan().GetUrl();
  second.resize(std::min<size_t>(second.size(), XRSM_URL_FIELD_SIZE - 1));

  const CheckContext context = Context(a_input.ConsumeIntegral<uint32_t>());
  const int32_t result = CheckQueryValues(context, TheServices(), message.scan());
  FUZZ_CHECK(State().freed == State().calls, "every answer is given back once");
  FUZZ_CHECK(result == 0 || result == XRSM_FLOW_PAGE || result == XRSM_E_FAILED, "a known result");

  // The queries asked about, in turn: the URL's, then the second URL's
  // unless the first was answered with the page. A query whose values
  // text is too long, or decodes to nothing, is not asked about.
  std::vector<std::string> shown;
  std::vector<std::string_view> queries;
  for (const std::string* text : {&url, &second}) {
    const size_t question = text->find('?');
    if (question == std::string::npos) continue;
    const std::string_view query = std::string_view(*text).substr(question + 1);
    queries.push_back(query);
    const std::string decoded = ShownForQuery(query);
    if (!decoded.empty()) shown.push_back(decoded);
  }
  const std::vector<Handed> handed = State().handed;
  FUZZ_CHECK(handed.size() == shown.size() || (result == XRSM_FLOW_PAGE && handed.size() == 1),
             "every query with values is asked about, until one is answered with the page");
  for (size_t i = 0; i < handed.size(); ++i) {
    FUZZ_CHECK(handed[i].bytes == shown[i], "the component is shown the decoded values text");
    FUZZ_CHECK(handed[i].url == url, "the transaction URL comes with it");
  }

  // One query on its own gives the result its answer asks for.
  if (!queries.empty()) {
    const AnswerPlan plan = State().plan;
    State() = HostState{};
    State().plan = plan;
    // On a message of its own: a page already answering the first one
    // leaves no request line to answer.
    Message alone({hk::RequestLine("GET /send HTTP/1.1"), hk::HeaderLine("Host: forms.test")}, fields);
    const int32_t single = CheckQueryString(context, TheServices(), alone.scan(), queries.back());
    CheckAnswerHandled(single, alone.scan());
    if (BuildQueryValuesText(queries.back()).size() > XRSM_POSTED_VALUES_MAX) {
      FUZZ_CHECK(single == XRSM_E_FAILED && State().calls == 0, "a values text past the limit is refused unasked");
    }
  }
}

// --- kind 2: posted bodies -----------------------------------------------------

struct TypeRow {
  std::string_view prefix;
  uint32_t bit;
  int8_t postedClass;
};
constexpr TypeRow kTypes[] = {
    {"application/x-www-form-urlencoded", 0x1, PostedContentClass::kForm},
    {"multipart/form-data", 0x2, PostedContentClass::kMultipart},
    {"text/", 0x4, PostedContentClass::kText},
    {"application/json", 0x8, PostedContentClass::kJson},
};

std::string InAnyCase(FuzzedDataProvider& a_input, std::string_view a_text) {
  std::string text(a_text);
  for (char& c : text) {
    if (a_input.ConsumeBool()) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return text;
}

void PostedBody(FuzzedDataProvider& a_input) {
  Prepare(a_input);
  const uint32_t switches = a_input.ConsumeIntegralInRange<uint32_t>(0, 0xF);
  const int typeForm = a_input.ConsumeIntegralInRange(0, 5);  // 0-3 a known prefix, 4 any text, 5 none
  std::string contentType;
  int8_t expectedClass = PostedContentClass::kNoType;
  if (typeForm < 4) {
    const TypeRow& row = kTypes[typeForm];
    contentType = InAnyCase(a_input, row.prefix) + WithoutNul(a_input.ConsumeRandomLengthString(24));
    expectedClass = (switches & row.bit) != 0 ? row.postedClass : PostedContentClass::kOther;
  } else if (typeForm == 4) {
    contentType = WithoutNul(a_input.ConsumeRandomLengthString(48));
  }
  const bool inFile = a_input.ConsumeBool();
  const std::string body = a_input.ConsumeRandomLengthString(kMaxBody);

  std::vector<hk::PieceContent> pieces = {hk::RequestLine("POST /send HTTP/1.1"), hk::HeaderLine("Host: forms.test")};
  if (typeForm < 5) pieces.push_back(hk::HeaderLine("Content-Type: " + contentType));
  const std::string path = xrsm::fuzz::ScratchFolder("xrsm-fuzz-posted-") + "/body";
  if (inFile) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << body;
    FUZZ_CHECK(file.good(), "the body file cannot be written");
    pieces.push_back(hk::FileBody(path));
  } else {
    pieces.push_back(hk::MemoryBody(body));
  }
  hk::RecordFields fields;
  fields.url = "http://forms.test/send";
  fields.flags = XRSM_TXN_BODY_PHASE;
  Message message(pieces, fields);
  const CheckContext context = Context(switches);

  const int8_t postedClass = ClassifyPostedContent(context, message.scan());
  if (typeForm != 4) {
    FUZZ_CHECK(postedClass == expectedClass, "the class is the Content-Type's, as its switch allows");
  } else {
    FUZZ_CHECK(postedClass >= PostedContentClass::kOther && postedClass <= PostedContentClass::kJson,
               "a known class");
  }
  const int32_t result = CheckPostedBody(context, TheServices(), message.scan());
  CheckAnswerHandled(result, message.scan());

  const HostState& state = State();
  FUZZ_CHECK(state.handed.size() <= 1, "a body is asked about once");
  std::string shown = body;
  if (postedClass == PostedContentClass::kForm) {
    std::replace(shown.begin(), shown.end(), '+', ' ');
    shown.resize(strnlen(shown.c_str(), shown.size()));
    std::vector<char> buffer(shown.begin(), shown.end());
    buffer.push_back('\0');
    shown.assign(buffer.data(), static_cast<size_t>(DecodePercent(buffer.data(), buffer.data())));
  }
  const bool asks = postedClass != PostedContentClass::kOther && !shown.empty();
  FUZZ_CHECK(state.handed.size() == (asks ? 1u : 0u), "a body of a class switched on is asked about");
  if (asks) FUZZ_CHECK(state.handed[0].bytes == shown, "the component is shown the body, a form decoded");
  if (inFile && result != XRSM_FLOW_PAGE) {
    std::ifstream file(path, std::ios::binary);
    const std::string left((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    FUZZ_CHECK(left == body, "a body file is read, never changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size) {
  FuzzedDataProvider input(a_data, a_size);
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
      ValuesText(input);
      break;
    case 1:
      QueryStrings(input);
      break;
    default:
      PostedBody(input);
      break;
  }
  FUZZ_CHECK(HostHeap::LiveBlocks() == 0, "every host block is given back");
  return 0;
}
