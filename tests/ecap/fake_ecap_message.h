// Messages as a proxy hands them to the adapter, without the proxy: a
// request or response with its first line, header fields in order and an
// optional body, and a host that makes new responses of that kind. Names
// match as a proxy matches header names, ASCII case ignored. Header
// values are kept as given, any bytes; parse() takes a message head (a
// status line, then "Name: value" lines, each ended by CR LF, and an empty
// line) and throws on a field line without a name.
//
// For the adapter's unit tests and fuzz targets; single-threaded.
#pragma once

#include <libecap/common/area.h>
#include <libecap/common/body.h>
#include <libecap/common/header.h>
#include <libecap/common/message.h>
#include <libecap/common/name.h>
#include <libecap/common/named_values.h>
#include <libecap/common/names.h>
#include <libecap/common/registry.h>
#include <libecap/common/version.h>
#include <libecap/host/host.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xrsm::ecap::fake {

inline bool SameName(std::string_view a_left, std::string_view a_right) {
  if (a_left.size() != a_right.size()) return false;
  for (size_t i = 0; i < a_left.size(); ++i) {
    const char l = a_left[i] >= 'A' && a_left[i] <= 'Z' ? static_cast<char>(a_left[i] - 'A' + 'a') : a_left[i];
    const char r = a_right[i] >= 'A' && a_right[i] <= 'Z' ? static_cast<char>(a_right[i] - 'A' + 'a') : a_right[i];
    if (l != r) return false;
  }
  return true;
}

class Header : public libecap::Header {
 public:
  struct Field {
    libecap::Name name;
    std::string value;
  };

  bool hasAny(const libecap::Name& a_name) const override {
    for (const Field& field : fields) {
      if (SameName(field.name.image(), a_name.image())) return true;
    }
    return false;
  }
  Value value(const libecap::Name& a_name) const override {
    for (const Field& field : fields) {
      if (SameName(field.name.image(), a_name.image())) return libecap::Area::FromTempString(field.value);
    }
    return Value();
  }
  void add(const libecap::Name& a_name, const Value& a_value) override {
    fields.push_back({a_name, a_value.toString()});
  }
  void removeAny(const libecap::Name& a_name) override {
    std::erase_if(fields, [&](const Field& a_field) { return SameName(a_field.name.image(), a_name.image()); });
  }
  void visitEach(libecap::NamedValueVisitor& a_visitor) const override {
    for (const Field& field : fields) a_visitor.visit(field.name, libecap::Area(field.value.data(), field.value.size()));
  }
  libecap::Area image() const override {
    std::string text;
    for (const Field& field : fields) text.append(field.name.image()).append(": ").append(field.value).append("\r\n");
    return libecap::Area::FromTempString(text + "\r\n");
  }
  void parse(const libecap::Area& a_buffer) override {
    parsed.assign(a_buffer.start, a_buffer.size);
    std::string_view rest(parsed);
    while (!rest.empty()) {
      const size_t end = rest.find("\r\n");
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
      if (line.empty()) break;
      // The status line a response's text starts with is no field.
      if (line.data() == parsed.data() && line.starts_with("HTTP/")) continue;
      const size_t colon = line.find(':');
      if (colon == 0 || colon == std::string_view::npos) throw std::runtime_error("a header line without a name");
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      fields.push_back({libecap::Name(std::string(line.substr(0, colon))), std::string(value)});
    }
  }

  std::vector<Field> fields;
  std::string parsed;  // the last text given to parse()
};

class RequestLine : public libecap::RequestLine {
 public:
  libecap::Version version() const override { return m_version; }
  void version(const libecap::Version& a_version) override { m_version = a_version; }
  libecap::Name protocol() const override { return m_protocol; }
  void protocol(const libecap::Name& a_protocol) override { m_protocol = a_protocol; }
  void uri(const libecap::Area& a_uri) override { m_uri = a_uri.toString(); }
  libecap::Area uri() const override { return libecap::Area::FromTempString(m_uri); }
  void method(const libecap::Name& a_method) override { m_method = a_method; }
  libecap::Name method() const override { return m_method; }

