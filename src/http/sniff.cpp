#include "http/sniff.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "http/sniff_signatures.h"

namespace Vantle {
namespace {

using namespace SniffedType;

constexpr size_t kControlCountEnd = 128;

// A body is binary when its first bytes hold two control bytes; the last
// byte is not looked at.
bool LooksBinary(const uint8_t* a_bytes, size_t a_length) noexcept {
  int controls = 0;
  for (size_t i = 0; i + 1 < a_length && i <= kControlCountEnd; ++i) {
    if (IsControlByte(a_bytes[i]) && ++controls == 2) return true;
  }
  return false;
}

constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr char16_t kSwappedByteOrderMark = 0xFFFE;

// The script scan's answer for a body's text, and whether it had any text:
// a body without is typed kNone before the control bytes are counted.
struct TextVerdict {
  bool hasText;
  int32_t type;
};

// The text buffers below live on the stack: they serve one call, cost
// nothing to set up and leave nothing behind on the host's threads.
TextVerdict ClassifySevenBit(const uint8_t* a_bytes, size_t a_length) noexcept {
  uint8_t ascii[kSniffMaxBytes];
  const size_t length = std::min(a_length, sizeof ascii);
  ClearTopBits(a_bytes, length, ascii);
  return {true, ClassifyScriptBytes(ascii, length)};
}

TextVerdict ClassifyUnits(int32_t a_encoding, const uint8_t* a_bytes, size_t a_length) noexcept {
  char16_t units[kSniffMaxBytes / 2];
  const size_t count = ReadSniffedUnits(a_encoding, a_bytes, std::min(a_length, 2 * std::size(units)), units);
  const char16_t* text = units;
  size_t length = count;
  if (a_encoding == TextEncoding::kUtf16Le && length > 0 &&
      (text[0] == kByteOrderMark || text[0] == kSwappedByteOrderMark)) {
    ++text;
    --length;
  }
  if (length == 0) return {false, kNone};
  return {true, ClassifyScriptText(text, length)};
}

TextVerdict ClassifyConverted(int32_t a_encoding, const uint8_t* a_bytes, size_t a_length) {
  std::u16string text;
  if (!ConvertSniffedText(a_encoding, a_bytes, a_length, text) || text.empty()) return {false, kNone};
  return {true, ClassifyScriptText(text.data(), text.size())};
}

TextVerdict ClassifyText(const uint8_t* a_bytes, size_t a_length) {
  int32_t encoding = DetectTextEncoding(a_bytes, a_length);
  if (encoding == TextEncoding::kUndetermined) encoding = TextEncoding::kUtf8;
  SniffedTextForm form;
  if (!SniffedTextFormOf(encoding, form)) return {false, kNone};
  switch (form) {
    case SniffedTextForm::kBodyBytes:
      return {true, ClassifyScriptBytes(a_bytes, a_length)};
    case SniffedTextForm::kSevenBitBytes:
      return ClassifySevenBit(a_bytes, a_length);
    case SniffedTextForm::kUnits:
      return ClassifyUnits(encoding, a_bytes, a_length);
    case SniffedTextForm::kConverted:
      break;
  }
  return ClassifyConverted(encoding, a_bytes, a_length);
}

}  // namespace

int32_t SniffContentType(const uint8_t* a_bytes, int32_t a_length) {
  if (a_bytes == nullptr || a_length <= 0) return kNone;
  const size_t length = static_cast<size_t>(a_length < kSniffMaxBytes ? a_length : kSniffMaxBytes);

  if (const int32_t signature = MatchSignature(a_bytes, length); signature >= 0) return signature;

  const TextVerdict text = ClassifyText(a_bytes, length);
  if (!text.hasText) return kNone;
  if (text.type != kNone) return text.type;
  return LooksBinary(a_bytes, length) ? kBinary : kNone;
}

}  // namespace Vantle
