/*
 * Converts between the scan's list of text lines and libecap messages. LineTexts takes the
 * non-body pieces as lines without their line ends, and the first line is treated as the request
 * or status line. NewResponse builds a message from such lines through the host's parser.
 * RewrittenClone copies the original message and, only if the lines differ, applies the first line
 * and rebuilds the header fields one by one.
 */
#include "message_build.h"

#include <libecap/common/area.h>
#include <libecap/common/header.h>
#include <libecap/common/message.h>
#include <libecap/common/name.h>
#include <libecap/common/named_values.h>
#include <libecap/common/names.h>
#include <libecap/common/registry.h>
#include <libecap/host/host.h>

#include <map>
#include <stdexcept>

#include "host/url_parts.h"

namespace xrsm::ecap {
namespace {

std::string WithoutLineEnd(std::string_view a_text) {
  while (!a_text.empty() && (a_text.back() == '\n' || a_text.back() == '\r')) a_text.remove_suffix(1);
  return std::string(a_text);
}

// The names of a message's header as the host identifies them, so that a
// header added back keeps the meaning the host gave it.
class NameCollector : public libecap::NamedValueVisitor {
 public:
  // Keys are in lower case, and emplace keeps the first name seen when a field is repeated.
  void visit(const libecap::Name& a_name, const libecap::Area&) override { names.emplace(services::AsciiLower(a_name.image()), a_name); }
  std::map<std::string, libecap::Name> names;
};

// Looks in the message's own names first, then among the libecap constants, and only then makes a
// name from the bare text. The comparison ignores ASCII case, so "VIA" finds the entry for "via".
libecap::Name KnownName(const std::map<std::string, libecap::Name>& a_names, std::string_view a_name) {
  const std::string lower = services::AsciiLower(a_name);
  if (const auto found = a_names.find(lower); found != a_names.end()) return found->second;
  static const std::pair<const char*, const libecap::Name*> kLibraryNames[] = {
      {"content-length", &libecap::headerContentLength}, {"transfer-encoding", &libecap::headerTransferEncoding},
      {"referer", &libecap::headerReferer},              {"via", &libecap::headerVia},
      {"x-client-ip", &libecap::headerXClientIp},        {"x-server-ip", &libecap::headerXServerIp}};
  for (const auto& [image, name] : kLibraryNames) {
    if (lower == image) return *name;
  }
  return libecap::Name(std::string(a_name));
}

struct SplitLine {
  std::string name;
  std::string value;
};

bool Split(const std::string& a_line, SplitLine* a_out) {
  const size_t colon = a_line.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  std::string_view value = std::string_view(a_line).substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  a_out->name = a_line.substr(0, colon);
  a_out->value = std::string(value);
  return true;
}

// The comparison is exact, as HTTP methods are case-sensitive; "get" gives null and the caller
// makes a new name from it.
const libecap::Name* KnownMethod(std::string_view a_method) {
  static const std::pair<const char*, const libecap::Name*> kMethods[] = {
      {"GET", &libecap::methodGet},         {"POST", &libecap::methodPost},       {"PUT", &libecap::methodPut},
      {"HEAD", &libecap::methodHead},       {"CONNECT", &libecap::methodConnect}, {"OPTIONS", &libecap::methodOptions},
      {"DELETE", &libecap::methodDelete},   {"TRACE", &libecap::methodTrace}};
  for (const auto& [image, name] : kMethods) {
    if (a_method == image) return name;
  }
  return nullptr;
}

// Sets the method and the target of a request; the protocol version in the line is not applied. A
// message whose first line is no request line is left alone.
void ApplyRequestLine(libecap::Message& a_message, const std::string& a_line) {
  auto* requestLine = dynamic_cast<libecap::RequestLine*>(&a_message.firstLine());
  if (requestLine == nullptr) return;
  const size_t first = a_line.find(' ');
  const size_t last = a_line.rfind(' ');
  if (first == std::string::npos || last == first) return;
  const std::string method = a_line.substr(0, first);
  const std::string target = a_line.substr(first + 1, last - first - 1);
  if (const libecap::Name* known = KnownMethod(method)) {
    requestLine->method(*known);
  } else {
    requestLine->method(libecap::Name(method));
  }
  // FromTempString copies the bytes, which matters because target is gone when this function
  // returns.
  requestLine->uri(libecap::Area::FromTempString(target));
}

}  // namespace

// Line ends are taken off here so that lines can be compared with each other; HeaderBlock puts
// them back in one uniform form.
std::vector<std::string> LineTexts(const std::vector<hostkit::PieceView>& a_pieces) {
  std::vector<std::string> lines;
  for (const auto& piece : a_pieces) {
    if (piece.kind != XRSM_PIECE_BODY) lines.push_back(WithoutLineEnd(piece.bytes));
  }
  return lines;
}

std::vector<std::string> LineTexts(const std::vector<hostkit::PieceContent>& a_pieces) {
  std::vector<std::string> lines;
  for (const auto& piece : a_pieces) {
    if (piece.kind != XRSM_PIECE_BODY) lines.push_back(WithoutLineEnd(piece.bytes));
  }
  return lines;
}

// Each line gets a CRLF and an empty line closes the block, as an HTTP header requires; an empty
// list gives just that closing CRLF.
std::string HeaderBlock(const std::vector<std::string>& a_lines) {
  std::string block;
  for (const auto& line : a_lines) block.append(line).append("\r\n");
  block.append("\r\n");
  return block;
}

bool StartsWithStatusLine(const std::vector<std::string>& a_lines) {
  return !a_lines.empty() && a_lines.front().starts_with("HTTP/");
}

libecap::shared_ptr<libecap::Message> NewResponse(const std::vector<std::string>& a_lines, bool a_withBody) {
  // Checked before the host is asked for a message, so that lines which start with a request line
  // or a plain field never reach its parser.
  if (!StartsWithStatusLine(a_lines)) throw std::runtime_error("a response needs a status line");
  libecap::shared_ptr<libecap::Message> response = libecap::MyHost().newResponse();
  const std::string block = HeaderBlock(a_lines);
  response->header().parse(libecap::Area::FromTempString(block));
  // A body is declared only when asked for; without this call the message is left as the header
  // alone.
  if (a_withBody) response->addBody();
  return response;
}

libecap::shared_ptr<libecap::Message> RewrittenClone(const libecap::Message& a_virgin,
                                                     const std::vector<std::string>& a_virginLines,
                                                     const std::vector<std::string>& a_lines) {
  libecap::shared_ptr<libecap::Message> clone = a_virgin.clone();
  // Unchanged lines leave the clone exactly as the host made it, without taking its header apart.
  if (a_lines == a_virginLines) return clone;
  // The first line is touched only when it differs, so a change in the fields alone keeps the
  // method and target as cloned.
  if (!a_lines.empty() && (a_virginLines.empty() || a_lines.front() != a_virginLines.front())) {
    ApplyRequestLine(*clone, a_lines.front());
  }
  NameCollector collector;
  a_virgin.header().visitEach(collector);
  // The names come from the original message, since the clone is being changed. removeAny drops
  // all fields of a name, so one call per distinct name empties the header of them.
  for (const auto& [lower, name] : collector.names) clone->header().removeAny(name);
  for (size_t i = 1; i < a_lines.size(); ++i) {
    SplitLine line;
    // A line that is not a field, such as an empty one, is passed over and the rest are still
    // added.
    if (!Split(a_lines[i], &line)) continue;
    clone->header().add(KnownName(collector.names, line.name), libecap::Area::FromTempString(line.value));
  }
  return clone;
}

}  // namespace xrsm::ecap
