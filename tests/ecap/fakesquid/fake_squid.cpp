/*
 * Plays Squid's part towards a libecap adapter in repeatable steps, so that an adapter can run
 * without a proxy. Message text is parsed into a start line, fields and an optional body, and a
 * transaction joins a virgin message with its cause and body bytes. Run starts the adapter, then
 * alternates between feeding it virgin bytes through a bounded pipe and pulling its adapted body.
 * The adapter calls back, often from inside those calls, to choose its answer and steer both
 * flows, so state is updated before control passes to it. Misuse goes to Fault, and Run returns
 * the collected outcome.
 */
#include "fake_squid.h"

#include <libecap/common/area.h>
#include <libecap/common/named_values.h>
#include <libecap/common/registry.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace xrsm::ecap::fakesquid {
namespace {

// Folds A to Z alone, so the result does not depend on the locale, and bytes outside ASCII must
// match exactly.
bool SameName(const std::string& a_left, const std::string& a_right) {
  if (a_left.size() != a_right.size()) return false;
  for (size_t i = 0; i < a_left.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a_left[i]) != lower(a_right[i])) return false;
  }
  return true;
}

// Accepts lines ended by LF or CR LF and a last line without an ending. It stops at the first
// empty line, so "A: 1\r\nB: 2\r\n\r\nbody" gives two lines and the body text is left out.
std::vector<std::string> SplitLines(const std::string& a_text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < a_text.size()) {
    size_t end = a_text.find('\n', start);
    if (end == std::string::npos) end = a_text.size();
    std::string line = a_text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty()) break;  // the end of the header
    lines.push_back(std::move(line));
  }
  return lines;
}

// Takes exactly eight characters with the digits at positions 5 and 7: HTTP/1.1 gives 1 and 1,
// while HTTP/2 is too short and throws.
libecap::Version ParseVersion(const std::string& a_text) {
  if (a_text.size() == 8 && a_text.starts_with("HTTP/") && a_text[6] == '.') {
    return libecap::Version(a_text[5] - '0', a_text[7] - '0');
  }
  throw std::invalid_argument("not an HTTP version: " + a_text);
}

// Guards g_debugText, which closeDebug appends to and TakeDebugText empties.
std::mutex g_debugMutex;
std::string g_debugText;

class FakeHost : public libecap::host::Host {
 public:
  std::string uri() const override { return "ecap://xrsm.invalid/fake-squid"; }
  void describe(std::ostream& a_out) const override { a_out << "fake Squid"; }
  void noteVersionedService(const char*, const libecap::weak_ptr<libecap::adapter::Service>&) override {}
  // Each call hands out a new stream, whatever the verbosity. The adapter must give it back
  // through closeDebug, which collects the text and deletes the stream; until then TakeDebugText
  // does not see it.
  std::ostream* openDebug(libecap::LogVerbosity) override { return new std::ostringstream(); }
  void closeDebug(std::ostream* a_debug) override {
    auto* text = dynamic_cast<std::ostringstream*>(a_debug);
    if (text != nullptr) {
      std::lock_guard lock(g_debugMutex);
      g_debugText += text->str() + "\n";
    }
    delete a_debug;
  }
  libecap::shared_ptr<libecap::Message> newRequest() const override {
    return libecap::shared_ptr<libecap::Message>(new FakeMessage(true));
  }
  libecap::shared_ptr<libecap::Message> newResponse() const override {
    return libecap::shared_ptr<libecap::Message>(new FakeMessage(false));
  }
};

}  // namespace

void InstallHost() {
  // Every FakeXaction constructor comes through here, and the flag keeps the process to one
  // registration.
  static std::once_flag once;
  std::call_once(once, [] { libecap::RegisterHost(libecap::shared_ptr<libecap::host::Host>(new FakeHost())); });
}

std::string TakeDebugText() {
  std::lock_guard lock(g_debugMutex);
  std::string text;
  // Swapping under the lock empties the shared text, so a piece of debug output is returned by one
  // call and not again by the next.
  text.swap(g_debugText);
  return text;
}

// --- header -------------------------------------------------------------------

bool FakeHeader::hasAny(const libecap::Name& a_name) const { return Find(a_name.image()).has_value(); }