 private:
  libecap::Version m_version{1, 1};
  libecap::Name m_protocol = libecap::protocolHttp;
  std::string m_uri;
  libecap::Name m_method = libecap::methodGet;
};

class StatusLine : public libecap::StatusLine {
 public:
  libecap::Version version() const override { return m_version; }
  void version(const libecap::Version& a_version) override { m_version = a_version; }
  libecap::Name protocol() const override { return m_protocol; }
  void protocol(const libecap::Name& a_protocol) override { m_protocol = a_protocol; }
  void statusCode(int a_code) override { m_code = a_code; }
  int statusCode() const override { return m_code; }
  void reasonPhrase(const libecap::Area& a_phrase) override { m_reason = a_phrase.toString(); }
  libecap::Area reasonPhrase() const override { return libecap::Area::FromTempString(m_reason); }

 private:
  libecap::Version m_version{1, 1};
  libecap::Name m_protocol = libecap::protocolHttp;
  int m_code = 200;
  std::string m_reason = "OK";
};

class Body : public libecap::Body {
 public:
  libecap::BodySize bodySize() const override { return {}; }
};

class Message : public libecap::Message {
 public:
  explicit Message(bool a_isRequest) {
    if (a_isRequest) {
      m_request = std::make_shared<RequestLine>();
    } else {
      m_status = std::make_shared<StatusLine>();
    }
  }

  libecap::shared_ptr<libecap::Message> clone() const override {
    auto copy = libecap::shared_ptr<Message>(new Message(*this));
    // The first line is the copy's own.
    if (m_request) copy->m_request = std::make_shared<RequestLine>(*m_request);
    if (m_status) copy->m_status = std::make_shared<StatusLine>(*m_status);
    return copy;
  }
  libecap::FirstLine& firstLine() override { return m_request ? static_cast<libecap::FirstLine&>(*m_request) : *m_status; }
  const libecap::FirstLine& firstLine() const override {
    return m_request ? static_cast<const libecap::FirstLine&>(*m_request) : *m_status;
  }
  libecap::Header& header() override { return m_header; }
  const libecap::Header& header() const override { return m_header; }
  void addBody() override { m_hasBody = true; }
  libecap::Body* body() override { return m_hasBody ? &m_body : nullptr; }
  const libecap::Body* body() const override { return m_hasBody ? &m_body : nullptr; }

  RequestLine& request() { return *m_request; }
  StatusLine& status() { return *m_status; }
  Header& fields() { return m_header; }
  const Header& fields() const { return m_header; }

 private:
  std::shared_ptr<RequestLine> m_request;
  std::shared_ptr<StatusLine> m_status;
  Header m_header;
  Body m_body;
  bool m_hasBody = false;
};

// The host that NewResponse asks for a new message; the last one made is
// kept for the caller to look at.
class Host : public libecap::host::Host {
 public:
  std::string uri() const override { return "ecap://xrsm.test/fake-host"; }
  void describe(std::ostream& a_out) const override { a_out << "fake host"; }
  void noteVersionedService(const char*, const libecap::weak_ptr<libecap::adapter::Service>&) override {}
  std::ostream* openDebug(libecap::LogVerbosity) override { return nullptr; }
  void closeDebug(std::ostream*) override {}
  libecap::shared_ptr<libecap::Message> newRequest() const override {
    return Keep(libecap::shared_ptr<Message>(new Message(true)));
  }
  libecap::shared_ptr<libecap::Message> newResponse() const override {
    return Keep(libecap::shared_ptr<Message>(new Message(false)));
  }

  mutable libecap::shared_ptr<Message> lastMade;

 private:
  libecap::shared_ptr<libecap::Message> Keep(const libecap::shared_ptr<Message>& a_message) const {
    lastMade = a_message;
    return a_message;
  }
};

// Registers one fake host for the process (libecap keeps one host) and
// returns it.
inline Host& RegisteredHost() {
  static const libecap::shared_ptr<Host> host = [] {
    libecap::shared_ptr<Host> made(new Host);
    libecap::RegisterHost(made);
    return made;
  }();
  return *host;
}

}  // namespace xrsm::ecap::fake
