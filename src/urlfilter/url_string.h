// A URL split into its parts by fixed rules, without validation. Scheme
// prefixes compare without regard to case; everything else byte for byte.
//   CUrlString     owns copies of host, port, path and scheme.
//   UrlParts       the same parts as views into a text the caller keeps.
//   CUrlStringPtr  records offsets and lengths into a text the caller keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Vantle {

enum UrlScheme : int32_t {
  kUrlSchemeUnset = 0,
  kUrlSchemeHttp = 1,  // also when no known prefix is present
  kUrlSchemeHttps = 2,
  kUrlSchemeDns = 3,
};

// The parts CUrlString holds, split by the same rules; each view lies in
// a_text (the port may be the scheme's default instead), so the parts are
// valid while that text is unchanged.
struct UrlParts {
  int32_t scheme = kUrlSchemeUnset;
  std::string_view host;
  std::string_view port;  // the scheme's default when the URL names none
  std::string_view path;  // "/" when the URL has none
};
UrlParts SplitUrl(std::string_view a_text) noexcept;
// SplitUrl's scheme alone.
int32_t SchemeOfUrl(std::string_view a_text) noexcept;

// CUrlString's file name and extension of a path: the last path segment
// without the query, and the text after the last "." of it (letter case
// kept). Both are views into a_path, empty when there is none.
std::string_view FileNameOfPath(std::string_view a_path) noexcept;
std::string_view ExtensionOfPath(std::string_view a_path) noexcept;

class CUrlString {
 public:
  // A null text leaves every part empty and the scheme unset.
  explicit CUrlString(const char* a_text);
  virtual ~CUrlString() = default;

  CUrlString(const CUrlString&) = delete;
  CUrlString& operator=(const CUrlString&) = delete;

  void Parse(const char* a_text);
  void Clear();

  // The last path segment without the query ("" when the path ends in "/").
  const char* GetFileName();
  // The text after the last "." of the file name, letter case kept.
  const char* GetExtension();

  const std::string& GetHost() const noexcept { return m_host; }
  const std::string& GetPort() const noexcept { return m_port; }
  const std::string& GetPath() const noexcept { return m_path; }
  int32_t GetScheme() const noexcept { return m_scheme; }

 private:
  std::string m_host;
  std::string m_port;
  std::string m_path;
  // Caches: a single NUL byte marks "computed and empty".
  std::string m_fileName;
  std::string m_extension;
  int32_t m_scheme = kUrlSchemeUnset;
};

// Protocol codes of the scanning engine's request record.
inline constexpr int32_t kUrlProtocolHttp = 3;
inline constexpr int32_t kUrlProtocolHttps = 4;

class CUrlStringPtr {
 public:
  CUrlStringPtr() noexcept { Reset(); }
  virtual ~CUrlStringPtr() { Reset(); }

  void Reset() noexcept;
  // 1 on success; 0 for a null text, the object left unchanged. Writes only
  // the members it finds: call Reset first. The URL ends at a NUL within
  // a_length: m_length and every part are measured within the text before
  // it.
  int32_t Parse(const char* a_text, size_t a_length) noexcept;

  const char* m_url;
  size_t m_length;
  int32_t m_protocol;
  size_t m_schemeOffset;
  size_t m_schemeLength;
  size_t m_hostOffset;
  size_t m_hostLength;
  uint32_t m_portNumber;
  size_t m_portOffset;
  size_t m_portLength;
  size_t m_pathOffset;
  size_t m_pathLength;
};

}  // namespace Vantle
