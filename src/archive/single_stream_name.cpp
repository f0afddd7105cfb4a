/*
 * Finds a name for the content of a compressed stream, either by cutting the archive's file name
 * according to a rule table or by reading the name field of a gzip header. For the header, the
 * overload taking a source reads the first bytes and hands them to the overload taking a buffer,
 * which locates the field and passes it to NormaliseStoredName. No state is kept between calls,
 * and an empty optional means the header gave no usable name.
 */
#include "archive/single_stream_name.h"

#include <array>
#include <vector>

#include "platform/codepage.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/single_stream_name");

namespace Vantle::Archive {
namespace {

struct ExtensionRule {
  StreamCompression layer;
  std::string_view extension;    // with its dot, lower case
  std::string_view replacement;  // what stands in its place
};

// The first row that fits both layer and suffix wins. Suffixes include their dot, so "a.tgz"
// cannot match the ".gz" row and becomes "a.tar".
constexpr ExtensionRule kExtensionRules[] = {
    {StreamCompression::Gzip, ".gz", ""},        {StreamCompression::Gzip, ".gzip", ""},
    {StreamCompression::Gzip, ".tgz", ".tar"},   {StreamCompression::Gzip, ".tpz", ".tar"},
    {StreamCompression::Bzip2, ".bz2", ""},      {StreamCompression::Bzip2, ".bzip2", ""},
    {StreamCompression::Bzip2, ".tbz2", ".tar"}, {StreamCompression::Bzip2, ".tbz", ".tar"},
    {StreamCompression::Xz, ".xz", ""},          {StreamCompression::Xz, ".txz", ".tar"},
    {StreamCompression::Lzma, ".lzma", ""},      {StreamCompression::Lzma, ".tlz", ".tar"},
    {StreamCompression::Compress, ".z", ""},     {StreamCompression::Compress, ".taz", ".tar"},
    {StreamCompression::Lzma86, ".lzma86", ""},  {StreamCompression::Lzma86, ".lzma", ""},
};

// Folds ASCII letters of the text only, so the suffix must already be lower case.
bool EndsWithNoCase(std::string_view a_text, std::string_view a_lowerSuffix) {
  if (a_text.size() < a_lowerSuffix.size()) return false;
  std::string_view tail = a_text.substr(a_text.size() - a_lowerSuffix.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != a_lowerSuffix[i]) return false;
  }
  return true;
}

// Gzip header layout (RFC 1952).
constexpr unsigned char kGzipMagic0 = 0x1f;
constexpr unsigned char kGzipMagic1 = 0x8b;
constexpr unsigned char kGzipDeflate = 8;
constexpr unsigned char kGzipFlagExtra = 0x04;
constexpr unsigned char kGzipFlagName = 0x08;
constexpr size_t kGzipFixedHeader = 10;
// Enough for any name a header plausibly stores; a longer one is ignored.
constexpr size_t kGzipHeaderProbe = 4096;

// Judges by a round trip through UTF-16: the bytes count as UTF-8 only if they come back
// unchanged.
bool IsValidUtf8(std::string_view a_bytes) {
  std::u16string wide;
  Vantle::Platform::Utf8ToUtf16(a_bytes, wide);
  std::string back;
  Vantle::Platform::Utf16ToUtf8(wide, back);
  return back == a_bytes;
}

std::string Latin1ToUtf8(std::string_view a_bytes) {
  std::u16string wide;
  wide.reserve(a_bytes.size());
  // Going through unsigned char prevents sign extension where char is signed: byte 0xE9 becomes
  // U+00E9, not U+FFE9.
  for (char c : a_bytes) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  std::string utf8;
  Vantle::Platform::Utf16ToUtf8(wide, utf8);
  return utf8;
}

}  // namespace

std::string StripCompressionExtension(std::string_view a_name, StreamCompression a_layer) {
  for (const ExtensionRule& rule : kExtensionRules) {
    // With <=, a name that is nothing but the extension, such as ".gz", is kept rather than cut to
    // nothing.
    if (rule.layer != a_layer || a_name.size() <= rule.extension.size()) continue;
    if (!EndsWithNoCase(a_name, rule.extension)) continue;
    std::string name(a_name.substr(0, a_name.size() - rule.extension.size()));
    name.append(rule.replacement);
    return name;
  }
  return std::string(a_name);
}

std::optional<std::string> StoredGzipName(const unsigned char* a_header, size_t a_size) {
  if (a_size < kGzipFixedHeader || a_header[0] != kGzipMagic0 || a_header[1] != kGzipMagic1 ||
      a_header[2] != kGzipDeflate) {
    return std::nullopt;
  }
  const unsigned char flags = a_header[3];
  if ((flags & kGzipFlagName) == 0) return std::nullopt;
  size_t position = kGzipFixedHeader;
  if ((flags & kGzipFlagExtra) != 0) {
    // Position never exceeds a_size here, so the subtraction cannot wrap.
    if (a_size - position < 2) return std::nullopt;
    // The length is little-endian: bytes 05 00 mean 5, which puts the name at 10 + 2 + 5 = 17.
    const size_t extra = static_cast<size_t>(a_header[position]) | (static_cast<size_t>(a_header[position + 1]) << 8);
    position += 2;
    if (a_size - position < extra) return std::nullopt;
    position += extra;
  }
  size_t end = position;
  while (end < a_size && a_header[end] != 0) ++end;
  if (end == a_size) return std::nullopt;  // no terminator within the probe
  return NormaliseStoredName(std::string_view(reinterpret_cast<const char*>(a_header + position), end - position));
}

std::optional<std::string> NormaliseStoredName(std::string_view a_name) {
  std::string_view name = a_name;
  // Both separators count, so "dir\a.txt" gives "a.txt", while "dir/" leaves an empty name and is
  // refused below.
  const size_t lastSeparator = name.find_last_of("/\\");
  if (lastSeparator != std::string_view::npos) name.remove_prefix(lastSeparator + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return IsValidUtf8(name) ? std::string(name) : Latin1ToUtf8(name);
}

std::optional<std::string> StoredGzipName(const ArchiveSource& a_source) {
  std::vector<unsigned char> header(kGzipHeaderProbe);
  const ssize_t got = a_source.ReadAt(0, header.data(), header.size());
  // Covers a failed read and an empty source; a short read goes on with just the bytes received.
  if (got <= 0) return std::nullopt;
  return StoredGzipName(header.data(), static_cast<size_t>(got));
}

}  // namespace Vantle::Archive