// Joins repeated fields in their order: two Via fields "a" and "b" give "a, b". A missing name
// gives an empty area, the same as an empty value; hasAny tells the two apart.
libecap::Header::Value FakeHeader::value(const libecap::Name& a_name) const {
  std::string joined;
  for (const auto& [name, value] : fields) {
    if (!SameName(name, a_name.image())) continue;
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return libecap::Area::FromTempString(joined);
}

// Appends even when the name is already present. The value is copied by its size, so zero bytes in
// it survive.
void FakeHeader::add(const libecap::Name& a_name, const libecap::Header::Value& a_value) {
  fields.emplace_back(a_name.image(), std::string(a_value.start, a_value.size));
}

void FakeHeader::removeAny(const libecap::Name& a_name) {
  std::erase_if(fields, [&](const auto& a_field) { return SameName(a_field.first, a_name.image()); });
}

// The loop runs over the vector itself, so a visitor must not add or remove fields of this header.
void FakeHeader::visitEach(libecap::NamedValueVisitor& a_visitor) const {
  for (const auto& [name, value] : fields) a_visitor.visit(libecap::Name(name), libecap::Area::FromTempString(value));
}

libecap::Area FakeHeader::image() const {
  std::string text;
  for (const auto& [name, value] : fields) text += name + ": " + value + "\r\n";
  return libecap::Area::FromTempString(text);
}

// Replaces the fields held before. In a header that belongs to a message, a leading start line
// goes to that message; one without an owner reads each line as a field.
void FakeHeader::parse(const libecap::Area& a_buffer) {
  fields.clear();
  std::vector<std::string> lines = SplitLines(std::string(a_buffer.start, a_buffer.size));
  if (!lines.empty() && m_owner != nullptr &&
      (lines.front().starts_with("HTTP/") || lines.front().find(':') == std::string::npos ||
       lines.front().find(' ') < lines.front().find(':'))) {
    m_owner->ParseStartLine(lines.front());
    lines.erase(lines.begin());
  }
  for (const std::string& line : lines) {
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) throw std::invalid_argument("not a header line: " + line);
    std::string value = line.substr(colon + 1);
    // For a value of blanks alone the search returns npos, and erase then clears the whole string.
    value.erase(0, value.find_first_not_of(" \t"));
    fields.emplace_back(line.substr(0, colon), value);
  }
}

// Returns the first match, unlike value, which joins them. An absent field gives nullopt and an
// empty one an empty string.
std::optional<std::string> FakeHeader::Find(const std::string& a_name) const {
  for (const auto& [name, value] : fields) {
    if (SameName(name, a_name)) return value;
  }
  return std::nullopt;
}

// --- message -------------------------------------------------------------------

FakeMessage::FakeMessage(bool a_request) : m_request(a_request) { m_header.m_owner = this; }

FakeMessage::FakeMessage(const FakeMessage& a_other)
    : requestLine(a_other.requestLine),
      statusLine(a_other.statusLine),
      m_request(a_other.m_request),
      m_header(a_other.m_header),
      m_body(a_other.m_body) {
  // The copied header still points to the original message. Without this line, parsing into the
  // copy's header would rewrite the original's start line, or reach a message already destroyed.
  m_header.m_owner = this;
}

void FakeMessage::ParseStartLine(const std::string& a_line) {
  const size_t first = a_line.find(' ');
  if (first == std::string::npos) throw std::invalid_argument("not a start line: " + a_line);
  if (m_request) {
    // The URI is what lies between the first and the last space, so "GET /a b HTTP/1.1" keeps "/a
    // b" whole.
    const size_t last = a_line.rfind(' ');
    if (last == first) throw std::invalid_argument("not a request line: " + a_line);
    requestLine.m_method = a_line.substr(0, first);
    requestLine.m_uri = a_line.substr(first + 1, last - first - 1);
    requestLine.m_version = ParseVersion(a_line.substr(last + 1));
  } else {
    statusLine.m_version = ParseVersion(a_line.substr(0, first));
    statusLine.m_code = std::stoi(a_line.substr(first + 1, 3));
    // In "HTTP/1.1 200 OK" the first space is at 8, the code at 9 to 11 and the reason at 13,
    // which is first + 5. A line that ends after the code is shorter than that, and substr would
    // throw without the test.
    statusLine.m_reason = first + 5 <= a_line.size() ? a_line.substr(first + 5) : "";
  }
}

std::shared_ptr<FakeMessage> FakeMessage::Parse(const std::string& a_head, bool a_withBody) {
  // The prefix decides the kind: a head that starts with HTTP/ makes a response, another one a
  // request. The header's parse then calls back to ParseStartLine, which reads the line by that
  // kind.
  auto message = std::make_shared<FakeMessage>(!a_head.starts_with("HTTP/"));
  message->m_header.parse(libecap::Area::FromTempString(a_head));
  // Must follow the parse, because addBody takes the body's size from the Content-Length field.
  if (a_withBody) message->addBody();
  return message;
}

libecap::shared_ptr<libecap::Message> FakeMessage::clone() const {
  return libecap::shared_ptr<libecap::Message>(new FakeMessage(*this));
}

