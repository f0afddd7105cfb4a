// A stand-in for Squid's side of eCAP, so that the adapter's transactions
// run in process: the libecap host (messages, the debug stream), and one
// host transaction per message that feeds the adapter a virgin body the way
// Squid does and takes the adapted body as Squid's client side does.
//
// What it keeps of Squid's behaviour, because the adapter depends on it:
//   - a virgin body is produced only after vbMake: before, the transaction
//     holds the bytes that came with the header and no more;
//   - at most kPipeBytes of virgin body wait unconsumed: the producer stops
//     until the adapter takes some (Squid's body pipe);
//   - useVirgin after the adapter consumed virgin bytes is a fault (Squid
//     cannot give the virgin body back then);
//   - useAdapted of a message with a body calls abMake at once, and
//     noteAbContentAvailable pulls the adapted body at once, re-entering
//     the adapter from inside its own call;
//   - after noteAbContentDone the adapted body still drains: it ends when
//     abContent has nothing more;
//   - the client side takes at most its window per pull;
//   - the areas it hands out own a copy of their bytes, which goes with
//     the area (as Squid's do).
//
// One thread; a test builds a FakeXaction per message and runs it.
#pragma once

#include <libecap/adapter/xaction.h>
#include <libecap/common/body.h>
#include <libecap/common/header.h>
#include <libecap/common/message.h>
#include <libecap/common/name.h>
#include <libecap/common/version.h>
#include <libecap/host/host.h>
#include <libecap/host/xaction.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xrsm::ecap::fakesquid {

class FakeMessage;

// Registers the fake libecap host once per process; MyHost() is it after.
void InstallHost();
// What the adapter said on the host's debug stream since the last call.
std::string TakeDebugText();

class FakeHeader : public libecap::Header {
 public:
  bool hasAny(const libecap::Name& a_name) const override;
  libecap::Header::Value value(const libecap::Name& a_name) const override;
  void add(const libecap::Name& a_name, const libecap::Header::Value& a_value) override;
  void removeAny(const libecap::Name& a_name) override;
  void visitEach(libecap::NamedValueVisitor& a_visitor) const override;
  libecap::Area image() const override;
  // Header lines, after the start line of the message when the text has
  // one (as Squid parses a whole header).
  void parse(const libecap::Area& a_buffer) override;

  // The value of the first field of that name (ASCII case ignored).
  std::optional<std::string> Find(const std::string& a_name) const;
  std::vector<std::pair<std::string, std::string>> fields;

 private:
  friend class FakeMessage;
  FakeMessage* m_owner = nullptr;
};

class FakeRequestLine : public libecap::RequestLine {
 public:
  libecap::Version version() const override { return m_version; }
  void version(const libecap::Version& a_version) override { m_version = a_version; }
  libecap::Name protocol() const override { return libecap::Name("HTTP"); }
  void protocol(const libecap::Name&) override {}
  void uri(const libecap::Area& a_uri) override { m_uri.assign(a_uri.start, a_uri.size); }
  libecap::Area uri() const override { return libecap::Area::FromTempString(m_uri); }
  void method(const libecap::Name& a_method) override { m_method = a_method.image(); }
  libecap::Name method() const override { return libecap::Name(m_method); }

  std::string m_method = "GET";
  std::string m_uri;
  libecap::Version m_version{1, 1};
};

class FakeStatusLine : public libecap::StatusLine {
 public:
  libecap::Version version() const override { return m_version; }
  void version(const libecap::Version& a_version) override { m_version = a_version; }
  libecap::Name protocol() const override { return libecap::Name("HTTP"); }
  void protocol(const libecap::Name&) override {}
  void statusCode(int a_code) override { m_code = a_code; }
  int statusCode() const override { return m_code; }
  void reasonPhrase(const libecap::Area& a_phrase) override { m_reason.assign(a_phrase.start, a_phrase.size); }
  libecap::Area reasonPhrase() const override { return libecap::Area::FromTempString(m_reason); }

  int m_code = 200;
  std::string m_reason = "OK";
  libecap::Version m_version{1, 1};
};

class FakeBody : public libecap::Body {
 public:
  explicit FakeBody(std::optional<uint64_t> a_size = std::nullopt) : m_size(a_size) {}
  libecap::BodySize bodySize() const override { return m_size ? libecap::BodySize(*m_size) : libecap::BodySize(); }

 private:
  std::optional<uint64_t> m_size;
};

class FakeMessage : public libecap::Message {
 public:
  // "GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n" or a status
  // line and header; with a body when a_withBody. Throws std::invalid_argument.
  static std::shared_ptr<FakeMessage> Parse(const std::string& a_head, bool a_withBody);
  explicit FakeMessage(bool a_request);
  FakeMessage(const FakeMessage& a_other);
  FakeMessage& operator=(const FakeMessage&) = delete;

