// Response bodies as a server sends them, any bytes: what the content
// sniffer takes them for, and the text encoding it finds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "fuzz_support.h"
#include "http/sniff.h"

namespace {

using namespace Vantle;

// Feeds one body to the type sniffer and the encoding detector and checks properties that must
// hold for any bytes: the answer is a listed code, and asking again gives the same one. The two
// tables are the complete sets of accepted answers, so a code newly returned by either function
// must be added here or the check fails.
constexpr int32_t kSniffedTypes[] = {
    SniffedType::kNone,          SniffedType::kBinary,
    SniffedType::kHtml,          SniffedType::kXml,
    SniffedType::kJScript,       SniffedType::kVbScript,
    SniffedType::kPdf,           SniffedType::kSwf,
    SniffedType::kBytes10002E00, SniffedType::kMp4,
    SniffedType::kArj,           SniffedType::kCab,
    SniffedType::kChm,           SniffedType::kElf,
    SniffedType::kGzip,          SniffedType::kHlp,
    SniffedType::kLzh,           SniffedType::kRar,
    SniffedType::kRegistryExport, SniffedType::kRpm,
    SniffedType::kRtf,           SniffedType::kBytesD0CF11E066,
    SniffedType::kTar,           SniffedType::kPlaceableMetafile,
    SniffedType::kZip,           SniffedType::kGif,
    SniffedType::kBmp,           SniffedType::kJpeg,
    SniffedType::kPng,           SniffedType::kBytesCafeBabe,
    SniffedType::kCSource,       SniffedType::kWoff,
    SniffedType::kEot,           SniffedType::kDosExecutableMzp,
    SniffedType::kOfficeDocument, SniffedType::kExecutable,
    SniffedType::kBzip2,         SniffedType::kJnlp,
    SniffedType::k7z,
};

constexpr int32_t kTextEncodings[] = {
    TextEncoding::kUtf7,      TextEncoding::kUtf8,      TextEncoding::kUtf16Le, TextEncoding::kUtf16Be,
    TextEncoding::kUtf32Le,   TextEncoding::kUtfEbcdic, TextEncoding::kIso8859_1, TextEncoding::kIso8859_2,
    TextEncoding::kIso8859_5, TextEncoding::kBig5,      TextEncoding::kGb2312,  TextEncoding::kShiftJis,
    TextEncoding::kEucJp,     TextEncoding::kEucKr,     TextEncoding::kUsAscii, TextEncoding::kGbk,
    TextEncoding::kUtf32Be,   TextEncoding::kUndetermined,
};

template <size_t N>
bool IsOneOf(const int32_t (&a_codes)[N], int32_t a_code) {
  // The array is taken by reference so that N is deduced and both tables can share this search
  // without passing a length.
  return std::find(std::begin(a_codes), std::end(a_codes), a_code) != std::end(a_codes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size) {
  // The sniffer takes a signed 32-bit length, so the size is capped before the cast; a larger
  // value could turn negative.
  const int32_t length = static_cast<int32_t>(std::min<size_t>(a_size, INT32_MAX));
  const int32_t type = SniffContentType(a_data, length);
  FUZZ_CHECK(IsOneOf(kSniffedTypes, type), "the sniffer answers a known type code");
  // A second call on the same bytes would expose an answer that depends on state left by the
  // first.
  FUZZ_CHECK(SniffContentType(a_data, length) == type, "the sniffer answers the same again");
  if (length > kSniffMaxBytes) {
    // Cutting the body to exactly the window must not change the type. Shorter bodies skip this,
    // as the call would read past their end.
    FUZZ_CHECK(SniffContentType(a_data, kSniffMaxBytes) == type, "bytes past the sniffed window do not count");
  }

  // Gets the full a_size, not the capped length.
  const int32_t encoding = DetectTextEncoding(a_data, a_size);
  FUZZ_CHECK(IsOneOf(kTextEncodings, encoding), "the encoding is a known code");
  FUZZ_CHECK(DetectTextEncoding(a_data, a_size) == encoding, "the encoding is the same again");
  return 0;
}
