#include "http/sniff_text.h"

#include <bit>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "http/sniff_codes.h"
#include "http/sniff_search.h"
#include "platform/codepage.h"

namespace Vantle {
namespace {

using namespace TextEncoding;

struct ByteOrderMark {
  std::string_view bytes;
  int32_t encoding;
};

// Tested in this order; FF FE is read further below (UTF-32 or UTF-16).
constexpr ByteOrderMark kByteOrderMarks[] = {
    {std::string_view("\xFE\xFF", 2), kUtf16Be},
    {std::string_view("\x00\x00\xFE\xFF", 4), kUtf32Be},
    {std::string_view("\xFF\xFE", 2), kUtf16Le},
    {std::string_view("\xEF\xBB\xBF", 3), kUtf8},
    {std::string_view("\x2B\x2F\x76", 3), kUtf7},
    {std::string_view("\xDD\x73\x66\x73", 4), kUtfEbcdic},
};

// Which of the first twelve bytes must be zero (bit i for byte i) and which
// must not be, with the encoding that pattern shows.
struct ZeroPattern {
  uint16_t zero;
  uint16_t nonZero;
  int32_t encoding;
};

constexpr uint16_t Bits(std::initializer_list<int> a_positions) {
  uint16_t bits = 0;
  for (int position : a_positions) bits = static_cast<uint16_t>(bits | (1u << position));
  return bits;
}

constexpr ZeroPattern kZeroPatterns[] = {
    {Bits({0, 2, 4}), Bits({1, 3, 5}), kUtf16Be},
    {Bits({1, 3, 5}), Bits({0, 2, 4}), kUtf16Le},
    {Bits({0, 1, 2, 4, 5, 6, 8, 9, 10}), Bits({3, 7, 11}), kUtf32Be},
    {Bits({1, 2, 3, 5, 6, 7, 9, 10, 11}), Bits({0, 4, 8}), kUtf32Le},
};
constexpr size_t kZeroPatternLeastLength = 16;

constexpr std::string_view kUtf7Marker = "+ADw-";
constexpr std::string_view kUtf7Tags[] = {
    "+ADw-html",
    "+ADw-script",
    "+ADw-HTML",
    "+ADw-SCRIPT",
    "+ADw-+AGg-+AHQ-+AG0-+AGw-",
    "+ADw-+AHM-+AGM-+AHI-+AGk-+AHA-+AHQ-",
    "+ADw-+AEg-+AFQ-+AE0-+AEw-",
    "+ADw-+AFM-+AEM-+AFI-+AEk-+AFA-+AFQ-",
};

struct CharsetName {
  std::string_view name;
  int32_t encoding;
};

constexpr CharsetName kCharsetNames[] = {
    {"utf-8", kUtf8},          {"utf-7", kUtf7},         {"iso-8859-1", kIso8859_1}, {"iso-8859-2", kIso8859_2},
    {"iso-8859-5", kIso8859_5}, {"big5", kBig5},         {"gb2312", kGb2312},        {"shift-jis", kShiftJis},
    {"euc-jp", kEucJp},        {"euc-kr", kEucKr},       {"us-ascii", kUsAscii},     {"gbk", kGbk},
};

// How each encoding becomes 16-bit text.
enum class Conversion : uint8_t {
  kCodePage,   // through the platform's code-page converter
  kUtf16Le,    // the bytes are the units
  kUtf16Be,    // each unit's two bytes swapped
  kUtf32Le,    // the low 16 bits of each little-endian 32-bit unit
  kUtf32Be,    // the low 16 bits of each big-endian 32-bit unit
  kSevenBit,   // each byte with its top bit cleared
};

struct EncodingConversion {
  int32_t encoding;
  Conversion conversion;
  uint32_t codePage;
};

constexpr EncodingConversion kConversions[] = {
    {kUtf7, Conversion::kCodePage, 65000},       {kUtf8, Conversion::kCodePage, 65001},
    {kUtf16Le, Conversion::kUtf16Le, 0},         {kUtf16Be, Conversion::kUtf16Be, 0},
    {kUtf32Le, Conversion::kUtf32Le, 0},         {kUtfEbcdic, Conversion::kCodePage, 65001},
    {kIso8859_1, Conversion::kCodePage, 28591},  {kIso8859_2, Conversion::kCodePage, 28592},
    {kIso8859_5, Conversion::kCodePage, 28595},  {kBig5, Conversion::kCodePage, 950},
    {kGb2312, Conversion::kCodePage, 936},       {kShiftJis, Conversion::kCodePage, 932},
    {kEucJp, Conversion::kCodePage, 20932},      {kEucKr, Conversion::kCodePage, 949},
    {kUsAscii, Conversion::kSevenBit, 0},        {kGbk, Conversion::kCodePage, 936},
    {kUtf32Be, Conversion::kUtf32Be, 0},         {kUndetermined, Conversion::kCodePage, 65001},
};

bool StartsWith(const uint8_t* a_bytes, size_t a_length, std::string_view a_prefix) noexcept {
  return a_length >= a_prefix.size() && std::memcmp(a_bytes, a_prefix.data(), a_prefix.size()) == 0;
}

int32_t ByteOrderMarkEncoding(const uint8_t* a_bytes, size_t a_length) noexcept {
  for (const ByteOrderMark& mark : kByteOrderMarks) {
    if (!StartsWith(a_bytes, a_length, mark.bytes)) continue;
    if (mark.encoding == kUtf16Le && a_length >= 4 && a_bytes[2] == 0 && a_bytes[3] == 0) return kUtf32Le;
    return mark.encoding;
  }
  return -1;
}

int32_t ZeroPatternEncoding(const uint8_t* a_bytes, size_t a_length) noexcept {
  if (a_length < kZeroPatternLeastLength) return -1;
  uint16_t zeros = 0;
  for (int i = 0; i < 12; ++i) {
    if (a_bytes[i] == 0) zeros = static_cast<uint16_t>(zeros | (1u << i));
  }
  for (const ZeroPattern& pattern : kZeroPatterns) {
    if ((zeros & pattern.zero) == pattern.zero && (zeros & pattern.nonZero) == 0) return pattern.encoding;
  }
  return -1;
}

// Every tag form starts with the marker: a tag is looked for where the
// marker is.
bool HasUtf7Tag(const uint8_t* a_text, size_t a_length) noexcept {
  for (size_t at = SniffSearch::Find(a_text, a_length, 0, kUtf7Marker); at != SniffSearch::kNotFound;
       at = SniffSearch::Find(a_text, a_length, at + 1, kUtf7Marker)) {
    for (std::string_view tag : kUtf7Tags) {
      if (tag.size() <= a_length - at && std::memcmp(a_text + at, tag.data(), tag.size()) == 0) return true;
    }
  }
  return false;
}

// The charset a_text[0, a_length) (which holds no NUL) declares: the names
// are looked for anywhere after "charset" and its "=".
int32_t DeclaredCharset(const uint8_t* a_text, size_t a_length) noexcept {
  constexpr std::string_view kCharset = "charset";
  const size_t word = SniffSearch::FindIgnoringBit5(a_text, a_length, 0, kCharset);
  if (word == SniffSearch::kNotFound) return kUndetermined;
  size_t rest = word + kCharset.size();
  if (rest < a_length && a_text[rest] == '=') {
    ++rest;
    if (rest < a_length && a_text[rest] == '"') ++rest;
  } else {
    const void* sign = std::memchr(a_text + rest, '=', a_length - rest);
    if (sign == nullptr) return kUndetermined;
    rest = static_cast<size_t>(static_cast<const uint8_t*>(sign) - a_text);
  }
  for (const CharsetName& charset : kCharsetNames) {
    if (SniffSearch::FindIgnoringBit5(a_text, a_length, rest, charset.name) != SniffSearch::kNotFound) {
      return charset.encoding;
    }
  }
  return kUndetermined;
}

// Bodies are mostly ASCII, which every code page here but UTF-7 and the
// double-byte ones maps to itself: that prefix is widened directly, and only
// the rest goes through the converter.
bool ReadsAsciiAsItself(uint32_t a_codePage) noexcept {
  return a_codePage == Platform::kCodePageUtf8 || a_codePage == Platform::kCodePageLatin1;
}

// Widens the ASCII bytes a_bytes starts with onto a_out; returns how many.
// Eight bytes are tested at a time, as bodies are long ASCII runs.
size_t AppendAsciiPrefix(const uint8_t* a_bytes, size_t a_length, std::u16string& a_out) {
  const size_t start = a_out.size();
  a_out.resize(start + a_length);
  char16_t* out = a_out.data() + start;
  size_t i = 0;
  for (; i + 8 <= a_length; i += 8) {
    uint64_t word;
    std::memcpy(&word, a_bytes + i, sizeof word);
    if ((word & 0x8080808080808080ull) != 0) break;
    // From the loaded word, not the bytes: stores through out may alias them.
    for (size_t k = 0; k < 8; ++k) out[i + k] = static_cast<char16_t>((word >> (8 * k)) & 0xFF);
  }
  for (; i < a_length && a_bytes[i] < 0x80; ++i) out[i] = a_bytes[i];
  a_out.resize(start + i);
  return i;
}

// Code pages that write every ASCII character as its own byte and every
// other character as bytes from 0x80 up, so that the script scan can read
// their bytes as they are.
bool KeepsAsciiApart(uint32_t a_codePage) noexcept {
  constexpr uint32_t kLatin2 = 28592;
  constexpr uint32_t kCyrillic = 28595;
  return a_codePage == Platform::kCodePageUtf8 || a_codePage == Platform::kCodePageLatin1 ||
         a_codePage == kLatin2 || a_codePage == kCyrillic;
}

const EncodingConversion* ConversionOf(int32_t a_encoding) noexcept {
  for (const EncodingConversion& entry : kConversions) {
    if (entry.encoding == a_encoding) return &entry;
  }
  return nullptr;
}

// The 16-bit unit made from the a_width bytes at a_group.
char16_t UnitOf(Conversion a_conversion, const uint8_t* a_group) noexcept {
  switch (a_conversion) {
    case Conversion::kUtf16Le:
    case Conversion::kUtf32Le:
      return static_cast<char16_t>(a_group[0] | (a_group[1] << 8));
    case Conversion::kUtf16Be:
      return static_cast<char16_t>((a_group[0] << 8) | a_group[1]);
    case Conversion::kUtf32Be:
      return static_cast<char16_t>((a_group[2] << 8) | a_group[3]);
    default:
      return 0;
  }
}

size_t GroupWidth(Conversion a_conversion) noexcept {
  return a_conversion == Conversion::kUtf32Le || a_conversion == Conversion::kUtf32Be ? 4 : 2;
}

}  // namespace

bool SniffedTextFormOf(int32_t a_encoding, SniffedTextForm& a_form) noexcept {
  const EncodingConversion* entry = ConversionOf(a_encoding);
  if (entry == nullptr) return false;
  switch (entry->conversion) {
    case Conversion::kCodePage:
      a_form = KeepsAsciiApart(entry->codePage) ? SniffedTextForm::kBodyBytes : SniffedTextForm::kConverted;
      break;
    case Conversion::kSevenBit:
      a_form = SniffedTextForm::kSevenBitBytes;
      break;
    default:
      a_form = SniffedTextForm::kUnits;
      break;
  }
  return true;
}

size_t ReadSniffedUnits(int32_t a_encoding, const uint8_t* a_bytes, size_t a_length, char16_t* a_out) noexcept {
  const EncodingConversion* entry = ConversionOf(a_encoding);
  if (entry == nullptr || entry->conversion == Conversion::kCodePage || entry->conversion == Conversion::kSevenBit) {
    return 0;
  }
  const Conversion conversion = entry->conversion;
  const size_t width = GroupWidth(conversion);
  const size_t count = a_length / width;
  if (conversion == Conversion::kUtf16Le) {
    // The units as they lie, on this little-endian machine.
    static_assert(std::endian::native == std::endian::little);
    std::memcpy(a_out, a_bytes, count * sizeof(char16_t));
    return count;
  }
  for (size_t i = 0; i < count; ++i) a_out[i] = UnitOf(conversion, a_bytes + i * width);
  return count;
}

void ClearTopBits(const uint8_t* a_bytes, size_t a_length, uint8_t* a_out) noexcept {
  for (size_t i = 0; i < a_length; ++i) a_out[i] = static_cast<uint8_t>(a_bytes[i] & 0x7F);
}

const char* FindTextNoCase(const char* a_text, const char* a_pattern) noexcept {
  if (a_text == nullptr || a_pattern == nullptr) return nullptr;
  // The text's NUL ends it: a match never runs past it.
  const size_t at = SniffSearch::FindIgnoringBit5(reinterpret_cast<const uint8_t*>(a_text), std::strlen(a_text), 0,
                                                  a_pattern);
  return at == SniffSearch::kNotFound ? nullptr : a_text + at;
}

int32_t DetectTextEncoding(const uint8_t* a_bytes, size_t a_length) noexcept {
  if (a_bytes == nullptr || a_length == 0) return kUndetermined;
  if (const int32_t marked = ByteOrderMarkEncoding(a_bytes, a_length); marked >= 0) return marked;

  if (const int32_t patterned = ZeroPatternEncoding(a_bytes, a_length); patterned >= 0) return patterned;

  // The markup searches see the first bytes as a C text: they stop at the
  // first NUL.
  const size_t windowLength = a_length < kSniffCharsetWindow ? a_length : kSniffCharsetWindow;
  const void* nul = std::memchr(a_bytes, 0, windowLength);
  const size_t textLength = nul == nullptr ? windowLength : static_cast<size_t>(static_cast<const uint8_t*>(nul) - a_bytes);
  if (HasUtf7Tag(a_bytes, textLength)) return kUtf7;
  return DeclaredCharset(a_bytes, textLength);
}

bool ConvertSniffedText(int32_t a_encoding, const uint8_t* a_bytes, size_t a_length, std::u16string& a_out) {
  for (const EncodingConversion& entry : kConversions) {
    if (entry.encoding != a_encoding) continue;
    if (entry.conversion == Conversion::kSevenBit) {
      const size_t start = a_out.size();
      a_out.resize(start + a_length);
      for (size_t i = 0; i < a_length; ++i) a_out[start + i] = static_cast<char16_t>(a_bytes[i] & 0x7F);
      return true;
    }
    if (entry.conversion != Conversion::kCodePage) {
      const size_t start = a_out.size();
      a_out.resize(start + a_length / GroupWidth(entry.conversion));
      ReadSniffedUnits(a_encoding, a_bytes, a_length, a_out.data() + start);
      return true;
    }
    size_t prefix = 0;
    if (ReadsAsciiAsItself(entry.codePage)) prefix = AppendAsciiPrefix(a_bytes, a_length, a_out);
    if (prefix == a_length) return true;
    return Platform::CodePageToUtf16(
        entry.codePage, std::string_view(reinterpret_cast<const char*>(a_bytes) + prefix, a_length - prefix), a_out);
  }
  return false;
}

}  // namespace Vantle
