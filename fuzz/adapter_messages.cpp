// Messages as the proxy hands them to the adapter, any first line and any
// header fields (names and values of any bytes, some near or past the
// length limits): cut into the module's pieces and built back as the
// adapter does after a scan. Checked:
//   - a cut message either names a limit it passed (MessageTooLarge) or
//     holds the start line and one piece per field, in order, each within
//     the limits, with the facts (URL, host and port, status, types,
//     length) taken from those fields;
//   - the host and port of any URL text are plausible, and the type bits
//     of any type name exactly one class;
//   - the lines the module gives back, edited at random, build a message
//     whose header is exactly those lines (the proxy's names kept for the
//     fields it knew), and whose request line follows the edited one;
//   - a page answer is parsed from the lines with their CR LF, and
//     anything but a status line is refused.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fake_ecap_message.h"
#include "fuzz_support.h"
#include "message_build.h"
#include "message_cut.h"

namespace {

namespace ec = xrsm::ecap;
namespace fake = xrsm::ecap::fake;

// With ordinary texts, 24 fields make at most 24 * (40 + 2 + 200 + 2) = 5856 bytes, so a much
// larger header has to come from the long texts that Text gives now and then.
constexpr size_t kMaxFields = 24;
// Some names appear in more than one letter case, so a message can hold the same field twice under
// different spellings. Edit draws from this table too, which lets an edited line name a field the
// message already had.
constexpr const char* kNames[] = {"Host",           "Content-Type", "Content-Length", "Location", "Content-Disposition",
                                  "content-length", "HOST",         "X-Scan",         "Via",      "Transfer-Encoding"};
constexpr const char* kMethods[] = {"GET", "POST", "CONNECT", "HEAD", "PUT", "OPTIONS", "PROPFIND"};

// A text of any bytes, or now and then one of a length near a limit.
std::string Text(FuzzedDataProvider& a_input, size_t a_most) {
  // The long form is taken when the draw is 0. FuzzedDataProvider returns the lower bound once its
  // bytes are used up, so an exhausted input also lands on the long form, with the first length of
  // kNear and the letter 'a'.
  if (a_input.ConsumeIntegralInRange(0, 255) != 0) return a_input.ConsumeRandomLengthString(a_most);
  static constexpr size_t kNear[] = {ec::kMaxLineBytes - 16, ec::kMaxLineBytes - 2, ec::kMaxLineBytes};
  // The three bases reach from 16 bytes below the line limit to 20 above it, so that both sides of
  // the limit and the limit itself are met. A long text costs the input only a few bytes, as its
  // content is one repeated letter.
  const size_t length = a_input.PickValueInArray(kNear) + a_input.ConsumeIntegralInRange<size_t>(0, 20);
  return std::string(length, static_cast<char>(a_input.ConsumeIntegralInRange<int>('a', 'z')));
}

// Folds ASCII letters only. Bytes from 0x80 up stay as they are, whatever the locale.
std::string Lower(std::string_view a_text) {
  std::string lower(a_text);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return lower;
}

fake::Message BuildVirgin(FuzzedDataProvider& a_input, bool a_isRequest) {
  fake::Message message(a_isRequest);
  const libecap::Version version(a_input.ConsumeIntegralInRange(-1, 12), a_input.ConsumeIntegralInRange(-1, 12));
  message.firstLine().version(version);
  if (a_isRequest) {
    const std::string method = a_input.ConsumeBool() ? a_input.PickValueInArray(kMethods) : Text(a_input, 80);
    // A free method may be empty or longer than 64 bytes. Both are refused when the request is
    // cut, and the entry point counts them as a bad start line.
    message.request().method(libecap::Name(method));
    message.request().uri(libecap::Area::FromTempString(Text(a_input, 512)));
  } else {
    // The second form covers negative codes and codes of more than three digits, which CheckFacts
    // expects to come out as status 0 or as a code from 100 to 999.
    message.status().statusCode(a_input.ConsumeBool() ? a_input.ConsumeIntegralInRange(100, 599)
                                                      : a_input.ConsumeIntegral<int>());
    message.status().reasonPhrase(libecap::Area::FromTempString(Text(a_input, 64)));
  }
  const size_t fields = a_input.ConsumeIntegralInRange<size_t>(0, kMaxFields);
  for (size_t i = 0; i < fields; ++i) {
    const std::string name = a_input.ConsumeBool() ? a_input.PickValueInArray(kNames) : Text(a_input, 40);
    const std::string value = Text(a_input, 200);
    // The name may be empty and the value may hold colons, blanks or line ends, as nothing is
    // filtered here.
    message.fields().fields.push_back({libecap::Name(name), value});
  }
  if (a_input.ConsumeBool()) message.addBody();
  return message;
}

// Which limit a message passes, if any, by the rules the adapter states.
bool PassesALimit(const fake::Message& a_message, size_t a_startLineBytes, bool a_badStart) {
  if (a_badStart || a_startLineBytes > ec::kMaxLineBytes) return true;
  // Each line counts with its CR LF. A start line of 15 bytes and the field "Host: a" give 15 + 2
  // = 17, then 17 + 7 + 2 = 26.
  size_t total = a_startLineBytes + 2;
  size_t lines = 1;  // the start line counts among them
  for (const fake::Header::Field& field : a_message.fields().fields) {
    const size_t line = field.name.image().size() + 2 + field.value.size();
    // A field without a name is refused as if it passed a limit, so it has to count as one here.
    if (field.name.image().empty() || line > ec::kMaxLineBytes) return true;
    // Tested before the field is added: a header of exactly kMaxHeaderBytes still fits, and with
    // the start line counted, at most kMaxHeaderLines - 1 fields do.
    if (lines >= ec::kMaxHeaderLines || total + line + 2 > ec::kMaxHeaderBytes) return true;
    total += line + 2;
    ++lines;
  }
  return false;
}

// Text without a host is a correct result and ends the check. The rules below bind only a host
// that was found.
void CheckHost(std::string_view a_url) {
  const std::optional<ec::UrlHost> host = ec::HostOfUrl(a_url);
  if (!host) return;
  FUZZ_CHECK(!host->host.empty() && host->port != 0, "a host has a name and a port");
  FUZZ_CHECK(host->host == Lower(host->host), "the host is lower case");
  FUZZ_CHECK(host->host.find_first_of("/?#") == std::string::npos, "the host holds no path, query or fragment");
}

// On refusal the facts come back empty, without even a start line, so the caller must look at
// a_refused before it indexes the lines. Only MessageTooLarge is caught; another exception leaves
// the fuzz target and counts as a crash.
ec::MessageFacts Cut(const fake::Message& a_message, bool a_isRequest, bool& a_refused) {
  a_refused = false;
  try {
    return a_isRequest ? ec::CutRequest(a_message) : ec::CutResponse(a_message);
  } catch (const ec::MessageTooLarge&) {
    a_refused = true;
    return {};
  }
}

void CheckFacts(const fake::Message& a_message, bool a_isRequest, const ec::MessageFacts& a_facts) {
  const auto& fields = a_message.fields().fields;
  // Has to come first, because the checks below index lines[0] and lines[i + 1] by the number of
  // fields.
  FUZZ_CHECK(a_facts.lines.size() == fields.size() + 1, "one piece per field after the start line");
  FUZZ_CHECK(a_facts.lines[0].kind == (a_isRequest ? XRSM_PIECE_REQUEST_LINE : XRSM_PIECE_STATUS_LINE),
             "the start line comes first");
  size_t total = a_facts.lines[0].bytes.size() + 2;
  for (size_t i = 0; i < fields.size(); ++i) {
    const xrsm::hostkit::PieceContent& line = a_facts.lines[i + 1];
    FUZZ_CHECK(line.kind == XRSM_PIECE_HEADER_LINE, "a field is a header line");
    // The value is compared untrimmed: cutting keeps leading blanks, which only the rewritten
    // header drops.
    FUZZ_CHECK(line.bytes == fields[i].name.image() + ": " + fields[i].value, "a field is cut as name: value");
    FUZZ_CHECK(line.bytes.size() <= ec::kMaxLineBytes, "a header line is within the line limit");
    total += line.bytes.size() + 2;
  }
  FUZZ_CHECK(a_facts.lines[0].bytes.size() <= ec::kMaxLineBytes, "the start line is within the line limit");
  FUZZ_CHECK(total <= ec::kMaxHeaderBytes, "the header is within its limit");
  FUZZ_CHECK(a_facts.hasBody == (a_message.body() != nullptr), "the body is there when the message has one");
  FUZZ_CHECK(a_facts.contentType == Lower(a_facts.contentType) && a_facts.contentType.find(';') == std::string::npos,
             "the content type is lower case without parameters");
  // Only rules out unknown bits. That exactly one class is set is checked at the end of the entry
  // point, on free type texts.
  FUZZ_CHECK((ec::ResponseTypeBits(a_facts.contentType, a_facts.contentDisposition) &
              ~uint32_t{ec::kTypeDownload | ec::kTypePage | ec::kTypeMedia | ec::kTypeArchive}) == 0,
             "type bits are the four known ones");
  if (a_isRequest) {
    const std::string target = dynamic_cast<const libecap::RequestLine&>(a_message.firstLine()).uri().toString();
    // Stops at "HTTP/" and leaves the version digits uncompared.
    FUZZ_CHECK(a_facts.lines[0].bytes.starts_with(a_facts.method + " " + target + " HTTP/"),
               "the request line is method, target and version");
    // An empty host means that none was taken from the request, so there is nothing to compare.
    // Otherwise the URL in the facts is parsed again and must give the same host and port.
    if (!a_facts.host.empty()) {
      const auto host = ec::HostOfUrl(a_facts.url);
      FUZZ_CHECK(host && host->host == a_facts.host && host->port == a_facts.port, "host and port are the URL's");
    }
  } else {
    FUZZ_CHECK(a_facts.status == 0 || (a_facts.status >= 100 && a_facts.status <= 999), "a status code or none");
    FUZZ_CHECK(a_facts.lines[0].bytes.starts_with("HTTP/"), "the status line starts with the version");
  }
}

// The module's edits of the lines it was given: start line replaced,
// lines dropped, replaced or added.
std::vector<std::string> Edit(FuzzedDataProvider& a_input, std::vector<std::string> a_lines) {
  const size_t edits = a_input.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < edits && !a_lines.empty(); ++i) {
    // Drawn from the current size, as earlier edits may have changed it. Position 0 makes the drop
    // and replace cases do nothing, so the start line is never removed and the list cannot run
    // empty here.
    const size_t at = a_input.ConsumeIntegralInRange<size_t>(0, a_lines.size() - 1);
    // Drawn before the kind of edit is known, so a dropped line uses up its text as well. The free
    // form often has no colon and then names no field.
    const std::string text = a_input.ConsumeBool() ? std::string(a_input.PickValueInArray(kNames)) + ": " +
                                                         a_input.ConsumeRandomLengthString(40)
                                                   : a_input.ConsumeRandomLengthString(80);
    switch (a_input.ConsumeIntegralInRange(0, 3)) {
      case 0:
        a_lines[0] = text;
        break;
      case 1:
        if (at > 0) a_lines.erase(a_lines.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case 2:
        if (at > 0) a_lines[at] = text;
        break;
      default:
        a_lines.push_back(text);
        break;
    }
  }
  return a_lines;
}

void CheckRewritten(const fake::Message& a_virgin, const std::vector<std::string>& a_virginLines,
                    const std::vector<std::string>& a_lines, bool a_isRequest) {
  const libecap::shared_ptr<libecap::Message> built = ec::RewrittenClone(a_virgin, a_virginLines, a_lines);
  auto& clone = dynamic_cast<fake::Message&>(*built);
  const auto& fields = clone.fields().fields;
  // Without a change only the number of fields is compared. The line rules below would not fit
  // here: they trim leading blanks, and a field name of any bytes may itself hold a colon.
  if (a_lines == a_virginLines) {
    FUZZ_CHECK(fields.size() == a_virgin.fields().fields.size(), "unchanged lines give the message as it was");
    return;
  }
  // The header is exactly the lines that name a field, values without
  // their leading blanks.
  size_t at = 0;
  for (size_t i = 1; i < a_lines.size(); ++i) {
    const size_t colon = a_lines[i].find(':');
    // "abc" and ": x" name no field and must leave no trace in the header, while "a:" is a field
    // with an empty value.
    if (colon == 0 || colon == std::string::npos) continue;
    std::string_view value = std::string_view(a_lines[i]).substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    FUZZ_CHECK(at < fields.size(), "every field line is in the header");
    // Compared with SameName instead of ==, because a field the proxy knew keeps the proxy's own
    // name.
    FUZZ_CHECK(fake::SameName(fields[at].name.image(), std::string_view(a_lines[i]).substr(0, colon)),
               "a field keeps its name");
    FUZZ_CHECK(fields[at].value == value, "a field keeps its value");
    ++at;
  }
  // The loop proves that each field line is there; the equal count proves that no dropped or
  // invented field is left over.
  FUZZ_CHECK(at == fields.size(), "nothing else is in the header");
  if (!a_isRequest || a_lines.empty()) return;
  const std::string& line = a_lines.front();
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  // The line is split at its first and last space, which must differ. "GET /a b HTTP/1.1" has them
  // at 3 and 8, so the method is "GET" and the target the 4 bytes "/a b". "GET /" has one space
  // and cannot be split.
  const bool applies = (a_virginLines.empty() || line != a_virginLines.front()) && first != std::string::npos &&
                       last != first;
  const auto& virginLine = dynamic_cast<const libecap::RequestLine&>(a_virgin.firstLine());
  const auto& cloneLine = dynamic_cast<const libecap::RequestLine&>(clone.firstLine());
  if (applies) {
    FUZZ_CHECK(cloneLine.method().image() == line.substr(0, first), "the method is the edited line's");
    FUZZ_CHECK(cloneLine.uri().toString() == line.substr(first + 1, last - first - 1), "the target is the edited line's");
  } else {
    FUZZ_CHECK(cloneLine.method().image() == virginLine.method().image() &&
                   cloneLine.uri().toString() == virginLine.uri().toString(),
               "a request line that cannot be split leaves the first line alone");
  }
}

void CheckNewResponse(const std::vector<std::string>& a_lines, bool a_withBody) {
  fake::Host& host = fake::RegisteredHost();
  // The host object outlives this call. Without the reset, a message made for an earlier input
  // could satisfy the checks on lastMade below.
  host.lastMade.reset();
  try {
    const libecap::shared_ptr<libecap::Message> page = ec::NewResponse(a_lines, a_withBody);
    // Reached only when NewResponse did not throw, so lines without a status line must have ended
    // in the handler instead.
    FUZZ_CHECK(ec::StartsWithStatusLine(a_lines), "only a status line makes a response");
    FUZZ_CHECK(host.lastMade && host.lastMade->fields().parsed == ec::HeaderBlock(a_lines),
               "the response is parsed from the lines and their CR LF");
    FUZZ_CHECK((page->body() != nullptr) == a_withBody, "the page has a body when asked");
  } catch (const std::runtime_error&) {
    // A refused start line, or lines the host cannot parse.
    FUZZ_CHECK(!ec::StartsWithStatusLine(a_lines) || host.lastMade, "a status line is handed to the host");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size) {
  FuzzedDataProvider input(a_data, a_size);
  const bool isRequest = input.ConsumeBool();
  const fake::Message virgin = BuildVirgin(input, isRequest);

  bool refused = false;
  const ec::MessageFacts facts = Cut(virgin, isRequest, refused);
  if (refused) {
    const auto& line = virgin.firstLine();
    size_t startBytes = 0;
    bool badStart = false;
    if (isRequest) {
      const auto& request = dynamic_cast<const libecap::RequestLine&>(line);
      const std::string method = request.method().image();
      // These three are refused on their own, before any sum of lengths.
      badStart = method.empty() || method.size() > 64 || request.uri().size > ec::kMaxLineBytes;
      startBytes = method.size() + 1 + request.uri().size + 1 + std::string_view("HTTP/1.1").size();
    } else {
      const auto& status = dynamic_cast<const libecap::StatusLine&>(line);
      const int code = status.statusCode();
      // A code outside 100 to 999 counts as one digit, in line with the status 0 that CheckFacts
      // allows. For 200 and "OK" the sum is 8 + 1 + 3 + 1 + 2 = 15.
      const size_t digits = code >= 100 && code <= 999 ? 3 : 1;
      startBytes = std::string_view("HTTP/1.1").size() + 1 + digits + 1 + status.reasonPhrase().size;
      badStart = status.reasonPhrase().size > ec::kMaxLineBytes - 16;
    }
    // Tests one direction: a refusal needs a reason. The other, that an accepted message keeps
    // within the line and header limits, is left to CheckFacts.
    FUZZ_CHECK(PassesALimit(virgin, startBytes, badStart), "only a message past a limit is refused");
  } else {
    CheckFacts(virgin, isRequest, facts);
    const std::vector<std::string> virginLines = ec::LineTexts(facts.lines);
    FUZZ_CHECK(virginLines.size() == facts.lines.size(), "every line is a text");
    const std::vector<std::string> lines = Edit(input, virginLines);
    CheckRewritten(virgin, virginLines, lines, isRequest);
    // The edited lines serve again as a page answer. Those of a request normally start with no
    // status line and so test the refusal.
    CheckNewResponse(lines, input.ConsumeBool());
  }
  // Runs after both branches, so a refused message still leaves the URL and type checks something
  // to do.
  CheckHost(input.ConsumeRandomLengthString(256));
  const std::string type = input.ConsumeRandomLengthString(64);
  const uint32_t bits = ec::ResponseTypeBits(type, input.ConsumeRandomLengthString(32));
  FUZZ_CHECK(bits == ec::kTypeDownload || bits == ec::kTypePage || bits == ec::kTypeMedia || bits == ec::kTypeArchive,
             "one class of type");
  return 0;
}
