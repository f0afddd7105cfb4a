// The parts of a request URL the URL filter and the header rules look at,
// and the normalised forms list entries are compared in. Views point into
// the caller's text; nothing is allocated except by the Normalise helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xrsm::services {

struct UrlParts {
  std::string_view scheme;  // without "://"; empty when the URL has none
  std::string_view host;    // as written: brackets of an IPv6 literal removed
  std::string_view port;    // digits after ':'; empty when none
  std::string_view path;    // from the first '/', '?' or '#' to the end; may be empty
};

// Splits "scheme://user@host:port/path?query", "host:port" (as a CONNECT
// target is given) or "host/path". Never fails: missing parts are empty.
UrlParts SplitUrl(std::string_view a_url);

// The host in the form lists hold: ASCII lower case, without a trailing
// dot. Empty when the host is empty or longer than 253 bytes.
std::string NormaliseHost(std::string_view a_host);

// The key URL entries are filed under: the normalised host, followed by
// ":port" when the URL names a port other than its scheme's default.
std::string HostKey(const UrlParts& a_parts);

// A domain list line in normalised form, or why it is not a domain name.
// A leading "." or "*." (both mean "and its sub-domains", which every
// entry means) is dropped, and so is one trailing dot.
struct DomainEntry {
  std::string name;
  std::string problem;  // empty when name is good
};
DomainEntry NormaliseDomainEntry(std::string_view a_line);

// ASCII lower case of a text.
std::string AsciiLower(std::string_view a_text);
bool StartsWithIgnoringCase(std::string_view a_text, std::string_view a_prefix) noexcept;

}  // namespace xrsm::services
