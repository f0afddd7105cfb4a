// Decoding of a stored gzip body: the SHA-1 digest and size of the decoded
// bytes in one streaming pass, or a test of its first decoded bytes.
#pragma once

#include <cstdint>
#include <string>

#include "scan/sha1.h"
#include "xrsm/constants.h"

namespace Compression {

// A test on the first bytes of some content.
class FileTypePredicator {
 public:
  virtual ~FileTypePredicator() = default;
  // Leading bytes the test needs.
  virtual uint64_t RequiredSize() const = 0;
  // a_bytes holds at least RequiredSize() bytes.
  virtual bool Match(const uint8_t* a_bytes) const = 0;
};

// A DOS or Windows executable: "MZ".
class PEFileTypePredicator : public FileTypePredicator {
 public:
  uint64_t RequiredSize() const override { return 2; }
  bool Match(const uint8_t* a_bytes) const override { return a_bytes[0] == 0x4D && a_bytes[1] == 0x5A; }
};

}  // namespace Compression

namespace Vantle {

// Result of a failed decoding.
inline constexpr int32_t kDecodeFailed = XRSM_E_DECODE;
// The length reported with it.
inline constexpr uint64_t kDecodeFailedLength = UINT64_MAX;

// Decoded bytes are read this many at a time: a decoded body is never held
// in memory whole.
inline constexpr unsigned kDecodeChunkSize = 512;

class CCompression {
 public:
  // The text is not used.
  explicit CCompression(const std::string& a_unused);
  virtual ~CCompression() = default;

  CCompression(const CCompression&) = delete;
  CCompression& operator=(const CCompression&) = delete;

  void SetSourcePath(const std::string& a_path) { m_sourcePath = a_path; }

  // Decodes the gzip file at the source path (a_encoding must be 1, gzip)
  // and writes the SHA-1 digest and count of the decoded bytes. 0, or -14
  // with *a_length set to all ones: another encoding (nothing is opened),
  // a file that cannot be opened, a truncated or corrupt stream. The digest
  // state serves one call: a second call on the same object fails.
  int32_t DecodeAndDigest(int32_t a_encoding, uint8_t a_digest[kSha1HashSize], uint64_t* a_length);

  // Whether the first a_predicator.RequiredSize() decoded bytes (at most
  // 512) pass its test. False when fewer decode or the file cannot be read.
  bool MatchDecodedContent(const Compression::FileTypePredicator& a_predicator);

 private:
  SHA1Context m_digest;
  std::string m_sourcePath;
};

}  // namespace Vantle
