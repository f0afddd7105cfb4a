/*
 * Cuts a URL into scheme, host, port and path with plain searches, and never rejects a text for
 * its form. A known prefix comes off first, then the first slash divides authority from path, then
 * the last colon divides host from port; each cut relies on the one before. CUrlString copies
 * those parts and derives file name and extension on demand from the stored path, caching both
 * until the next Parse or Clear. CUrlStringPtr takes the same steps on its own, knows only the
 * HTTP and HTTPS prefixes, and keeps positions instead of copies.
 */
#include "urlfilter/url_string.h"

#include <cstring>
#include <string_view>

#include "support/ascii_case.h"

namespace Vantle {

namespace {

constexpr char kFileNameMarker[] = {'\0'};  // computed, and empty
constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kDnsPrefix = "dns://";

struct SchemePrefix {
  std::string_view prefix;
  int32_t scheme;
  const char* defaultPort;
};
constexpr SchemePrefix kSchemePrefixes[] = {
    {kHttpPrefix, kUrlSchemeHttp, "80"},
    {kHttpsPrefix, kUrlSchemeHttps, "443"},
    {kDnsPrefix, kUrlSchemeDns, "53"},
};

// Whether the ":" at a_colon of an authority separates a port. A bracketed
// IPv6 literal holds colons of its own: there only a ":" right after the
// closing "]" does.
bool IsPortSeparator(std::string_view a_authority, size_t a_colon) noexcept {
  // For "[::1]:80" the last colon follows "]" and counts; for "[::1]" it follows another colon and
  // does not. The a_colon > 0 test keeps the index before it from wrapping.
  return !(!a_authority.empty() && a_authority.front() == '[' && a_colon > 0 && a_authority[a_colon - 1] != ']');
}

// An empty cache means "not computed yet", so an empty result is stored as one NUL byte: empty()
// turns false while c_str() still reads as "". The length 1 must be passed, since a plain C string
// conversion would stop at the NUL and store nothing.
void StoreOrMark(std::string& a_cache, std::string a_value) {
  a_cache = a_value.empty() ? std::string(kFileNameMarker, 1) : std::move(a_value);
}

// The known prefix a_text starts with; null when it has none (HTTP).
const SchemePrefix* KnownPrefixOf(std::string_view a_text) noexcept {
  for (const SchemePrefix& known : kSchemePrefixes) {
    if (StartsWithIgnoringAsciiCase(a_text, known.prefix)) return &known;
  }
  return nullptr;
}

}  // namespace

int32_t SchemeOfUrl(std::string_view a_text) noexcept {
  const SchemePrefix* known = KnownPrefixOf(a_text);
  return known != nullptr ? known->scheme : kUrlSchemeHttp;
}

UrlParts SplitUrl(std::string_view a_text) noexcept {
  UrlParts parts;
  std::string_view rest = a_text;
  parts.scheme = kUrlSchemeHttp;
  std::string_view defaultPort = "80";
  if (const SchemePrefix* known = KnownPrefixOf(rest)) {
    rest.remove_prefix(known->prefix.size());
    parts.scheme = known->scheme;
    defaultPort = known->defaultPort;
  }

  const size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    parts.path = rest.substr(slash);
    rest = rest.substr(0, slash);
  } else {
    parts.path = "/";
  }
  parts.host = rest;

  const size_t colon = parts.host.rfind(':');
  if (colon != std::string_view::npos && IsPortSeparator(parts.host, colon)) {
    // A colon with nothing after it, as in "h:", is still cut from the host; the port stays empty
    // and takes the default below.
    if (colon + 1 < parts.host.size()) parts.port = parts.host.substr(colon + 1);
    parts.host = parts.host.substr(0, colon);
  }
  if (parts.port.empty()) parts.port = defaultPort;
  return parts;
}

// The query goes first, so that a slash inside it is not taken for a separator: "/d/b.exe?u=/x/y"
// gives "b.exe".
std::string_view FileNameOfPath(std::string_view a_path) noexcept {
  std::string_view path = a_path.substr(0, a_path.find('?'));
  const size_t lastSlash = path.rfind('/');
  if (lastSlash != std::string_view::npos) path.remove_prefix(lastSlash + 1);
  return path;
}

std::string_view ExtensionOfPath(std::string_view a_path) noexcept {
  const std::string_view fileName = FileNameOfPath(a_path);
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= fileName.size()) return {};
  return fileName.substr(dot + 1);
}

CUrlString::CUrlString(const char* a_text) { Parse(a_text); }

