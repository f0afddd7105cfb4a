/*
 * Turns a request or response from the host into a MessageFacts: the start line and each header
 * line as one piece, plus the few values picked out on the way. CutRequest and CutResponse build
 * the start line first, then send a HeaderCutter over the headers; it appends to the same facts
 * and counts bytes on from where the start line left off. A request's URL is put together after
 * that walk, because it may need the Host value, and HostOfUrl then splits it. ResponseTypeBits
 * works on its arguments alone and expects lower-case text, as the cutter leaves it.
 */
#include "message_cut.h"

#include <libecap/common/area.h>
#include <libecap/common/body.h>
#include <libecap/common/header.h>
#include <libecap/common/message.h>
#include <libecap/common/name.h>
#include <libecap/common/named_values.h>
#include <libecap/common/version.h>

#include <charconv>

#include "host/url_parts.h"

namespace xrsm::ecap {
namespace {

// Folds only A to Z, so the result does not depend on the locale and bytes outside ASCII must
// match exactly.
bool EqualsIgnoringCase(std::string_view a_left, std::string_view a_right) {
  if (a_left.size() != a_right.size()) return false;
  for (size_t i = 0; i < a_left.size(); ++i) {
    char l = a_left[i];
    char r = a_right[i];
    if (l >= 'A' && l <= 'Z') l = static_cast<char>(l - 'A' + 'a');
    if (r >= 'A' && r <= 'Z') r = static_cast<char>(r - 'A' + 'a');
    if (l != r) return false;
  }
  return true;
}

std::string_view Trim(std::string_view a_text) {
  while (!a_text.empty() && (a_text.front() == ' ' || a_text.front() == '\t')) a_text.remove_prefix(1);
  while (!a_text.empty() && (a_text.back() == ' ' || a_text.back() == '\t' || a_text.back() == '\r' ||
                             a_text.back() == '\n')) {
    a_text.remove_suffix(1);
  }
  return a_text;
}

// The view borrows the area's bytes: the Area must stay alive as long as the view is used.
std::string_view AreaText(const libecap::Area& a_area) {
  if (a_area.start == nullptr || a_area.size == 0) return {};
  return std::string_view(a_area.start, a_area.size);
}

std::string Version(const libecap::FirstLine& a_line) {
  const libecap::Version version = a_line.version();
  // Anything but a known version with one digit on each side is written as HTTP/1.1, so the start
  // line has one even when the host reports none.
  if (!version.known() || version.majr < 0 || version.majr > 9 || version.minr < 0 || version.minr > 9) {
    return "HTTP/1.1";
  }
  return "HTTP/" + std::to_string(version.majr) + "." + std::to_string(version.minr);
}

// Collects the header lines and the few values the record needs.
class HeaderCutter : public libecap::NamedValueVisitor {
 public:
  explicit HeaderCutter(MessageFacts& a_facts, size_t a_startLineBytes) : m_facts(a_facts), m_total(a_startLineBytes) {}