  libecap::shared_ptr<libecap::Message> clone() const override;
  libecap::FirstLine& firstLine() override;
  const libecap::FirstLine& firstLine() const override;
  libecap::Header& header() override { return m_header; }
  const libecap::Header& header() const override { return m_header; }
  void addBody() override;
  libecap::Body* body() override { return m_body ? &*m_body : nullptr; }
  const libecap::Body* body() const override { return m_body ? &*m_body : nullptr; }

  bool isRequest() const noexcept { return m_request; }
  // The start line as text, without its line end.
  std::string StartLine() const;
  // Sets the start line from its text; throws std::invalid_argument.
  void ParseStartLine(const std::string& a_line);
  FakeHeader& fields() noexcept { return m_header; }
  const FakeHeader& fields() const noexcept { return m_header; }

  FakeRequestLine requestLine;
  FakeStatusLine statusLine;

 private:
  bool m_request;
  FakeHeader m_header;
  std::optional<FakeBody> m_body;
};

// What Squid does with the message once the adapter answered.
struct Outcome {
  enum class Answer { kNone, kVirgin, kAdapted, kBlocked };
  Answer answer = Answer::kNone;
  libecap::shared_ptr<libecap::Message> adapted;  // kAdapted
  std::string body;                               // what the client got of the body
  bool bodyEnded = false;                         // the adapted body ended (or the virgin one passed)
  bool bodyAtEnd = false;                         // ... whole
  bool stopped = false;                           // the adapter transaction was stopped
  std::vector<std::string> faults;                // calls Squid would refuse
};

struct VirginBody {
  std::string bytes;
  size_t alreadyHere = 0;    // bytes that came with the header
  size_t chunkBytes = 16384;  // bytes that arrive per step after vbMake
  bool breaksOff = false;     // the origin stops before the last byte
};

class FakeXaction : public libecap::host::Xaction {
 public:
  // a_cause: the request of a response (null for a request).
  FakeXaction(std::shared_ptr<FakeMessage> a_virgin, std::shared_ptr<FakeMessage> a_cause, VirginBody a_body = {});
  ~FakeXaction() override;

  // A meta option the transaction offers (client address, shared names).
  void SetOption(const std::string& a_name, const std::string& a_value) { m_options[a_name] = a_value; }
  // Bytes the client side takes per pull (Squid's pipe to the client).
  void SetClientWindow(size_t a_bytes) { m_clientWindow = a_bytes; }

  // Starts a_adapter, feeds it and drains it until nothing moves; then
  // stops it, as Squid does when the transaction ends. The adapter object
  // stays the caller's. At most a_maxSteps rounds (a stall ends earlier).
  Outcome Run(libecap::adapter::Xaction& a_adapter, size_t a_maxSteps = 1u << 20);

  static constexpr size_t kPipeBytes = 64 * 1024;

  // libecap::host::Xaction
  libecap::Message& virgin() override { return *m_virgin; }
  const libecap::Message& cause() override;
  libecap::Message& adapted() override;
  void useVirgin() override;
  void useAdapted(const libecap::shared_ptr<libecap::Message>& a_message) override;
  void blockVirgin() override;
  void adaptationDelayed(const libecap::Delay&) override {}
  void adaptationAborted() override;
  void resume() override {}
  void vbDiscard() override;
  void vbMake() override;
  void vbStopMaking() override;
  void vbMakeMore() override {}
  libecap::Area vbContent(libecap::size_type a_offset, libecap::size_type a_size) override;
  void vbContentShift(libecap::size_type a_size) override;
  void noteAbContentDone(bool a_atEnd) override;
  void noteAbContentAvailable() override;
  const libecap::Area option(const libecap::Name& a_name) const override;
  void visitEachOption(libecap::NamedValueVisitor& a_visitor) const override;

 private:
  void Answered(Outcome::Answer a_answer);
  bool Produce();  // one step of the virgin body; true when something moved
  bool Pull();     // one pull of the adapted body; true when bytes moved
  void Fault(const std::string& a_what) { m_outcome.faults.push_back(a_what); }

  std::shared_ptr<FakeMessage> m_virgin;
  std::shared_ptr<FakeMessage> m_cause;
  VirginBody m_body;
  libecap::adapter::Xaction* m_adapter = nullptr;
  std::map<std::string, std::string> m_options;
  size_t m_clientWindow = kPipeBytes;

  size_t m_arrived = 0;   // virgin bytes the producer delivered
  size_t m_consumed = 0;  // of them, taken by the adapter
  bool m_making = false;
  bool m_stoppedMaking = false;
  bool m_virginDone = false;
  bool m_abMaking = false;
  bool m_abFinished = false;  // the adapter produces no more
  bool m_abAtEnd = false;
  Outcome m_outcome;
};

}  // namespace xrsm::ecap::fakesquid
