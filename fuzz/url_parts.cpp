// URL texts as a transaction carries them, any bytes: CUrlString over the
// text up to its first NUL, CUrlStringPtr over the text and its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "support/ascii_case.h"
#include "urlfilter/url_string.h"

namespace {

using namespace Vantle;

// True for an empty text as well; the caller asks only when the port has a length.
bool IsDigits(std::string_view a_text) { return a_text.find_first_not_of("0123456789") == std::string_view::npos; }

// Expects a text without NUL bytes, since the URL is built from c_str() and the parts are then
// searched for in the whole of a_text.
void CheckOwnedParts(const std::string& a_text) {
  CUrlString url(a_text.c_str());
  FUZZ_CHECK(url.GetScheme() >= kUrlSchemeHttp && url.GetScheme() <= kUrlSchemeDns, "a parsed URL has a scheme");
  FUZZ_CHECK(!url.GetPort().empty(), "the port is never empty");
  FUZZ_CHECK(!url.GetPath().empty() && url.GetPath().front() == '/', "the path starts with a slash");
  FUZZ_CHECK(url.GetHost().find('/') == std::string::npos, "the host holds no slash");
  // The second half covers a text without any slash: for "abc" the path must still start with one,
  // so it can only be the "/" the class supplies itself.
  FUZZ_CHECK(a_text.find(url.GetPath()) != std::string::npos || url.GetPath() == "/", "the path comes from the text");

  const std::string fileName = url.GetFileName();
  FUZZ_CHECK(fileName.find_first_of("/?") == std::string::npos, "the file name is one segment without query");
  FUZZ_CHECK(url.GetPath().find(fileName) != std::string::npos, "the file name comes from the path");
  const std::string extension = url.GetExtension();
  FUZZ_CHECK(extension.find('.') == std::string::npos, "the extension follows the last dot");
  if (!extension.empty()) {
    // The size test comes first because the subtraction would wrap without it. For "a.tar.gz" with
    // extension "gz" the comparison starts at 8 - 2 - 1 = 5 and sees ".gz".
    FUZZ_CHECK(fileName.size() > extension.size() &&
                   fileName.compare(fileName.size() - extension.size() - 1, std::string::npos, "." + extension) == 0,
               "the file name ends in the extension");
  }
  // The caches answer the same again.
  FUZZ_CHECK(fileName == url.GetFileName() && extension == url.GetExtension(), "the caches are stable");

  // Parsing again starts over: the same text gives the same parts.
  const std::string host = url.GetHost();
  const std::string port = url.GetPort();
  // The getters have already run, so this parses into an object in use; a file name or port left
  // over from a mixed-up state would show in the comparison with the copies taken before.
  url.Parse(a_text.c_str());
  FUZZ_CHECK(url.GetHost() == host && url.GetPort() == port && fileName == url.GetFileName(), "parsing again agrees");
  // Clear differs from parsing an empty text: it leaves even the port and path empty, which Parse
  // never does.
  url.Clear();
  FUZZ_CHECK(url.GetHost().empty() && url.GetPath().empty() && url.GetPort().empty(), "clear empties the parts");
}

// Takes the raw bytes with their full length, plus the same text cut at its first NUL as the
// reference for where the URL must end. Offsets found by the parser are applied to a_text
// directly.
void CheckOffsets(const char* a_text, size_t a_length, const std::string& a_upToNul) {
  CUrlStringPtr url;
  FUZZ_CHECK(url.Parse(a_text, a_length) == 1, "a text always parses");
  FUZZ_CHECK(url.m_url == a_text, "the text is kept, not copied");
  FUZZ_CHECK(url.m_length == a_upToNul.size(), "the URL ends at the first NUL within the length");
  FUZZ_CHECK(url.m_protocol == kUrlProtocolHttp || url.m_protocol == kUrlProtocolHttps, "a known protocol");
  // The offset is tested first and then subtracted, so neither a wrapped sum nor a negative
  // remainder can hide a host that runs past the end.
  FUZZ_CHECK(url.m_hostOffset <= url.m_length && url.m_hostLength <= url.m_length - url.m_hostOffset,
             "the host lies within the URL");
  // With a length of 20 and a path offset of 15 the path must be 5 long; an offset at the end
  // means no path and a length of 0.
  FUZZ_CHECK(url.m_pathOffset <= url.m_length && url.m_pathLength == (url.m_pathOffset < url.m_length
                                                                          ? url.m_length - url.m_pathOffset
                                                                          : 0),
             "the path runs to the end of the URL");
  FUZZ_CHECK(url.m_hostOffset + url.m_hostLength <= url.m_pathOffset, "the host ends before the path");
  if (url.m_pathLength > 0) FUZZ_CHECK(a_text[url.m_pathOffset] == '/', "the path starts with a slash");
  if (url.m_portLength > 0) {
    // The first comparison guarantees that the port offset is at least 1, so reading the byte
    // before it stays inside the text.
    FUZZ_CHECK(url.m_portOffset > url.m_hostOffset + url.m_hostLength && a_text[url.m_portOffset - 1] == ':',
               "the port follows a colon after the host");
    FUZZ_CHECK(url.m_portOffset + url.m_portLength <= url.m_pathOffset, "the port lies within the authority");
    FUZZ_CHECK(IsDigits(std::string_view(a_text + url.m_portOffset, url.m_portLength)), "the port is digits");
  }

  // Both classes cut the path at the first slash after an http or https
  // prefix.
  const std::string_view text(a_upToNul);
  if (StartsWithIgnoringAsciiCase(text, "http://") || StartsWithIgnoringAsciiCase(text, "https://")) {
    CUrlString owned(a_upToNul.c_str());
    // The two classes show a missing path differently: CUrlStringPtr gives length 0 where
    // CUrlString gives "/". The substitution makes them comparable for a URL that ends at its
    // host.
    const std::string_view path = url.m_pathLength > 0 ? text.substr(url.m_pathOffset) : std::string_view("/");
    FUZZ_CHECK(owned.GetPath() == path, "both classes find the same path");
  }
  url.Reset();
  FUZZ_CHECK(url.m_url == nullptr && url.m_length == 0 && url.m_portNumber == 80, "reset restores the defaults");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size) {
  const char* text = reinterpret_cast<const char*>(a_data);
  // strnlen stops at a_size because the input need not contain a NUL. For the five bytes "ab",
  // NUL, "cd" the string is "ab", and CheckOffsets gets all five bytes and expects a URL length of
  // 2.
  const std::string upToNul(text, strnlen(text, a_size));
  CheckOwnedParts(upToNul);
  CheckOffsets(text, a_size, upToNul);
  return 0;
}