  void visit(const libecap::Name& a_name, const libecap::Area& a_value) override {
    const std::string& name = a_name.image();
    const std::string_view value = AreaText(a_value);
    // The name is bounded first, so that the room left for the value
    // cannot wrap below zero.
    if (name.empty() || name.size() > kMaxLineBytes - 2 || value.size() > kMaxLineBytes - 2 - name.size()) {
      throw MessageTooLarge("a header line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
    }
    const size_t line = name.size() + 2 + value.size();
    // The 2 is the line's CR LF. m_total stays within kMaxHeaderBytes, so the subtraction cannot
    // wrap: with 576 bytes of room a line of 574 still fits and one of 575 is refused. The start
    // line is already in the list, which leaves 9999 places for headers.
    if (m_facts.lines.size() >= kMaxHeaderLines || line + 2 > kMaxHeaderBytes - m_total) {
      throw MessageTooLarge("the header is larger than " + std::to_string(kMaxHeaderBytes) + " bytes or " +
                            std::to_string(kMaxHeaderLines) + " lines");
    }
    m_total += line + 2;
    std::string text;
    text.reserve(line);
    text.append(name).append(": ").append(value);
    m_facts.lines.push_back(hostkit::HeaderLine(text));
    // Of repeated headers the first with a non-empty value counts, here and for the three below.
    if (EqualsIgnoringCase(name, "Host") && m_host.empty()) m_host = std::string(Trim(value));
    if (EqualsIgnoringCase(name, "Location") && m_facts.location.empty()) m_facts.location = std::string(Trim(value));
    if (EqualsIgnoringCase(name, "Content-Type") && m_facts.contentType.empty()) {
      const std::string_view type = Trim(value);
      // Cuts the parameters off: "Text/HTML; charset=utf-8" becomes "text/html". Without a
      // semicolon, find gives npos and the whole value stays.
      m_facts.contentType = services::AsciiLower(Trim(type.substr(0, type.find(';'))));
    }
    if (EqualsIgnoringCase(name, "Content-Disposition") && m_facts.contentDisposition.empty()) {
      m_facts.contentDisposition = services::AsciiLower(Trim(value));
    }
    if (EqualsIgnoringCase(name, "Content-Length") && !m_lengthSeen) {
      // Set before parsing, so the first Content-Length decides even when it is malformed; a later
      // one cannot fill the gap.
      m_lengthSeen = true;
      const std::string_view digits = Trim(value);
      uint64_t length = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
      // The number must use up the whole value: "12, 12" stops at the comma, and a sign or an
      // overflow fails too. The length then stays unset, which differs from a length of 0.
      if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) m_facts.contentLength = length;
    }
  }

  const std::string& host() const { return m_host; }

