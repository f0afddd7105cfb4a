// Messages for Squid built from what the module gave back: a new response
// (a notification page answering a request, or replacing a response), or
// the virgin message with the module's start line and header lines in place
// of its own.
#pragma once

#include <libecap/common/memory.h>

#include <string>
#include <string_view>
#include <vector>

#include "hostkit/message.h"

namespace libecap {
class Message;
}

namespace xrsm::ecap {

// The texts of the pieces that are not the body, without their line ends.
std::vector<std::string> LineTexts(const std::vector<hostkit::PieceView>& a_pieces);
std::vector<std::string> LineTexts(const std::vector<hostkit::PieceContent>& a_pieces);
// Each line followed by CR LF, then the CR LF that ends the header.
std::string HeaderBlock(const std::vector<std::string>& a_lines);

// Whether the first line is a status line ("HTTP/...").
bool StartsWithStatusLine(const std::vector<std::string>& a_lines);

// A new response of these lines, parsed by the host; with a body when
// a_withBody. Throws std::runtime_error when the host cannot parse them.
libecap::shared_ptr<libecap::Message> NewResponse(const std::vector<std::string>& a_lines, bool a_withBody);

// The virgin message with a_lines as its start line and header.
libecap::shared_ptr<libecap::Message> RewrittenClone(const libecap::Message& a_virgin,
                                                     const std::vector<std::string>& a_virginLines,
                                                     const std::vector<std::string>& a_lines);

}  // namespace xrsm::ecap
