// Codes of the content sniffer: the type of a body as its bytes show it, and
// the text encoding found for a body that looks like text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantle {

namespace SniffedType {
inline constexpr int32_t kNone = 0;    // nothing recognised: plain text or empty
inline constexpr int32_t kBinary = 1;  // control bytes
inline constexpr int32_t kHtml = 3;
inline constexpr int32_t kXml = 4;
inline constexpr int32_t kJScript = 5;
inline constexpr int32_t kVbScript = 6;
inline constexpr int32_t kPdf = 7;
inline constexpr int32_t kSwf = 8;
inline constexpr int32_t kBytes10002E00 = 9;
inline constexpr int32_t kMp4 = 10;
inline constexpr int32_t kArj = 11;
inline constexpr int32_t kCab = 13;
inline constexpr int32_t kChm = 14;
inline constexpr int32_t kElf = 22;
inline constexpr int32_t kGzip = 26;
inline constexpr int32_t kHlp = 27;
inline constexpr int32_t kLzh = 29;
inline constexpr int32_t kRar = 36;
inline constexpr int32_t kRegistryExport = 37;
inline constexpr int32_t kRpm = 38;
inline constexpr int32_t kRtf = 39;
inline constexpr int32_t kBytesD0CF11E066 = 43;
inline constexpr int32_t kTar = 45;
inline constexpr int32_t kPlaceableMetafile = 51;
inline constexpr int32_t kZip = 56;
inline constexpr int32_t kGif = 57;
inline constexpr int32_t kBmp = 58;
inline constexpr int32_t kJpeg = 59;
inline constexpr int32_t kPng = 61;
inline constexpr int32_t kBytesCafeBabe = 63;
inline constexpr int32_t kCSource = 64;
inline constexpr int32_t kWoff = 65;
inline constexpr int32_t kEot = 66;
inline constexpr int32_t kDosExecutableMzp = 67;
inline constexpr int32_t kOfficeDocument = 68;
inline constexpr int32_t kExecutable = 69;
inline constexpr int32_t kBzip2 = 70;
inline constexpr int32_t kJnlp = 73;
inline constexpr int32_t k7z = 74;
}  // namespace SniffedType

namespace TextEncoding {
inline constexpr int32_t kUtf7 = 0;
inline constexpr int32_t kUtf8 = 1;
inline constexpr int32_t kUtf16Le = 2;
inline constexpr int32_t kUtf16Be = 3;
inline constexpr int32_t kUtf32Le = 4;
inline constexpr int32_t kUtfEbcdic = 5;
inline constexpr int32_t kIso8859_1 = 6;
inline constexpr int32_t kIso8859_2 = 7;
inline constexpr int32_t kIso8859_5 = 8;
inline constexpr int32_t kBig5 = 9;
inline constexpr int32_t kGb2312 = 10;
inline constexpr int32_t kShiftJis = 11;
inline constexpr int32_t kEucJp = 12;
inline constexpr int32_t kEucKr = 13;
inline constexpr int32_t kUsAscii = 16;
inline constexpr int32_t kGbk = 17;
inline constexpr int32_t kUtf32Be = 18;
inline constexpr int32_t kUndetermined = 19;  // read as UTF-8
}  // namespace TextEncoding

// Most bytes of a body the sniffer looks at.
inline constexpr int32_t kSniffMaxBytes = 5000;
// Most bytes the charset and UTF-7 searches look at.
inline constexpr size_t kSniffCharsetWindow = 575;

}  // namespace Vantle