 private:
  MessageFacts& m_facts;
  size_t m_total;
  std::string m_host;
  bool m_lengthSeen = false;
};

void CheckStartLine(const std::string& a_line) {
  if (a_line.size() > kMaxLineBytes) {
    throw MessageTooLarge("the start line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
  }
}

}  // namespace

std::optional<UrlHost> HostOfUrl(std::string_view a_url) {
  size_t start = 0;
  uint16_t port = 0;
  // A "://" further in than 15 characters is not taken for the end of a scheme, since it may
  // belong to a path or query.
  if (const size_t scheme = a_url.find("://"); scheme != std::string_view::npos && scheme < 16) {
    const std::string scheme_name = services::AsciiLower(a_url.substr(0, scheme));
    port = scheme_name == "https" ? 443 : scheme_name == "ftp" ? 21 : 80;
    start = scheme + 3;
  } else {
    port = 443;  // a CONNECT target
  }
  std::string_view authority = a_url.substr(start);
  // The path is cut off before looking for '@', so an '@' in the path cannot pass for the end of
  // the user part; that part goes next, because it may hold a colon of its own.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view portText;
  // An IPv6 address has colons itself, so its brackets are handled before the search for a port
  // colon.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') portText = authority.substr(close + 2);
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  // "host:" with nothing after the colon keeps the default port, while 0, 70000 or "80x" rejects
  // the URL.
  if (!portText.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    if (error != std::errc() || end != portText.data() + portText.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    port = static_cast<uint16_t>(value);
  }
  return UrlHost{services::AsciiLower(host), port};
}

MessageFacts CutRequest(const libecap::Message& a_message) {
  MessageFacts facts;
  // Casting to a reference throws std::bad_cast when the message is not a request.
  const auto& line = dynamic_cast<const libecap::RequestLine&>(a_message.firstLine());
  facts.method = line.method().image();
  const libecap::Area uri = line.uri();  // owns the bytes the view shows
  const std::string_view target = AreaText(uri);
  if (facts.method.empty() || facts.method.size() > 64 || target.size() > kMaxLineBytes) {
    throw MessageTooLarge("the request line is not one the adapter can hold");
  }
  std::string requestLine = facts.method + " " + std::string(target) + " " + Version(line);
  // Method, target and version can pass the limit together though the target alone did not.
  CheckStartLine(requestLine);
  facts.lines.push_back(hostkit::RequestLine(requestLine));
  HeaderCutter cutter(facts, requestLine.size() + 2);
  a_message.header().visitEach(cutter);
  facts.hasBody = a_message.body() != nullptr;
  if (!target.empty() && target.front() == '/' && !cutter.host().empty()) {
    facts.url = "http://" + cutter.host() + std::string(target);
  } else {
    facts.url = std::string(target);
  }
  if (const auto host = HostOfUrl(facts.url)) {
    facts.host = host->host;
    facts.port = host->port;
  }
  return facts;
}

MessageFacts CutResponse(const libecap::Message& a_message) {
  MessageFacts facts;
  const auto& line = dynamic_cast<const libecap::StatusLine&>(a_message.firstLine());
  facts.status = line.statusCode();
  // 0 stands for any code that does not have three digits.
  if (facts.status < 100 || facts.status > 999) facts.status = 0;
  const libecap::Area phrase = line.reasonPhrase();  // owns the bytes the view shows
  const std::string_view reason = AreaText(phrase);
  // Version, code and spaces take at most 13 bytes ("HTTP/1.1 200 "), so a reason within this
  // bound passes CheckStartLine as well.
  if (reason.size() > kMaxLineBytes - 16) throw MessageTooLarge("the status line is too long");
  std::string statusLine = Version(line) + " " + std::to_string(facts.status) + " " + std::string(reason);
  CheckStartLine(statusLine);
  facts.lines.push_back(hostkit::StatusLine(statusLine));
  HeaderCutter cutter(facts, statusLine.size() + 2);
  a_message.header().visitEach(cutter);
  facts.hasBody = a_message.body() != nullptr;
  return facts;
}

// Gives exactly one bit, chosen by the first test that matches, so the order of the tests is part
// of the result. Both arguments are compared as they stand, without folding case or cutting
// parameters.
uint32_t ResponseTypeBits(std::string_view a_contentType, std::string_view a_disposition) {
  const std::string_view major = a_contentType.substr(0, a_contentType.find('/'));
  // Without a slash, major is the whole text and substr(major.size() + 1) would throw, hence the
  // test.
  const std::string_view minor =
      a_contentType.find('/') == std::string_view::npos ? std::string_view() : a_contentType.substr(major.size() + 1);
  // Comes before the attachment test so that a zip sent as an attachment still counts as an
  // archive.
  if (major == "application") {
    static constexpr std::string_view kArchives[] = {"zip", "x-zip-compressed", "gzip", "x-gzip", "x-tar", "x-gtar",
                                                     "x-7z-compressed", "x-rar-compressed", "vnd.rar", "x-bzip2",
                                                     "x-xz", "x-compress", "vnd.ms-cab-compressed"};
    for (const std::string_view archive : kArchives) {
      if (minor == archive) return kTypeArchive;
    }
  }
  if (a_disposition.starts_with("attachment")) return kTypeDownload;
  if (a_contentType.empty()) return kTypeDownload;
  if (major == "text") return kTypePage;
  if (major == "image" || major == "audio" || major == "video" || major == "font") return kTypeMedia;
  if (major == "application") {
    static constexpr std::string_view kDocuments[] = {"json", "javascript", "x-javascript", "ecmascript", "xml",
                                                      "xhtml+xml", "rss+xml", "atom+xml", "x-www-form-urlencoded",
                                                      "ld+json", "manifest+json"};
    for (const std::string_view document : kDocuments) {
      if (minor == document) return kTypePage;
    }
    // Other application types, such as application/pdf, count as files.
    return kTypeDownload;
  }
  if (major == "multipart") return kTypePage;
  return kTypeDownload;
}

}  // namespace xrsm::ecap
