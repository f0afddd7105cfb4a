/*
 * Turns request URLs and list lines into forms that can be compared byte for byte. SplitUrl only
 * cuts views out of the caller's text, so that text must outlive the UrlParts, while HostKey
 * copies host and port into a string of its own. NormaliseDomainEntry applies the same
 * lower-casing and length limit to a list line and also checks its labels.
 */
#include "host/url_parts.h"

#include "host/domain_table.h"

namespace xrsm::services {

namespace {

// No locale is consulted, so bytes outside A-Z, those of UTF-8 text included, stay as they are.
char Lower(char a_char) { return a_char >= 'A' && a_char <= 'Z' ? static_cast<char>(a_char - 'A' + 'a') : a_char; }

bool IsNameCharacter(char a_char) {
  return (a_char >= 'a' && a_char <= 'z') || (a_char >= '0' && a_char <= '9') || a_char == '-' || a_char == '_';
}

}  // namespace

std::string AsciiLower(std::string_view a_text) {
  std::string lower(a_text);
  for (char& c : lower) c = Lower(c);
  return lower;
}

bool StartsWithIgnoringCase(std::string_view a_text, std::string_view a_prefix) noexcept {
  if (a_text.size() < a_prefix.size()) return false;
  for (size_t i = 0; i < a_prefix.size(); ++i) {
    if (Lower(a_text[i]) != Lower(a_prefix[i])) return false;
  }
  return true;
}

UrlParts SplitUrl(std::string_view a_url) {
  UrlParts parts;
  std::string_view rest = a_url;
  const size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos && rest.find_first_of("/?#") > scheme) {
    parts.scheme = rest.substr(0, scheme);
    rest.remove_prefix(scheme + 3);
  }
  const size_t pathStart = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, pathStart);
  parts.path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Brackets are handled before the search for a colon, as an IPv6 address holds colons itself:
  // "[::1]:8080" gives "::1" and "8080".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      parts.host = authority.substr(1);
      return parts;
    }
    parts.host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() == ':') parts.port = after.substr(1);
    return parts;
  }
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    parts.host = authority.substr(0, colon);
    parts.port = authority.substr(colon + 1);
  } else {
    parts.host = authority;
  }
  return parts;
}

std::string NormaliseHost(std::string_view a_host) {
  if (!a_host.empty() && a_host.back() == '.') a_host.remove_suffix(1);
  if (a_host.empty() || a_host.size() > DomainTable::kMaxNameBytes) return {};
  return AsciiLower(a_host);
}

std::string HostKey(const UrlParts& a_parts) {
  std::string key = NormaliseHost(a_parts.host);
  if (a_parts.port.empty()) return key;
  const std::string scheme = AsciiLower(a_parts.scheme);
  const bool defaultPort = (a_parts.port == "80" && (scheme == "http" || scheme.empty())) ||
                           (a_parts.port == "443" && (scheme == "https" || scheme.empty()));
  if (!defaultPort) {
    key.push_back(':');
    key.append(a_parts.port);
  }
  return key;
}

DomainEntry NormaliseDomainEntry(std::string_view a_line) {
  DomainEntry entry;
  if (a_line.substr(0, 2) == "*.") {
    a_line.remove_prefix(2);
  } else if (!a_line.empty() && a_line.front() == '.') {
    a_line.remove_prefix(1);
  }
  if (!a_line.empty() && a_line.back() == '.') a_line.remove_suffix(1);
  if (a_line.empty()) {
    entry.problem = "the entry names no domain";
    return entry;
  }
  if (a_line.size() > DomainTable::kMaxNameBytes) {
    entry.problem = "the domain is longer than 253 bytes";
    return entry;
  }
  entry.name = AsciiLower(a_line);
  size_t labelStart = 0;
  // Running i up to the size closes the last label as a dot would. "a..b" stops at i = 2 with
  // length 0.
  for (size_t i = 0; i <= entry.name.size(); ++i) {
    if (i == entry.name.size() || entry.name[i] == '.') {
      const size_t length = i - labelStart;
      if (length == 0) {
        entry.problem = "the domain has an empty label";
        break;
      }
      if (length > 63) {
        entry.problem = "a label of the domain is longer than 63 bytes";
        break;
      }
      labelStart = i + 1;
      continue;
    }
    if (!IsNameCharacter(entry.name[i])) {
      entry.problem = "'" + std::string(a_line) + "' is not a domain name";
      break;
    }
  }
  // The name was filled before the checks, so a rejected line must not leave it behind.
  if (!entry.problem.empty()) entry.name.clear();
  return entry;
}

}  // namespace xrsm::services