libecap::FirstLine& FakeMessage::firstLine() {
  if (m_request) return requestLine;
  return statusLine;
}

const libecap::FirstLine& FakeMessage::firstLine() const {
  if (m_request) return requestLine;
  return statusLine;
}

// The size is fixed at this call, and later changes of Content-Length do not reach it. Without the
// field the size is unknown; a value that is no number makes stoull throw.
void FakeMessage::addBody() {
  const std::optional<std::string> length = m_header.Find("Content-Length");
  m_body.emplace(length ? std::optional<uint64_t>(std::stoull(*length)) : std::nullopt);
}

std::string FakeMessage::StartLine() const {
  auto version = [](const libecap::Version& a_version) {
    return "HTTP/" + std::to_string(a_version.majr) + "." + std::to_string(a_version.minr);
  };
  if (m_request) return requestLine.m_method + " " + requestLine.m_uri + " " + version(requestLine.m_version);
  return version(statusLine.m_version) + " " + std::to_string(statusLine.m_code) + " " + statusLine.m_reason;
}

// --- transaction ------------------------------------------------------------------

FakeXaction::FakeXaction(std::shared_ptr<FakeMessage> a_virgin, std::shared_ptr<FakeMessage> a_cause,
                         VirginBody a_body)
    : m_virgin(std::move(a_virgin)), m_cause(std::move(a_cause)), m_body(std::move(a_body)) {
  InstallHost();
}

FakeXaction::~FakeXaction() = default;

Outcome FakeXaction::Run(libecap::adapter::Xaction& a_adapter, size_t a_maxSteps) {
  // Set before start, because the adapter may answer from inside it, and useAdapted calls back
  // through this pointer.
  m_adapter = &a_adapter;
  // These bytes can be read from within start, before the adapter has been told of new content.
  m_arrived = std::min(m_body.alreadyHere, m_body.bytes.size());
  a_adapter.start();
  for (size_t step = 0; step < a_maxSteps; ++step) {
    const bool answered = m_outcome.answer != Outcome::Answer::kNone;
    // An answer and a finished body are not enough while the adapter still wants virgin bytes, so
    // feeding goes on until that flow ends or stalls.
    if (answered && m_outcome.bodyEnded && !m_making) break;
    bool moved = Produce();
    // Pull stands first so that it runs even when Produce has moved something; the other way
    // round, || would skip it.
    if (m_outcome.answer == Outcome::Answer::kAdapted && m_abMaking) moved = Pull() || moved;
    if (!moved) break;  // done, or stalled
  }
  if (!m_outcome.stopped) {
    m_outcome.stopped = true;
    // Cleared before stop, so that a Pull set off by the adapter while stopping finds no adapter
    // and does nothing.
    m_adapter = nullptr;
    a_adapter.stop();
  }
  return m_outcome;
}

// Does one step: one chunk, or the end of the body. With ten bytes, chunks of four and an adapter
// that keeps up, the arrivals are 4, 8 and 10, and the next step tells the end.
bool FakeXaction::Produce() {
  if (m_adapter == nullptr || !m_making || m_stoppedMaking || m_virginDone || m_virgin->body() == nullptr) return false;
  const size_t total = m_body.bytes.size();
  if (m_arrived < total) {
    const size_t waiting = m_arrived - m_consumed;
    if (waiting >= kPipeBytes) return false;  // the pipe is full until the adapter takes some
    const size_t add = std::min({m_body.chunkBytes, total - m_arrived, kPipeBytes - waiting});
    // Counted before the adapter is told, since it usually calls vbContent from inside the
    // notification.
    m_arrived += add;
    m_adapter->noteVbContentAvailable();
    return true;
  }
  m_virginDone = true;
  m_adapter->noteVbContentDone(!m_body.breaksOff);
  return true;
}

// Moves at most one client window. The body ends when the adapter has declared it finished and
// nothing is left to take, so bytes offered before that call are still delivered.
bool FakeXaction::Pull() {
  if (m_adapter == nullptr || !m_abMaking) return false;
  const libecap::Area area = m_adapter->abContent(0, libecap::nsize);
  const size_t take = std::min<size_t>(area.size, m_clientWindow);
  if (take == 0 && m_abFinished) {
    m_abMaking = false;
    m_outcome.bodyEnded = true;
    m_outcome.bodyAtEnd = m_abAtEnd;
    return true;
  }
  if (take == 0) return false;
  // Stored before the shift, because the adapter may offer more from inside it; the nested Pull
  // then appends in the right order.
  m_outcome.body.append(area.start, take);
  m_adapter->abContentShift(take);
  return true;
}

void FakeXaction::Answered(Outcome::Answer a_answer) {
  if (m_outcome.answer != Outcome::Answer::kNone) Fault("a second answer");
  m_outcome.answer = a_answer;
}