// Leaves m_scheme as it was; the caches go with the path they were computed from.
void CUrlString::Clear() {
  m_host.clear();
  m_port.clear();
  m_path.clear();
  m_fileName.clear();
  m_extension.clear();
}

void CUrlString::Parse(const char* a_text) {
  // A null text keeps the previous parts and caches.
  if (a_text == nullptr) return;
  const UrlParts parts = SplitUrl(a_text);
  m_scheme = parts.scheme;
  m_host.assign(parts.host);
  m_port.assign(parts.port);
  m_path.assign(parts.path);
  // Both caches derive from m_path; kept, they would answer for the previous URL.
  m_fileName.clear();
  m_extension.clear();
}

// The pointer holds until the next Parse or Clear. The call may write the cache, so threads
// sharing an object need their own locking.
const char* CUrlString::GetFileName() {
  if (m_fileName.empty()) StoreOrMark(m_fileName, std::string(FileNameOfPath(m_path)));
  return m_fileName.c_str();
}

const char* CUrlString::GetExtension() {
  if (m_extension.empty()) {
    // Measured on the file name as GetFileName returns it.
    const std::string_view fileName(GetFileName());
    // The view was built from a C string, so a name cached as the NUL mark is empty here and no
    // dot is found.
    const size_t dot = fileName.rfind('.');
    std::string extension;
    if (dot != std::string_view::npos && dot + 1 < fileName.size()) extension.assign(fileName.substr(dot + 1));
    StoreOrMark(m_extension, std::move(extension));
  }
  return m_extension.c_str();
}

// Parse does not write protocol or default port unless it sees the HTTPS prefix, so the values set
// here are its defaults.
void CUrlStringPtr::Reset() noexcept {
  m_url = nullptr;
  m_length = 0;
  m_protocol = kUrlProtocolHttp;
  m_schemeOffset = 0;
  m_schemeLength = 0;
  m_hostOffset = 0;
  m_hostLength = 0;
  m_portNumber = 80;
  m_portOffset = 0;
  m_portLength = 0;
  m_pathOffset = 0;
  m_pathLength = 0;
}

int32_t CUrlStringPtr::Parse(const char* a_text, size_t a_length) noexcept {
  if (a_text == nullptr) return 0;
  // Only the first a_length bytes, up to the first NUL, belong to the URL:
  // the length, every offset and every length below are measured within
  // them, so the parts always agree with each other.
  const std::string_view text(a_text, strnlen(a_text, a_length));
  m_url = a_text;
  m_length = text.size();
  size_t hostStart = 0;
  if (StartsWithIgnoringAsciiCase(text, kHttpPrefix)) {
    m_schemeLength = 4;
    hostStart = kHttpPrefix.size();
  } else if (StartsWithIgnoringAsciiCase(text, kHttpsPrefix)) {
    m_protocol = kUrlProtocolHttps;
    m_schemeLength = 5;
    m_portNumber = 443;
    hostStart = kHttpsPrefix.size();
  }

  size_t authorityEnd = text.size();
  const size_t slash = text.find('/', hostStart);
  if (slash != std::string_view::npos) {
    m_pathOffset = slash;
    m_pathLength = text.size() - slash;
    authorityEnd = slash;
  } else {
    m_pathOffset = text.size();
  }
  m_hostOffset = hostStart;
  m_hostLength = authorityEnd - hostStart;

  // Only the last ":" of the authority is examined, never its first byte.
  const std::string_view authority = text.substr(hostStart, authorityEnd - hostStart);
  // The test reads at before the decrement, so the body sees size - 1 down to 1, and an authority
  // of zero or one byte is not entered.
  for (size_t at = authority.size(); at-- > 1;) {
    if (authority[at] != ':') continue;
    if (!IsPortSeparator(authority, at)) break;
    const size_t colon = hostStart + at;
    if (colon + 1 < authorityEnd) {
      uint64_t number = 0;
      size_t digits = 0;
      // The first non-digit ends the number: "h:80x" gives 80 with length 2, and "h:x" gives 0
      // with length 0.
      for (size_t i = at + 1; i < authority.size() && authority[i] >= '0' && authority[i] <= '9'; ++i, ++digits) {
        number = number * 10 + static_cast<uint64_t>(authority[i] - '0');
        if (number > UINT32_MAX) number = UINT32_MAX;  // saturate, as the library conversion does
      }
      m_portNumber = static_cast<uint32_t>(number);
      m_portOffset = colon + 1;
      m_portLength = digits;
    }
    m_hostLength = colon - hostStart;
    break;
  }
  return 1;
}

}  // namespace Vantle
