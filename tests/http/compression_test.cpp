/*
 * Gzip streams built in memory with zlib are written to files in a private folder, decoded through
 * CCompression, and judged by result code, decoded length and SHA-1 digest. A CCompression object
 * yields one digest and then refuses, so the helpers and table loops make a fresh one for each
 * input. Later tests leave decoding behind: they map header values to encoding codes, recognise
 * archives by their leading bytes, and ask the same two questions of whole messages assembled from
 * host pieces. Most tests are tables whose row name is printed when an expectation fails.
 */
#include "http/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_memory_fixture.h"
#include "http/content_encoding.h"
#include "support/hex_text.h"
#include "scan_data_fixture.h"
#include "test_digests.h"

namespace Vantle {
namespace {

using xrsm_test::TestFolder;

// A gzip member of a_payload, made by zlib.
std::string Gzip(const std::string& a_payload) {
  // Zeroed fields matter here: deflateInit2 reads zalloc, zfree and opaque, and null there selects
  // zlib's own allocator.
  z_stream stream{};
  // Window bits of 15 ask for the full 32 KiB window, and the added 16 makes zlib write a gzip
  // header and trailer instead of its own zlib wrapper.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case output size for a single deflate call, which is why one call
  // with Z_FINISH can be expected to reach Z_STREAM_END below.
  std::string out(deflateBound(&stream, a_payload.size()) + 32, '\0');
  // zlib declares next_in without const by default, hence the cast; deflate only reads from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(a_payload.data()));
  stream.avail_in = static_cast<uInt>(a_payload.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Cut the buffer to what was written. Leftover zero bytes would otherwise sit between two
  // members when tests concatenate the results.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

using xrsm::testfiles::Sha1Hex;

// A linear congruential generator with a fixed seed, so every run gets the same bytes while
// deflate finds little to compress. Unsigned arithmetic wraps at 32 bits by definition. The top
// byte of the state is used because the low bits of such a generator repeat quickly. The first
// step gives state 3554416254, whose top byte is 0xD3.
std::string Pseudorandom(size_t a_size) {
  std::string bytes(a_size, '\0');
  uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// What one decoding call reported. The digest is held as hex text so that it compares directly
// with Sha1Hex.
struct Decoded {
  int32_t result;
  uint64_t length;
  std::string digest;
};

// Runs one decoding on a new object, because a used one refuses to decode again.
Decoded Decode(const std::string& a_path, int32_t a_encoding = ContentEncoding::kGzip) {
  CCompression compression("");
  compression.SetSourcePath(a_path);
  uint8_t digest[kSha1HashSize] = {};
  // Starts at a value no table row expects, so a decoder that never wrote the length would be
  // noticed. Starting at 0 would hide that for the empty payload.
  uint64_t length = 7;
  const int32_t result = compression.DecodeAndDigest(a_encoding, digest, &length);
  return {result, length, HexText(digest, sizeof digest)};
}

TEST(CCompressionTest, DecodesAndDigestsValidStreams) {
  TestFolder folder;
  // 307205 bytes, which is 600 blocks of 512 plus 5, so decoding needs many reads and ends on a
  // partial one.
  const std::string large = Pseudorandom(300 * 1024 + 5);
  const struct {
    const char* name;
    std::string file;
    std::string payload;
  } cases[] = {
      {"empty payload", Gzip(""), ""},
      {"abc", Gzip("abc"), "abc"},
      {"exactly one read", Gzip(std::string(512, 'z')), std::string(512, 'z')},
      {"large", Gzip(large), large},
      {"two members", Gzip("first ") + Gzip("second"), "first second"},
      // What follows the last member without a gzip header is passed over,
      // as gzip itself does.
      {"garbage after the last member", Gzip("abc") + "garbage!", "abc"},
  };
  // Length and digest are both compared with the original payload, so the two-member row passes
  // only if the members' outputs are joined in order and digested as one 12-byte text.
  for (const auto& row : cases) {
    const Decoded decoded = Decode(folder.Write("body.gz", row.file));
    EXPECT_EQ(decoded.result, 0) << row.name;
    EXPECT_EQ(decoded.length, row.payload.size()) << row.name;
    EXPECT_EQ(decoded.digest, Sha1Hex(row.payload)) << row.name;
  }
  // The well-known SHA-1 of empty input, written out so that this check does not depend on the
  // Sha1Hex helper agreeing with the decoder.
  EXPECT_EQ(Decode(folder.Write("empty.gz", Gzip(""))).digest, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Covers refused encodings, unreadable sources and damaged streams. All must report the same
// failure code and length, including streams whose first member decodes correctly before the
// damage appears.
TEST(CCompressionTest, FailuresGiveMinus14AndTheAllOnesLength) {
  TestFolder folder;
  const std::string valid = Gzip(Pseudorandom(20000));
  std::string flipped = valid;
  // The middle of the stream is far from both the 10-byte header and the 8-byte trailer, so the
  // damage falls in the compressed data. XOR with a nonzero value guarantees that the byte
  // changes.
  flipped[valid.size() / 2] = static_cast<char>(flipped[valid.size() / 2] ^ 0x55);
  // The first block's header names the reserved block type: the very first
  // read fails instead of ending early.
  std::string badBlock = Gzip(std::string(4000, 'a'));
  // Index 10 is the first byte after the fixed gzip header, as zlib adds no optional fields here.
  // In binary 0x07 is 111: bit 0 marks the final block and the two bits above it hold type 3,
  // which deflate reserves.
  badBlock[10] = static_cast<char>(0x07);
  std::string badCrc = valid;
  // The trailer holds a 4-byte CRC-32 followed by a 4-byte length, so the sixth byte from the end
  // belongs to the CRC.
  badCrc[valid.size() - 6] = static_cast<char>(badCrc[valid.size() - 6] ^ 0x01);
  std::string badLength = valid;
  // The fourth byte from the end is the low byte of the little-endian length. Flipping its lowest
  // bit turns 20000 (0x4E20) into 20001, while the data and CRC stay correct.
  badLength[valid.size() - 4] = static_cast<char>(badLength[valid.size() - 4] ^ 0x01);
  // The first three rows use an intact file, so their failure can come only from the encoding
  // argument. The last row differs from ignored trailing garbage: its five extra bytes begin like
  // a gzip header, so they count as a member cut short.
  const struct {
    const char* name;
    std::string path;
    int32_t encoding;
  } cases[] = {
      {"deflate is not decoded", folder.Write("valid.gz", valid), ContentEncoding::kDeflate},
      {"compress is not decoded", folder.Write("valid.gz", valid), ContentEncoding::kCompress},
      {"no encoding", folder.Write("valid.gz", valid), ContentEncoding::kNone},
      {"missing file", folder.Path("missing.gz"), ContentEncoding::kGzip},
      {"empty source path", "", ContentEncoding::kGzip},
      {"truncated in the data", folder.Write("cut.gz", valid.substr(0, valid.size() / 2)), ContentEncoding::kGzip},
      {"trailer cut", folder.Write("cut8.gz", valid.substr(0, valid.size() - 8)), ContentEncoding::kGzip},
      {"header only", folder.Write("head.gz", valid.substr(0, 10)), ContentEncoding::kGzip},
      {"corrupt data", folder.Write("flip.gz", flipped), ContentEncoding::kGzip},
      {"invalid first block", folder.Write("block.gz", badBlock), ContentEncoding::kGzip},
      {"wrong check value", folder.Write("crc.gz", badCrc), ContentEncoding::kGzip},
      {"wrong length in the trailer", folder.Write("size.gz", badLength), ContentEncoding::kGzip},
      {"second member corrupt", folder.Write("second.gz", Gzip("first") + flipped), ContentEncoding::kGzip},
      {"second member cut short", folder.Write("second-cut.gz", Gzip("first") + valid.substr(0, valid.size() / 2)),
       ContentEncoding::kGzip},
      {"second member's header cut short", folder.Write("second-head.gz", valid + valid.substr(0, 5)),
       ContentEncoding::kGzip},
  };
  for (const auto& row : cases) {
    const Decoded decoded = Decode(row.path, row.encoding);
    EXPECT_EQ(decoded.result, kDecodeFailed) << row.name;
    // The all-ones length keeps a failure distinct from a valid empty payload, whose length is 0.
    EXPECT_EQ(decoded.length, UINT64_MAX) << row.name;
  }
}

TEST(CCompressionTest, OneDigestPerObject) {
  TestFolder folder;
  CCompression compression("");
  compression.SetSourcePath(folder.Write("a.gz", Gzip("abc")));
  uint8_t digest[kSha1HashSize];
  uint64_t length = 0;
  ASSERT_EQ(compression.DecodeAndDigest(ContentEncoding::kGzip, digest, &length), 0);
  EXPECT_EQ(length, 3u);
  // A second decoding would report the first digest, or a mix of both.
  compression.SetSourcePath(folder.Write("b.gz", Gzip("")));
  // The second file is itself a valid gzip stream, so the refusal comes from the object having
  // already been used. Setting a new source path does not make it reusable.
  EXPECT_EQ(compression.DecodeAndDigest(ContentEncoding::kGzip, digest, &length), kDecodeFailed);
  EXPECT_EQ(length, UINT64_MAX);
  // The length pointer may be null on this refusal path; the result code is still returned.
  EXPECT_EQ(compression.DecodeAndDigest(ContentEncoding::kGzip, digest, nullptr), kDecodeFailed);
}

// A predicator that needs more than one decoding read may take.
class WidePredicator : public Compression::FileTypePredicator {
 public:
  // One byte over the 512 that a single decoding read yields.
  uint64_t RequiredSize() const override { return 513; }
  // Accepts any bytes, so a false answer from MatchDecodedContent must come from the size
  // requirement.
  bool Match(const uint8_t*) const override { return true; }
};

// Checks that a type test sees the decoded bytes, not the gzip file's own, and that missing files
// or too few decoded bytes give false instead of an error.
TEST(CCompressionTest, MatchDecodedContent) {
  TestFolder folder;
  const Compression::PEFileTypePredicator executable;
  // Cut to its first 10 bytes in the table, this leaves a gzip header and no compressed data, so
  // nothing can be decoded.
  const std::string bigExecutable = "MZ" + Pseudorandom(100000);
  const struct {
    const char* name;
    std::string path;
    bool match;
  } cases[] = {
      {"executable", folder.Write("mz.gz", Gzip("MZ\x90\x00")), true},
      {"exactly the two bytes", folder.Write("mz2.gz", Gzip("MZ")), true},
      {"one-byte payload", folder.Write("m.gz", Gzip("M")), false},
      {"empty payload", folder.Write("e.gz", Gzip("")), false},
      {"other bytes", folder.Write("zm.gz", Gzip("ZM")), false},
      {"case matters", folder.Write("mz-lower.gz", Gzip("mz")), false},
      {"missing file", folder.Path("missing.gz"), false},
      {"header only", folder.Write("head.gz", Gzip(bigExecutable).substr(0, 10)), false},
  };
  for (const auto& row : cases) {
    CCompression compression("");
    compression.SetSourcePath(row.path);
    EXPECT_EQ(compression.MatchDecodedContent(executable), row.match) << row.name;
  }
  CCompression compression("");
  compression.SetSourcePath(folder.Write("mz.gz", Gzip("MZ\x90\x00")));
  // The payload is far shorter than 513 bytes, so the answer must be false although Match would
  // accept it.
  EXPECT_FALSE(compression.MatchDecodedContent(WidePredicator()));
}

// Rows fix a case-insensitive prefix match on the start of the value: "gzipped" and "gzip, br"
// count as gzip, while "br, gzip" and "x-gzip" do not. An empty value and "identity" share the
// code kNone, so the separate identity test is what tells them apart.
TEST(ContentEncodingTest, HeaderValues) {
  const struct {
    const char* value;
    int32_t code;
    bool identity;
  } cases[] = {
      {"gzip", ContentEncoding::kGzip, false},
      {"GZIP", ContentEncoding::kGzip, false},
      {"gzip, br", ContentEncoding::kGzip, false},
      {"gzipped", ContentEncoding::kGzip, false},
      {"compress", ContentEncoding::kCompress, false},
      {"deflate", ContentEncoding::kDeflate, false},
      {"Deflate", ContentEncoding::kDeflate, false},
      {"x-gzip", ContentEncoding::kNone, false},
      {"gzi", ContentEncoding::kNone, false},
      {"br, gzip", ContentEncoding::kNone, false},
      {"", ContentEncoding::kNone, false},
      {"identity", ContentEncoding::kNone, true},
      {"IDENTITY", ContentEncoding::kNone, true},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(ContentEncodingFromHeaderValue(row.value), row.code) << row.value;
    EXPECT_EQ(IsIdentityEncoding(row.value), row.identity) << row.value;
  }
}

// A 512-byte tar header block with octal fields but no ustar marker.
std::string OldTarHeader() {
  // Each replace below swaps a range for text of equal length, which keeps the block at 512 bytes
  // and later fields at their offsets. The explicit lengths keep the embedded NULs; without them
  // the text would stop early and the block would shrink.
  std::string block(512, '\0');
  block.replace(0, 5, "a.txt");
  block.replace(100, 8, std::string("0000644\0", 8));
  block.replace(108, 8, std::string("0001750\0", 8));
  block.replace(116, 8, std::string("0001750\0", 8));
  block.replace(124, 12, std::string("00000000003\0", 12));
  block.replace(136, 12, std::string("14371573406\0", 12));
  block.replace(148, 8, std::string("011325\0 ", 8));
  return block;
}

TEST(ContentEncodingTest, ArchiveBytes) {
  const std::string ustar = [] {
    std::string block = OldTarHeader();
    // Offset 257 is where the tar format keeps its magic, so this block differs from the old
    // header in those six bytes alone.
    block.replace(257, 6, std::string("ustar\0", 6));
    return block;
  }();
  // Several rows come in pairs that isolate one condition. The old tar header needs its full 512
  // bytes, and 512 zero bytes show that size alone is not enough. The Office row shares the
  // PK\x03\x04 signature with the plain ZIP, yet the bytes after it must turn the answer to false.
  const struct {
    const char* name;
    std::string bytes;
    bool archive;
  } cases[] = {
      {"7z", std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8), true},
      {"RAR", std::string("Rar!\x1A\x07\x00", 7), true},
      {"ZIP", std::string("PK\x03\x04\x0A\x00", 6), true},
      {"bzip2", "BZh91AY", true},
      {"gzip", std::string("\x1F\x8B\x08\x00", 4), true},
      {"CAB", std::string("MSCF\x00\x00\x00\x00", 8), true},
      {"ustar", ustar, true},
      {"old tar header", OldTarHeader(), true},
      {"old tar header under 512 bytes", OldTarHeader().substr(0, 511), false},
      {"Office ZIP", std::string("PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00\x21\x00", 14), false},
      {"executable", std::string("MZ\x90\x00", 4), false},
      {"text", "hello world", false},
      {"512 zero bytes", std::string(512, '\0'), false},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(IsArchiveBytes(reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size()), row.archive)
        << row.name;
  }
  // A null pointer must give false even with a nonzero size, before any byte is read.
  EXPECT_FALSE(IsArchiveBytes(nullptr, 10));
}

class ScanDataContentTest : public xrsm_test::ScanDataTest {};

TEST_F(ScanDataContentTest, ContentEncodingOfTheMessage) {
  namespace kit = xrsm::hostkit;
  // Codes are written as plain numbers, so renumbering the constants would fail here even if the
  // header-value test still passed.
  const struct {
    const char* name;
    std::vector<PieceContent> pieces;
    int32_t code;
  } cases[] = {
      {"gzip", {kit::StatusLine("HTTP/1.1 200 OK"), kit::HeaderLine("Content-Encoding: gzip")}, 1},
      {"name case", {kit::StatusLine("HTTP/1.1 200 OK"), kit::HeaderLine("content-encoding: DEFLATE")}, 3},
      {"x-gzip", {kit::StatusLine("HTTP/1.1 200 OK"), kit::HeaderLine("Content-Encoding: x-gzip")}, 0},
      {"absent", {kit::StatusLine("HTTP/1.1 200 OK"), kit::HeaderLine("Content-Type: text/html")}, 0},
  };
  for (const auto& row : cases) {
    auto data = Wrap(row.pieces);
    EXPECT_EQ(data->GetContentEncoding(), row.code) << row.name;
  }
}

TEST_F(ScanDataContentTest, ArchiveBodyInMemoryOrInAFile) {
  namespace kit = xrsm::hostkit;
  // The explicit length of 12 is needed because the seventh byte is NUL.
  const std::string rar("Rar!\x1A\x07\x00 rest", 12);
  auto memory = Wrap({kit::StatusLine("HTTP/1.1 200 OK"), kit::MemoryBody(rar)});
  EXPECT_TRUE(memory->IsArchiveBody());
  auto text = Wrap({kit::StatusLine("HTTP/1.1 200 OK"), kit::MemoryBody("plain")});
  EXPECT_FALSE(text->IsArchiveBody());
  auto none = Wrap({kit::StatusLine("HTTP/1.1 200 OK")});
  // A message without any body piece is not an archive.
  EXPECT_FALSE(none->IsArchiveBody());
  // A File body is judged by the first bytes of its file, not by its path:
  // a large archive the host stores in a file is still an archive.
  TestFolder folder;
  auto file = Wrap({kit::StatusLine("HTTP/1.1 200 OK"), kit::FileBody(folder.Write("body", rar))});
  EXPECT_TRUE(file->IsArchiveBody());
  // The marker sits at offset 257 after plain filler, so at least 263 bytes of the file must be
  // examined, and the marker decides without a valid tar header around it.
  const std::string tarHead = folder.Write("tar", std::string(257, 'a') + std::string("ustar\0", 6) + std::string(9000, 'x'));
  EXPECT_TRUE(Wrap({kit::StatusLine("HTTP/1.1 200 OK"), kit::FileBody(tarHead)})->IsArchiveBody());
  auto plain = Wrap({kit::StatusLine("HTTP/1.1 200 OK"), kit::FileBody(folder.Write("plain", "plain text"))});
  EXPECT_FALSE(plain->IsArchiveBody());
  auto missing = Wrap({kit::StatusLine("HTTP/1.1 200 OK"), kit::FileBody(folder.Path("missing"))});
  // A body file that cannot be opened reads as no archive.
  EXPECT_FALSE(missing->IsArchiveBody());
}

}  // namespace
}  // namespace Vantle