const libecap::Message& FakeXaction::cause() {
  if (!m_cause) throw std::logic_error("a request has no cause");
  return *m_cause;
}

libecap::Message& FakeXaction::adapted() {
  if (!m_outcome.adapted) throw std::logic_error("nothing adapted");
  return *m_outcome.adapted;
}

void FakeXaction::useVirgin() {
  Answered(Outcome::Answer::kVirgin);
  // The virgin message goes on whole, which is impossible once the adapter has taken bytes out of
  // the pipe.
  if (m_consumed > 0) Fault("useVirgin after the adapter consumed virgin body bytes");
  m_making = false;
  if (m_virgin->body() != nullptr) {
    // The full body is recorded at once, including bytes that have not arrived yet, since the
    // adapter plays no further part in it.
    m_outcome.body = m_body.bytes;
    m_outcome.bodyAtEnd = !m_body.breaksOff;
  } else {
    m_outcome.bodyAtEnd = true;
  }
  m_outcome.bodyEnded = true;
}

void FakeXaction::useAdapted(const libecap::shared_ptr<libecap::Message>& a_message) {
  Answered(Outcome::Answer::kAdapted);
  m_outcome.adapted = a_message;
  if (a_message->body() == nullptr) {
    m_outcome.bodyEnded = true;
    m_outcome.bodyAtEnd = true;
    return;
  }
  // Set before abMake, because an adapter that offers content from inside that call would
  // otherwise be reported by noteAbContentAvailable.
  m_abMaking = true;
  m_adapter->abMake();
}

void FakeXaction::blockVirgin() {
  Answered(Outcome::Answer::kBlocked);
  m_making = false;
  m_outcome.bodyEnded = true;
}

void FakeXaction::adaptationAborted() { Fault("adaptation aborted"); }

void FakeXaction::vbDiscard() { m_making = false; }

void FakeXaction::vbMake() {
  if (m_virgin->body() == nullptr) Fault("vbMake of a message without a body");
  m_making = true;
}

// Unlike vbDiscard this is final: Produce checks m_stoppedMaking, so a later vbMake does not start
// the flow again.
void FakeXaction::vbStopMaking() {
  m_making = false;
  m_stoppedMaking = true;
}

// The offset counts from the first byte not yet shifted away. With 10 arrived and 4 consumed,
// offset 2 and size 100 give the 4 bytes at 6 to 9. An offset past the waiting bytes gives an
// empty area and keeps the subtraction below from wrapping.
libecap::Area FakeXaction::vbContent(libecap::size_type a_offset, libecap::size_type a_size) {
  const size_t waiting = m_arrived - m_consumed;
  if (a_offset >= waiting) return libecap::Area();
  // A copy that lives as long as the area, as Squid gives it: a view kept
  // past the area reads freed memory.
  return libecap::Area::FromTempBuffer(m_body.bytes.data() + m_consumed + a_offset,
                                       std::min<size_t>(a_size, waiting - a_offset));
}

void FakeXaction::vbContentShift(libecap::size_type a_size) {
  if (a_size > m_arrived - m_consumed) {
    Fault("vbContentShift past the virgin bytes that arrived");
    // Keeps m_consumed from passing m_arrived; their unsigned difference is the number of waiting
    // bytes here, in vbContent and in Produce.
    a_size = m_arrived - m_consumed;
  }
  m_consumed += a_size;
}

void FakeXaction::noteAbContentDone(bool a_atEnd) {
  if (!m_abMaking || m_abFinished) {
    Fault("noteAbContentDone without an adapted body in the making");
    return;
  }
  m_abFinished = true;
  m_abAtEnd = a_atEnd;
  // Takes what is left at once, up to the client window, or ends the body if nothing is left.
  // Run's later steps take the rest.
  Pull();
}

void FakeXaction::noteAbContentAvailable() {
  if (!m_abMaking) {
    Fault("noteAbContentAvailable without an adapted body");
    return;
  }
  Pull();  // Squid moves the content at once, from inside the adapter's call
}

// An unknown option gives an empty area, so the adapter cannot tell it from one set to an empty
// text.
const libecap::Area FakeXaction::option(const libecap::Name& a_name) const {
  const auto found = m_options.find(a_name.image());
  if (found == m_options.end()) return libecap::Area();
  return libecap::Area::FromTempString(found->second);
}

void FakeXaction::visitEachOption(libecap::NamedValueVisitor& a_visitor) const {
  for (const auto& [name, value] : m_options) a_visitor.visit(libecap::Name(name), libecap::Area::FromTempString(value));
}

}  // namespace xrsm::ecap::fakesquid
