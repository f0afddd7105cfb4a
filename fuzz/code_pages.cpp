// Text in the code pages a page or a header may come in, any bytes: the
// platform's code-page conversions both ways, the UTF-8 converter, and the
// two-pass text conversions built on them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/codepage.h"
#include "platform/double_byte.h"
#include "support/text_conversion.h"

namespace {

using namespace Vantle;

// Checks the conversions against each other, since random input has no expected text to compare
// with. The entry point picks one code page from this table and reads the rest of the input two
// ways, as a byte string and as UTF-16 units. The check functions share no state, so their order
// does not matter. The unknown pages are here to reach the paths where a conversion must refuse.
constexpr uint32_t kCodePages[] = {65000, 65001, 28591, 28592, 28595, 950, 936, 932, 20932, 949,
                                   1252,  0,     437};  // the last three are unknown

bool IsValidUtf16(std::u16string_view a_text) {
  for (size_t i = 0; i < a_text.size(); ++i) {
    const char16_t unit = a_text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs a low one right behind it: D83D DE00 passes and both units are
      // skipped, while D83D at the end of the text or before 0041 fails.
      if (i + 1 == a_text.size() || a_text[i + 1] < 0xDC00 || a_text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// Pairs bytes low byte first and drops an odd last byte: 41 00 42 gives the single unit 0041.
// Nothing is filtered, so stray surrogates reach the checks.
std::u16string UnitsOf(std::string_view a_bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < a_bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<uint8_t>(a_bytes[i]) | (static_cast<uint8_t>(a_bytes[i + 1]) << 8));
  }
  return units;
}

void CheckUtf8(const std::string& a_bytes) {
  std::u16string text;
  Platform::Utf8ToUtf16(a_bytes, text);
  FUZZ_CHECK(IsValidUtf16(text), "UTF-8 decodes to well-formed UTF-16");
  std::string encoded;
  Platform::Utf16ToUtf8(text, encoded);
  std::u16string again;
  Platform::Utf8ToUtf16(encoded, again);
  FUZZ_CHECK(again == text, "well-formed text survives a round trip");
  // Bytes that decoded without a replacement were valid UTF-8 and encode
  // back to themselves.
  if (text.find(u'\uFFFD') == std::u16string::npos) FUZZ_CHECK(encoded == a_bytes, "valid UTF-8 round-trips");
}

void CheckUtf16(std::u16string_view a_text) {
  std::string encoded;
  Platform::Utf16ToUtf8(a_text, encoded);
  std::u16string decoded;
  Platform::Utf8ToUtf16(encoded, decoded);
  // Lengths match even for malformed text: a pair becomes four bytes and then two units again, and
  // a stray surrogate comes back as one replacement unit.
  FUZZ_CHECK(decoded.size() == a_text.size(), "one unit per unit, pairs kept and strays replaced");
  if (IsValidUtf16(a_text)) FUZZ_CHECK(decoded == a_text, "well-formed UTF-16 round-trips");
}

void CheckCodePage(uint32_t a_codePage, const std::string& a_bytes, std::u16string_view a_text) {
  const bool known = Platform::IsKnownCodePage(a_codePage);
  // The marker already in the output shows whether a conversion appends, overwrites, or writes
  // something before refusing.
  std::u16string wide = u"kept";
  FUZZ_CHECK(Platform::CodePageToUtf16(a_codePage, a_bytes, wide) == known, "known code pages convert");
  FUZZ_CHECK(wide.compare(0, 4, u"kept") == 0, "the output is appended to");
  if (!known) FUZZ_CHECK(wide == u"kept", "an unknown code page gives no text");

  std::string narrow = "kept";
  FUZZ_CHECK(Platform::Utf16ToCodePage(a_codePage, a_text, narrow) == known, "known code pages convert back");
  if (!known) FUZZ_CHECK(narrow == "kept", "an unknown code page gives no bytes");
  if (known && a_codePage != Platform::kCodePageUtf7) {
    // What a code page produced it reads back as the same characters.
    std::u16string back;
    // The comparison starts from the produced bytes, not from a_text, because characters the code
    // page lacks are already lost in the first conversion. The substr(4) skips the marker.
    Platform::CodePageToUtf16(a_codePage, std::string_view(narrow).substr(4), back);
    std::string again;
    Platform::Utf16ToCodePage(a_codePage, back, again);
    FUZZ_CHECK(again == narrow.substr(4), "converted bytes are stable");
  }

  // The two-pass conversions over the text up to its first NUL.
  const std::string terminated = a_bytes.substr(0, a_bytes.find('\0'));
  char16_t* converted = nullptr;
  uint32_t error = 0;
  const bool done = CodePageToWide(a_codePage, terminated.c_str(), &converted, &error);
  // Takes over the array before the checks; a null pointer after a refusal is fine here.
  const std::unique_ptr<char16_t[]> owner(converted);
  FUZZ_CHECK(done == known && (done ? converted != nullptr : converted == nullptr), "a wide text exactly when known");
  if (!done) FUZZ_CHECK(error == kConversionInvalidParameter, "an unknown code page is an invalid parameter");
  if (done) {
    std::u16string direct;
    Platform::CodePageToUtf16(a_codePage, terminated, direct);
    // Reads direct.size() + 1 units, so for "abc" converted[3] must be the terminator.
    FUZZ_CHECK(std::u16string_view(converted, direct.size()) == direct && converted[direct.size()] == u'\0',
               "the two-pass text is the converted text with its terminator");
  }
}

void CheckWideToUtf8(std::u16string_view a_text) {
  // Cut at the first NUL because the callee sees only a pointer; otherwise direct would hold text
  // the callee never reached.
  const std::u16string terminated(a_text.substr(0, a_text.find(u'\0')));
  char* converted = nullptr;
  FUZZ_CHECK(WideToUtf8(terminated.c_str(), &converted), "any wide text converts to UTF-8");
  const std::unique_ptr<char[]> owner(converted);
  std::string direct;
  Platform::Utf16ToUtf8(terminated, direct);
  FUZZ_CHECK(direct == converted, "the two-pass text is the converted text");
}

void CheckDoubleByte(uint32_t a_codePage, std::string_view a_bytes) {
  // Steps by one byte, not two, so overlapping pairs are tried as well. The bound i + 1 also keeps
  // empty input out of the loop.
  for (size_t i = 0; i + 1 < a_bytes.size(); ++i) {
    const auto lead = static_cast<uint8_t>(a_bytes[i]);
    const auto trail = static_cast<uint8_t>(a_bytes[i + 1]);
    if (Platform::IsDoubleBytePair(a_codePage, lead, trail)) {
      FUZZ_CHECK(Platform::IsDoubleByteCodePage(a_codePage) && Platform::IsDoubleByteLead(a_codePage, lead),
                 "a pair starts with a lead byte of a double-byte code page");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size) {
  FuzzedDataProvider input(a_data, a_size);
  // Integers are taken from the end of the data, so the text keeps its leading bytes. A last byte
  // of 14 picks index 14 % 13 = 1, page 65001; empty input picks the first entry.
  const uint32_t codePage = input.PickValueInArray(kCodePages);
  const std::string bytes = input.ConsumeRemainingBytesAsString();
  const std::u16string units = UnitsOf(bytes);
  CheckUtf8(bytes);
  CheckUtf16(units);
  CheckCodePage(codePage, bytes, units);
  CheckWideToUtf8(units);
  CheckDoubleByte(codePage, bytes);
  return 0;
}
