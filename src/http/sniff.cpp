#include "http/sniff.h"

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

// The 16-bit text of the body, or false when it has none worth scanning.
bool TextOf(const uint8_t* a_bytes, size_t a_length, std::u16string& a_text) {
  int32_t encoding = DetectTextEncoding(a_bytes, a_length);
  if (encoding == TextEncoding::kUndetermined) encoding = TextEncoding::kUtf8;
  if (!ConvertSniffedText(encoding, a_bytes, a_length, a_text)) return false;
  if (encoding == TextEncoding::kUtf16Le && !a_text.empty() &&
      (a_text.front() == kByteOrderMark || a_text.front() == kSwappedByteOrderMark)) {
    a_text.erase(0, 1);
  }
  return !a_text.empty();
}

}  // namespace

int32_t SniffContentType(const uint8_t* a_bytes, int32_t a_length) {
  if (a_bytes == nullptr || a_length <= 0) return kNone;
  const size_t length = static_cast<size_t>(a_length < kSniffMaxBytes ? a_length : kSniffMaxBytes);

  if (const int32_t signature = MatchSignature(a_bytes, length); signature >= 0) return signature;

  std::u16string text;
  if (!TextOf(a_bytes, length, text)) return kNone;
  if (const int32_t script = ClassifyScriptText(text.data(), text.size()); script != kNone) return script;
  return LooksBinary(a_bytes, length) ? kBinary : kNone;
}

}  // namespace Vantle
