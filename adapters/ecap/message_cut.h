// A message as Squid hands it to the adapter, cut into the module's pieces
// (a start line, then one piece per header line; the body follows later),
// with the facts the adapter needs to fill the transaction record. Every
// size read from Squid is checked: a message past the limits below is
// refused with MessageTooLarge rather than cut.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hostkit/message.h"

namespace libecap {
class Message;
}

namespace xrsm::ecap {

class MessageTooLarge : public std::length_error {
 public:
  using std::length_error::length_error;
};

struct MessageFacts {
  std::vector<hostkit::PieceContent> lines;  // the start line, then the header lines, without line ends
  std::string method;                        // requests
  std::string url;                           // requests: absolute (origin-form targets get the Host header)
  std::string host;                          // requests: the URL's host, without brackets
  uint16_t port = 0;                         // requests: the URL's port or the scheme's
  int status = 0;                            // responses
  std::string location;                      // responses: the Location header
  std::string contentType;                   // lower case, without parameters
  std::string contentDisposition;
  std::optional<uint64_t> contentLength;     // a valid Content-Length header
  bool hasBody = false;
};

inline constexpr size_t kMaxLineBytes = 256 * 1024;
inline constexpr size_t kMaxHeaderBytes = 1024 * 1024;
inline constexpr size_t kMaxHeaderLines = 10000;

MessageFacts CutRequest(const libecap::Message& a_message);
MessageFacts CutResponse(const libecap::Message& a_message);

// The host, port and whether the text was a URL with a scheme, from an
// absolute URL or a CONNECT target ("host:port").
struct UrlHost {
  std::string host;
  uint16_t port = 0;
};
std::optional<UrlHost> HostOfUrl(std::string_view a_url);

// The response type bits (record offset 6580) the module tests against
// the download type mask. A response whose bits meet the mask is reported
// whole, with the digest of its body; any other is looked into as an archive
// when its bytes are one. The example policy's mask is kTypeDownload, so an
// archive is opened and the executables inside it are reported.
enum ResponseTypeBit : uint32_t {
  kTypeDownload = 0x1,  // a file: application types, no declared type, an attachment
  kTypePage = 0x2,      // text, markup, scripts and data documents
  kTypeMedia = 0x4,     // images, sound, video, fonts
  kTypeArchive = 0x8    // an archive or a compressed file, attachment or not
};
uint32_t ResponseTypeBits(std::string_view a_contentType, std::string_view a_disposition);

}  // namespace xrsm::ecap
