/*
 * Pins the answers of three ways to take a URL apart: CUrlString, which gives its parts as text,
 * the SplitUrl functions, which return views, and CUrlStringPtr, which records offsets and lengths
 * into the caller's buffer. SplitUrl has to agree with CUrlString part by part. CUrlStringPtr
 * follows rules of its own: a missing path has length 0 there, while the other two answer "/". The
 * tables concentrate on missing schemes, default ports, bracketed hosts and stray colons.
 */
#include "urlfilter/url_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Vantle {
namespace {

struct UrlStringCase {
  const char* url;
  int32_t scheme;
  const char* host;
  // Holds the scheme's default when the URL gives no port or nothing after the colon: 80, 443 or
  // 53 for dns.
  const char* port;
  const char* path;
  const char* fileName;
  const char* extension;
};

TEST(CUrlString, CaseTable) {
  const UrlStringCase cases[] = {
      {"HTTPS://Shop:8443/a/b.php?x=1.txt", kUrlSchemeHttps, "Shop", "8443", "/a/b.php?x=1.txt", "b.php", "php"},
      {"shop", kUrlSchemeHttp, "shop", "80", "/", "", ""},
      {"", kUrlSchemeHttp, "", "80", "/", "", ""},
      {"http://site/", kUrlSchemeHttp, "site", "80", "/", "", ""},
      {"dns://resolver", kUrlSchemeDns, "resolver", "53", "/", "", ""},
      {"https://secure/x.EXE", kUrlSchemeHttps, "secure", "443", "/x.EXE", "x.EXE", "EXE"},
      {"h:/x", kUrlSchemeHttp, "h", "80", "/x", "x", ""},
      {"http://h:/x", kUrlSchemeHttp, "h", "80", "/x", "x", ""},
      {"http://:8080/x", kUrlSchemeHttp, "", "8080", "/x", "x", ""},
      {"http://[::1]/index.html", kUrlSchemeHttp, "[::1]", "80", "/index.html", "index.html", "html"},
      {"http://[::1]:81/a", kUrlSchemeHttp, "[::1]", "81", "/a", "a", ""},
      {"https://[2001:db8::7]", kUrlSchemeHttps, "[2001:db8::7]", "443", "/", "", ""},
      {"http://a:1:2/", kUrlSchemeHttp, "a:1", "2", "/", "", ""},
      {"http://host/dir/", kUrlSchemeHttp, "host", "80", "/dir/", "", ""},
      {"http://h/a.b/c", kUrlSchemeHttp, "h", "80", "/a.b/c", "c", ""},
      {"http://h/c.", kUrlSchemeHttp, "h", "80", "/c.", "c.", ""},
      {"http://h/f.tar.gz#frag.x", kUrlSchemeHttp, "h", "80", "/f.tar.gz#frag.x", "f.tar.gz#frag.x", "x"},
      {"http://h/p?q=/x.y", kUrlSchemeHttp, "h", "80", "/p?q=/x.y", "p", ""},
      {"ftp://h/p", kUrlSchemeHttp, "ftp", "80", "//h/p", "p", ""},
      {"HtTp://Mixed.Case/Path", kUrlSchemeHttp, "Mixed.Case", "80", "/Path", "Path", ""},
  };
  for (const UrlStringCase& c : cases) {
    CUrlString url(c.url);
    EXPECT_EQ(url.GetScheme(), c.scheme) << c.url;
    EXPECT_EQ(url.GetHost(), c.host) << c.url;
    EXPECT_EQ(url.GetPort(), c.port) << c.url;
    EXPECT_EQ(url.GetPath(), c.path) << c.url;
    // The query is cut before the last slash is sought, so /p?q=/x.y names p and not x.y. A
    // fragment is not cut: f.tar.gz#frag.x stays whole.
    EXPECT_STREQ(url.GetFileName(), c.fileName) << c.url;
    // Taken after the last dot of the file name, so the dot in /a.b/c doesn't count, and "c." has
    // an empty extension.
    EXPECT_STREQ(url.GetExtension(), c.extension) << c.url;
  }
}

TEST(CUrlString, CachesHoldTheirAnswerUntilTheNextParse) {
  CUrlString url("http://h/dir/");
  const char* fileName = url.GetFileName();
  EXPECT_STREQ(fileName, "");
  // On two char pointers EXPECT_EQ compares addresses, so this asks for the very same buffer and
  // not merely for equal text.
  EXPECT_EQ(url.GetFileName(), fileName) << "the computed-empty marker is kept, not recomputed";
  EXPECT_STREQ(url.GetExtension(), "");

  // Parsing has to drop both cached answers, or the empty file name of the first URL would be
  // returned for the second.
  url.Parse("https://other/setup.msi");
  EXPECT_EQ(url.GetScheme(), kUrlSchemeHttps);
  EXPECT_STREQ(url.GetFileName(), "setup.msi");
  EXPECT_STREQ(url.GetExtension(), "msi");
}

TEST(CUrlString, ExtensionComputesTheFileNameFirst) {
  CUrlString url("http://h/a/tool.zip?v=2");
  // Asked for before any GetFileName call. The extension depends on the file name, where ?v=2 is
  // already cut off, so the getter must work that out itself.
  EXPECT_STREQ(url.GetExtension(), "zip");
  EXPECT_STREQ(url.GetFileName(), "tool.zip");
}

TEST(CUrlString, NullTextAndClear) {
  CUrlString empty(nullptr);
  // Null differs from an empty text: "" parses to http, port 80 and path "/", whereas null leaves
  // the scheme unset and the parts empty.
  EXPECT_EQ(empty.GetScheme(), kUrlSchemeUnset);
  EXPECT_EQ(empty.GetHost(), "");
  EXPECT_EQ(empty.GetPort(), "");
  EXPECT_EQ(empty.GetPath(), "");

  CUrlString url("http://h:1/p.q");
  // Fills the caches, so Clear is called on an object that has been used.
  EXPECT_STREQ(url.GetExtension(), "q");
  url.Clear();
  EXPECT_EQ(url.GetHost(), "");
  EXPECT_EQ(url.GetPort(), "");
  EXPECT_EQ(url.GetPath(), "");
}

// The view split answers what CUrlString answers, and every view but a
// default port lies inside the text it was given.
TEST(SplitUrl, AgreesWithCUrlStringAndPointsIntoTheText) {
  const char* const urls[] = {
      "HTTPS://Shop:8443/a/b.php?x=1.txt", "shop", "", "http://site/", "dns://resolver", "h:/x", "http://h:/x",
      "http://:8080/x", "http://[::1]:81/a", "https://[2001:db8::7]", "http://a:1:2/", "http://h/c.",
      "http://h/f.tar.gz#frag.x", "http://h/p?q=/x.y", "ftp://h/p", ":", "http://h:80",
  };
  for (const char* text : urls) {
    const std::string_view view(text);
    const UrlParts parts = SplitUrl(view);
    CUrlString url(text);
    EXPECT_EQ(parts.scheme, url.GetScheme()) << text;
    EXPECT_EQ(SchemeOfUrl(view), url.GetScheme()) << text;
    EXPECT_EQ(parts.host, url.GetHost()) << text;
    EXPECT_EQ(parts.port, url.GetPort()) << text;
    EXPECT_EQ(parts.path, url.GetPath()) << text;
    EXPECT_EQ(FileNameOfPath(parts.path), std::string_view(url.GetFileName())) << text;
    EXPECT_EQ(ExtensionOfPath(parts.path), std::string_view(url.GetExtension())) << text;
    const auto inside = [&](std::string_view a_part) {
      const char* end = view.data() + view.size();
      // An empty view passes wherever it points, since no character is ever read through it.
      return a_part.empty() || (a_part.data() >= view.data() && a_part.data() + a_part.size() <= end);
    };
    EXPECT_TRUE(inside(parts.host)) << text;
    // A URL without a slash has no text for the path to point at, so "/" is accepted from
    // elsewhere.
    EXPECT_TRUE(parts.path == "/" || inside(parts.path)) << text;
  }
}

struct UrlStringPtrCase {
  const char* url;
  int32_t protocol;
  // Counts the name without "://", so https has length 5 while its host starts at 8.
  size_t schemeLength;
  size_t hostOffset;
  size_t hostLength;
  uint32_t port;
  size_t portOffset;
  size_t portLength;
  size_t pathOffset;
  size_t pathLength;
};

TEST(CUrlStringPtr, CaseTable) {
  const UrlStringPtrCase cases[] = {
      {"https://h:8080/p", kUrlProtocolHttps, 5, 8, 1, 8080, 10, 4, 14, 2},
      {"ftp://h/p", kUrlProtocolHttp, 0, 0, 3, 80, 0, 0, 4, 5},
      {"http://host", kUrlProtocolHttp, 4, 7, 4, 80, 0, 0, 11, 0},
      {"HTTP://H/", kUrlProtocolHttp, 4, 7, 1, 80, 0, 0, 8, 1},
      {"https://secure/", kUrlProtocolHttps, 5, 8, 6, 443, 0, 0, 14, 1},
      {":80/x", kUrlProtocolHttp, 0, 0, 3, 80, 0, 0, 3, 2},
      {"http://[::1]/a", kUrlProtocolHttp, 4, 7, 5, 80, 0, 0, 12, 2},
      {"http://[::1]:81/a", kUrlProtocolHttp, 4, 7, 5, 81, 13, 2, 15, 2},
      {"http://h:/x", kUrlProtocolHttp, 4, 7, 1, 80, 0, 0, 9, 2},
      {"http://h:8x/", kUrlProtocolHttp, 4, 7, 1, 8, 9, 1, 11, 1},
      {"http://h:x/", kUrlProtocolHttp, 4, 7, 1, 0, 9, 0, 10, 1},
      {"http://a:1:2/", kUrlProtocolHttp, 4, 7, 3, 2, 11, 1, 12, 1},
      {"http://h:99999999999/", kUrlProtocolHttp, 4, 7, 1, UINT32_MAX, 9, 11, 20, 1},
      {"", kUrlProtocolHttp, 0, 0, 0, 80, 0, 0, 0, 0},
  };
  for (const UrlStringPtrCase& c : cases) {
    CUrlStringPtr url;
    ASSERT_EQ(url.Parse(c.url, std::strlen(c.url)), 1) << c.url;
    // Compares pointers: the object refers to the caller's text and doesn't copy it, so that text
    // must outlive any use of the offsets.
    EXPECT_EQ(url.m_url, c.url) << c.url;
    EXPECT_EQ(url.m_length, std::strlen(c.url)) << c.url;
    EXPECT_EQ(url.m_protocol, c.protocol) << c.url;
    EXPECT_EQ(url.m_schemeOffset, 0u) << c.url;
    EXPECT_EQ(url.m_schemeLength, c.schemeLength) << c.url;
    EXPECT_EQ(url.m_hostOffset, c.hostOffset) << c.url;
    EXPECT_EQ(url.m_hostLength, c.hostLength) << c.url;
    EXPECT_EQ(url.m_portNumber, c.port) << c.url;
    EXPECT_EQ(url.m_portOffset, c.portOffset) << c.url;
    EXPECT_EQ(url.m_portLength, c.portLength) << c.url;
    EXPECT_EQ(url.m_pathOffset, c.pathOffset) << c.url;
    EXPECT_EQ(url.m_pathLength, c.pathLength) << c.url;
  }
}

TEST(CUrlStringPtr, NullTextLeavesTheObjectUnchanged) {
  CUrlStringPtr url;
  // Values unlike the defaults, so that a Parse which reset the object before its null check would
  // be caught.
  url.m_hostLength = 12;
  url.m_portNumber = 8080;
  EXPECT_EQ(url.Parse(nullptr, 10), 0);
  EXPECT_EQ(url.m_hostLength, 12u);
  EXPECT_EQ(url.m_portNumber, 8080u);
  EXPECT_EQ(url.m_url, nullptr);
}

TEST(CUrlStringPtr, ResetRestoresTheDefaults) {
  CUrlStringPtr url;
  ASSERT_EQ(url.Parse("https://h:8080/p", 16), 1);
  // The URL parsed above moved nearly every field off its default. The state expected below is
  // also what parsing an empty text gives, apart from m_url.
  url.Reset();
  EXPECT_EQ(url.m_url, nullptr);
  EXPECT_EQ(url.m_length, 0u);
  EXPECT_EQ(url.m_protocol, kUrlProtocolHttp);
  EXPECT_EQ(url.m_schemeLength, 0u);
  EXPECT_EQ(url.m_hostOffset, 0u);
  EXPECT_EQ(url.m_hostLength, 0u);
  EXPECT_EQ(url.m_portNumber, 80u);
  EXPECT_EQ(url.m_portOffset, 0u);
  EXPECT_EQ(url.m_portLength, 0u);
  EXPECT_EQ(url.m_pathOffset, 0u);
  EXPECT_EQ(url.m_pathLength, 0u);
}

// A length shorter than the text bounds every part: no offset or length
// reaches past it.
TEST(CUrlStringPtr, PartsStayWithinTheGivenLength) {
  const char* text = "https://host.example:8443/path/file";
  // Cuts the text at every position, including inside the scheme and the port. At length 23 just
  // "84" of the port remains, ending at 21 + 2 = 23; reading on through all four digits would end
  // at 25.
  for (size_t length = 0; length <= std::strlen(text); ++length) {
    CUrlStringPtr url;
    ASSERT_EQ(url.Parse(text, length), 1);
    EXPECT_LE(url.m_hostOffset + url.m_hostLength, length) << "length " << length;
    EXPECT_LE(url.m_pathOffset + url.m_pathLength, length) << "length " << length;
    EXPECT_LE(url.m_portOffset + url.m_portLength, length) << "length " << length;
  }
}

// The URL ends at a NUL before the given length: the host, the port and the
// path are all measured within the text before it, so they agree.
TEST(CUrlStringPtr, TextEndsAtANulBeforeTheGivenLength) {
  struct Row {
    const char* name;
    std::string text;
    // The expected m_length, which is the distance to the NUL and not the length passed in.
    size_t length;
    size_t hostLength;
    uint32_t port;
    size_t portOffset;
    size_t pathOffset;
    size_t pathLength;
  };
  // The strings are built with explicit sizes, as a plain literal would end at its first NUL. In
  // the second row 16 characters go in, the text ends at 13, and the path is "/p" at 11 without
  // the "/q" behind the NUL. In the first row port 80 is the default and not the 80 behind the
  // NUL, which the port offset of 0 shows.
  const Row rows[] = {
      {"NUL after the host", std::string("h\0:80/x", 7), 1, 1, 80, 0, 1, 0},
      {"NUL inside the path", std::string("http://h:81/p\0/q", 16), 13, 1, 81, 9, 11, 2},
      {"NUL right after the port", std::string("http://h:82\0/p", 14), 11, 1, 82, 9, 11, 0},
      {"NUL first", std::string("\0http://h/", 11), 0, 0, 80, 0, 0, 0},
  };
  for (const Row& row : rows) {
    CUrlStringPtr url;
    ASSERT_EQ(url.Parse(row.text.data(), row.text.size()), 1) << row.name;
    EXPECT_EQ(url.m_length, row.length) << row.name;
    EXPECT_EQ(url.m_hostLength, row.hostLength) << row.name;
    EXPECT_EQ(url.m_portNumber, row.port) << row.name;
    EXPECT_EQ(url.m_portOffset, row.portOffset) << row.name;
    EXPECT_EQ(url.m_pathOffset, row.pathOffset) << row.name;
    EXPECT_EQ(url.m_pathLength, row.pathLength) << row.name;
    // No part reaches the NUL.
    EXPECT_LE(url.m_hostOffset + url.m_hostLength, url.m_length) << row.name;
    EXPECT_LE(url.m_pathOffset + url.m_pathLength, url.m_length) << row.name;
  }
}

}  // namespace
}  // namespace Vantle
