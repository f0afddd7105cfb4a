#include "http/sniff_signatures.h"

#include <cstring>
#include <string_view>

#include "http/sniff_codes.h"
#include "http/sniff_search.h"

namespace Vantle {
namespace {

using namespace SniffedType;

// How a row is tested beyond its fixed-offset bytes.
enum class Rule : uint8_t {
  kAtOffset,     // the bytes at their offset (and the second bytes, if any)
  kAnyOffset,    // the bytes, or one of the alternatives around them, wholly inside the examined bytes
  kControlFrom,  // as kAtOffset, and a control byte from controlFrom up to min(length, 128)
  kXmlFamily,    // an XML prolog: HTML, JNLP or XML by what follows
};

struct Bytes {
  size_t offset;
  std::string_view bytes;
};

struct SignatureRow {
  int32_t type;
  size_t leastLength;
  Bytes first;
  Bytes second;
  Rule rule;
  size_t controlFrom;
  // kAnyOffset with alternatives: first holds what they all share, found
  // once per occurrence; each alternative's offset says where in it that
  // shared part sits. Without alternatives first is the whole pattern.
  const Bytes* alternatives = nullptr;
  size_t alternativeCount = 0;
};

// A byte pattern with embedded NULs kept (the literal's terminator dropped).
template <size_t N>
constexpr std::string_view B(const char (&a_literal)[N]) {
  return std::string_view(a_literal, N - 1);
}

constexpr Bytes kNothing{0, {}};

constexpr SignatureRow At(int32_t a_type, size_t a_least, Bytes a_first, Bytes a_second = kNothing) {
  return {a_type, a_least, a_first, a_second, Rule::kAtOffset, 0};
}
constexpr SignatureRow Anywhere(int32_t a_type, size_t a_least, std::string_view a_bytes) {
  return {a_type, a_least, {0, a_bytes}, kNothing, Rule::kAnyOffset, 0};
}
template <size_t N>
constexpr SignatureRow AnywhereOneOf(int32_t a_type, size_t a_least, std::string_view a_shared,
                                     const Bytes (&a_alternatives)[N]) {
  return {a_type, a_least, {0, a_shared}, kNothing, Rule::kAnyOffset, 0, a_alternatives, N};
}
constexpr SignatureRow WithControlByte(int32_t a_type, size_t a_least, size_t a_from, Bytes a_first,
                                       Bytes a_second = kNothing) {
  return {a_type, a_least, a_first, a_second, Rule::kControlFrom, a_from};
}

// C declarations, case-sensitive, found around their shared "char".
constexpr Bytes kCDeclarations[] = {
    {0, B("char *")},
    {0, B("char*")},
    {1, B("wchar_t *")},
    {1, B("wchar_t*")},
};

// In cascade order: the first row that passes gives the type. Rows that
// share a type and sit side by side are the alternatives of one test.
constexpr SignatureRow kSignatures[] = {
    Anywhere(kPdf, 4, B("%PDF")),
    At(kSwf, 3, {0, B("CWS")}),
    At(kSwf, 3, {0, B("FWS")}),
    At(kSwf, 3, {0, B("ZWS")}),
    At(kBytes10002E00, 4, {0, B("\x10\x00\x2E\x00")}),
    {kXml, 6, {0, B("<?xml ")}, kNothing, Rule::kXmlFamily, 0},
    At(kBytesCafeBabe, 4, {0, B("\xCA\xFE\xBA\xBE")}),
    At(kMp4, 33, {4, B("ftypmp4")}),
    At(kArj, 2, {0, B("\x60\xEA")}),
    At(kCab, 8, {0, B("MSCF\x00\x00\x00\x00")}),
    At(kChm, 4, {0, B("ITSF")}),
    At(kElf, 4, {0, B("\x7F" "ELF")}),
    At(kRar, 7, {0, B("Rar!\x1A\x07\x00")}),
    // The RAR 5 marker: without it a server could keep every executable out
    // of the scan just by packing it with a newer archiver.
    At(kRar, 8, {0, B("Rar!\x1A\x07\x01\x00")}),
    At(kGzip, 3, {0, B("\x1F\x8B\x08")}),
    At(kHlp, 4, {0, B("\x3F\x5F\x03\x00")}),
    At(kLzh, 3, {0, B("-lh")}),
    At(kRegistryExport, 7, {0, B("REGEDIT")}),
    At(kRpm, 4, {0, B("\xED\xAB\xEE\xDB")}),
    At(kRtf, 5, {0, B("{\\rtf")}),
    At(kBytesD0CF11E066, 5, {0, B("\xD0\xCF\x11\xE0\x66")}),
    At(kPlaceableMetafile, 6, {0, B("\xD7\xCD\xC6\x9A\x00\x00")}),
    At(kBzip2, 3, {0, B("BZh")}),
    At(kDosExecutableMzp, 3, {0, B("MZP")}),
    At(kExecutable, 2, {0, B("MZ")}),
    At(kOfficeDocument, 14, {0, B("\x50\x4B\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00\x21\x00")}),
    At(kZip, 4, {0, B("\x50\x4B\x03\x04")}),
    At(kTar, 263, {257, B("ustar")}),
    At(kOfficeDocument, 8, {0, B("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")}),
    WithControlByte(kGif, 7, 6, {0, B("GIF87a")}),
    WithControlByte(kGif, 7, 6, {0, B("GIF89a")}),
    // The zero byte at offset 10 ends the identifier.
    WithControlByte(kJpeg, 12, 11, {0, B("\xFF\xD8\xFF\xE0")}, {6, B("JFIF\x00")}),
    WithControlByte(kJpeg, 12, 11, {0, B("\xFF\xD8\xFF\xE1")}, {6, B("Exif\x00")}),
    At(kBmp, 11, {0, B("BM")}, {6, B("\x00\x00\x00\x00")}),
    At(kPng, 17, {0, B("\x89PNG\x0D\x0A\x1A\x0A")}, {12, B("IHDR")}),
    AnywhereOneOf(kCSource, 10, B("char"), kCDeclarations),
    At(kWoff, 4, {0, B("wOFF")}),
    At(kEot, 36, {34, B("LP")}),
    At(k7z, 6, {0, B("7z\xBC\xAF\x27\x1C")}),
};

// A row's least length must cover every byte it reads, so that the length
// test alone keeps each comparison inside the examined bytes.
constexpr bool RowsReadWithinLeastLength() {
  for (const SignatureRow& row : kSignatures) {
    if (row.first.bytes.empty()) return false;
    if (row.first.offset + row.first.bytes.size() > row.leastLength) return false;
    if (row.second.offset + row.second.bytes.size() > row.leastLength) return false;
    if (row.rule == Rule::kControlFrom && row.controlFrom > row.leastLength) return false;
    // Each alternative holds the shared part where it says.
    for (size_t i = 0; i < row.alternativeCount; ++i) {
      const Bytes& alternative = row.alternatives[i];
      if (alternative.bytes.substr(alternative.offset, row.first.bytes.size()) != row.first.bytes) return false;
    }
  }
  return true;
}
static_assert(RowsReadWithinLeastLength());

constexpr size_t kControlSearchEnd = 128;

bool HasAt(const uint8_t* a_bytes, const Bytes& a_pattern) noexcept {
  return a_pattern.bytes.empty() ||
         std::memcmp(a_bytes + a_pattern.offset, a_pattern.bytes.data(), a_pattern.bytes.size()) == 0;
}

bool Contains(const uint8_t* a_bytes, size_t a_length, std::string_view a_pattern) noexcept {
  return SniffSearch::Find(a_bytes, a_length, 0, a_pattern) != SniffSearch::kNotFound;
}

// Whether one of the row's alternatives (or its bytes alone) lies wholly
// inside a_bytes[0, a_length): each occurrence of the shared part is tried
// against every alternative placed around it.
bool ContainsAnyOf(const uint8_t* a_bytes, size_t a_length, const SignatureRow& a_row) noexcept {
  const std::string_view shared = a_row.first.bytes;
  if (a_row.alternativeCount == 0) return Contains(a_bytes, a_length, shared);
  for (size_t at = SniffSearch::Find(a_bytes, a_length, 0, shared); at != SniffSearch::kNotFound;
       at = SniffSearch::Find(a_bytes, a_length, at + 1, shared)) {
    for (size_t i = 0; i < a_row.alternativeCount; ++i) {
      const Bytes& alternative = a_row.alternatives[i];
      if (at < alternative.offset) continue;
      const size_t start = at - alternative.offset;
      if (start + alternative.bytes.size() > a_length) continue;
      if (std::memcmp(a_bytes + start, alternative.bytes.data(), alternative.bytes.size()) == 0) return true;
    }
  }
  return false;
}

bool HasControlByte(const uint8_t* a_bytes, size_t a_from, size_t a_end) noexcept {
  for (size_t i = a_from; i < a_end; ++i) {
    if (IsControlByte(a_bytes[i])) return true;
  }
  return false;
}

// After "<?xml ": an HTML element or doctype makes it HTML, a JNLP element
// (in a body of at least 13 bytes) JNLP, anything else XML.
int32_t XmlFamilyType(const uint8_t* a_bytes, size_t a_length) noexcept {
  if (Contains(a_bytes, a_length, "<html") || Contains(a_bytes, a_length, "<!DOCTYPE html")) return kHtml;
  if (a_length >= 13 && Contains(a_bytes, a_length, "<jnlp")) return kJnlp;
  return kXml;
}

}  // namespace

int32_t MatchSignature(const uint8_t* a_bytes, size_t a_length) noexcept {
  if (a_bytes == nullptr) return -1;
  for (const SignatureRow& row : kSignatures) {
    if (a_length < row.leastLength) continue;
    switch (row.rule) {
      case Rule::kAnyOffset:
        if (ContainsAnyOf(a_bytes, a_length, row)) return row.type;
        break;
      case Rule::kAtOffset:
        if (HasAt(a_bytes, row.first) && HasAt(a_bytes, row.second)) return row.type;
        break;
      case Rule::kControlFrom:
        if (HasAt(a_bytes, row.first) && HasAt(a_bytes, row.second) &&
            HasControlByte(a_bytes, row.controlFrom, a_length < kControlSearchEnd ? a_length : kControlSearchEnd)) {
          return row.type;
        }
        break;
      case Rule::kXmlFamily:
        if (HasAt(a_bytes, row.first)) return XmlFamilyType(a_bytes, a_length);
        break;
    }
  }
  return -1;
}

}  // namespace Vantle
