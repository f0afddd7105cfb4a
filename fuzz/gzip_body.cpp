// Stored gzip bodies as a server sends them, any bytes: the decoded digest
// and size, and the test of the first decoded bytes, each read from a file
// in a scratch folder of this program's own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "http/compression.h"
#include "http/content_encoding.h"

namespace {

using namespace Vantle;

// Passes and remembers that it was asked, over the bytes it needs.
class RecordingPredicator : public Compression::FileTypePredicator {
 public:
  explicit RecordingPredicator(uint64_t a_required) : m_required(a_required) {}
  uint64_t RequiredSize() const override { return m_required; }
  bool Match(const uint8_t* a_bytes) const override {
    // Every byte asked for is there to read.
    uint8_t sum = 0;
    for (uint64_t i = 0; i < m_required; ++i) sum = static_cast<uint8_t>(sum + a_bytes[i]);
    m_checksum = sum;
    m_asked = true;
    return true;
  }
  bool Asked() const { return m_asked; }

 private:
  uint64_t m_required;
  mutable uint8_t m_checksum = 0;
  mutable bool m_asked = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size) {
  const std::string path = xrsm::fuzz::ScratchFolder("xrsm-fuzz-gzip-") + "/body.gz";
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(a_data), static_cast<std::streamsize>(a_size));
    FUZZ_CHECK(file.good(), "the body file cannot be written");
  }

  CCompression decoder("");
  decoder.SetSourcePath(path);
  uint8_t digest[kSha1HashSize] = {};
  uint64_t length = 0;
  const int32_t result = decoder.DecodeAndDigest(ContentEncoding::kGzip, digest, &length);
  FUZZ_CHECK(result == 0 || result == kDecodeFailed, "decoding answers 0 or -14");
  if (result != 0) FUZZ_CHECK(length == kDecodeFailedLength, "a failure reports the all-ones length");
  uint64_t secondLength = 0;
  FUZZ_CHECK(decoder.DecodeAndDigest(ContentEncoding::kGzip, digest, &secondLength) == kDecodeFailed &&
                 secondLength == kDecodeFailedLength,
             "a used digest refuses a second body");

  CCompression other("");
  other.SetSourcePath(path);
  uint64_t ignored = 0;
  FUZZ_CHECK(other.DecodeAndDigest(ContentEncoding::kDeflate, digest, &ignored) == kDecodeFailed,
             "only gzip is decoded");

  // A body that decodes whole decodes its first bytes too.
  for (const uint64_t required : {uint64_t{2}, uint64_t{kDecodeChunkSize}}) {
    CCompression matcher("");
    matcher.SetSourcePath(path);
    const RecordingPredicator predicator(required);
    const bool matched = matcher.MatchDecodedContent(predicator);
    FUZZ_CHECK(matched == predicator.Asked(), "a match is the predicator's answer");
    if (result == 0) {
      FUZZ_CHECK(matched == (length >= required), "the first bytes of a decodable body are read");
    }
  }
  CCompression executable("");
  executable.SetSourcePath(path);
  const bool isExecutable = executable.MatchDecodedContent(Compression::PEFileTypePredicator());
  if (result == 0 && length < 2) FUZZ_CHECK(!isExecutable, "a body shorter than the test never matches");
  return 0;
}
