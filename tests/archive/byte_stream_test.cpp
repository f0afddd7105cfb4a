// The byte streams between the archive file and a libarchive pass: an xz
// layer hands out what it decoded before a fault and then reports the
// fault, tells a memory refusal and a failed read apart from corrupt data,
// and the data of a raw stream's one entry is read in order or not at all.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/byte_stream.h"
#include "archive/entry_stream.h"
#include "archive/xz_stream.h"

namespace {

using Vantle::Archive::ByteStream;
using Vantle::Archive::DataBlock;
using Vantle::Archive::DataStatus;
using Vantle::Archive::EntryDataStream;
using Vantle::Archive::EntryStream;
using Vantle::Archive::XzStream;

// Bytes handed out in pieces of at most a_piece, failing once a_failAt of
// them were handed out when that is set.
class ScriptedInput final : public ByteStream {
 public:
  ScriptedInput(std::string a_bytes, size_t a_piece, std::optional<size_t> a_failAt)
      : m_bytes(std::move(a_bytes)), m_piece(a_piece), m_failAt(a_failAt) {}

  ssize_t Read(void* a_buffer, size_t a_size) override {
    if (m_failAt && m_position >= *m_failAt) {
      m_failed = true;
      return -1;
    }
    size_t count = std::min({a_size, m_piece, m_bytes.size() - m_position});
    if (m_failAt) count = std::min(count, *m_failAt - m_position);
    std::memcpy(a_buffer, m_bytes.data() + m_position, count);
    m_position += count;
    return static_cast<ssize_t>(count);
  }
  bool SourceFailed() const override { return m_failed; }

 private:
  std::string m_bytes;
  size_t m_piece;
  std::optional<size_t> m_failAt;
  size_t m_position = 0;
  bool m_failed = false;
};

struct Drained {
  std::string bytes;
  ssize_t last = 0;       // what the read that ended it answered
  ssize_t afterLast = 0;  // what one more read answers
};

// Reads a_stream until it ends or fails, in reads of a_size bytes.
Drained Drain(ByteStream& a_stream, size_t a_size) {
  Drained drained;
  std::vector<char> buffer(a_size);
  for (int reads = 0; reads < 1 << 20; ++reads) {
    const ssize_t got = a_stream.Read(buffer.data(), buffer.size());
    if (got <= 0) {
      drained.last = got;
      drained.afterLast = a_stream.Read(buffer.data(), buffer.size());
      return drained;
    }
    drained.bytes.append(buffer.data(), static_cast<size_t>(got));
  }
  throw std::runtime_error("the stream does not end");
}

// Random letters of a 16-letter alphabet: they compress to about half, so
// that their xz stream is LZMA data (not stored chunks) spanning several
// input buffers of the decoder.
std::string Letters(size_t a_size) {
  std::string out(a_size, '\0');
  uint32_t state = 12345;
  for (char& byte : out) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>('a' + (state >> 28));
  }
  return out;
}

std::string Xz(const std::string& a_data, uint32_t a_dictionary) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 1) != 0) throw std::runtime_error("lzma preset");
  options.dict_size = a_dictionary;
  lzma_filter chain[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(a_data.size() + a_data.size() / 2 + 4096, '\0');
  size_t written = 0;
  if (lzma_stream_buffer_encode(chain, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(a_data.data()),
                                a_data.size(), reinterpret_cast<uint8_t*>(out.data()), &written,
                                out.size()) != LZMA_OK) {
    throw std::runtime_error("xz encode");
  }
  out.resize(written);
  return out;
}

TEST(XzStream, DecodedBytesComeOutBeforeTheFaultIsReported) {
  constexpr uint64_t kLimit = 64ull << 20;
  const std::string data = Letters(600000);
  const std::string xz = Xz(data, 1 << 20);
  ASSERT_GT(xz.size(), 4u << 16) << "the stream should span several input buffers";
  std::string corrupt = xz;
  corrupt[xz.size() / 2] ^= 0x55;
  std::string badCheck = xz;
  badCheck[xz.size() - 28] ^= 0x01;  // within the block's CRC64
  const std::string bigDictionary = Xz(data, 48u << 20);
  enum class Ends { Cleanly, Corrupt, OverLimit, ReadFailed };
  const struct {
    const char* name;
    std::string input;
    std::optional<size_t> failAt;
    uint64_t limit;
    std::string expected;  // all of it, or what must come first
    bool whole;            // the output is all of expected, not only its start
    Ends ends;
  } cases[] = {
      {"one stream", xz, std::nullopt, kLimit, data, true, Ends::Cleanly},
      {"two streams one after the other", xz + xz, std::nullopt, kLimit, data + data, true, Ends::Cleanly},
      {"stream padding after it", xz + std::string(8, '\0'), std::nullopt, kLimit, data, true, Ends::Cleanly},
      {"padding not a multiple of four", xz + std::string(3, '\0'), std::nullopt, kLimit, data, true,
       Ends::Corrupt},
      {"garbage after the stream", xz + "garbage!", std::nullopt, kLimit, data, true, Ends::Corrupt},
      {"cut in the middle", xz.substr(0, xz.size() / 2), std::nullopt, kLimit, data.substr(0, 100000), false,
       Ends::Corrupt},
      {"cut before its footer", xz.substr(0, xz.size() - 6), std::nullopt, kLimit, data, true, Ends::Corrupt},
      {"a byte of the data changed", corrupt, std::nullopt, kLimit, data.substr(0, 50000), false, Ends::Corrupt},
      {"the CRC64 of the block changed", badCheck, std::nullopt, kLimit, data, true, Ends::Corrupt},
      {"no xz at all", data.substr(0, 1000), std::nullopt, kLimit, "", true, Ends::Corrupt},
      {"nothing at all", "", std::nullopt, kLimit, "", true, Ends::Corrupt},
      {"dictionary beyond the limit", bigDictionary, std::nullopt, 32ull << 20, "", true, Ends::OverLimit},
      {"dictionary within the limit", bigDictionary, std::nullopt, 64ull << 20, data, true, Ends::Cleanly},
      {"read fails at once", xz, 0, kLimit, "", true, Ends::ReadFailed},
      {"read fails midway", xz, xz.size() / 2, kLimit, data.substr(0, 100000), false, Ends::ReadFailed},
  };
  for (const auto& row : cases) {
    for (const size_t piece : {size_t{1} << 16, size_t{777}}) {
      const std::string name = std::string(row.name) + ", input in pieces of " + std::to_string(piece);
      XzStream stream(std::make_unique<ScriptedInput>(row.input, piece, row.failAt), row.limit);
      const Drained drained = Drain(stream, 5000);
      if (row.whole) {
        EXPECT_TRUE(drained.bytes == row.expected) << name << ": " << drained.bytes.size() << " bytes";
      } else {
        EXPECT_GE(drained.bytes.size(), row.expected.size()) << name;
        EXPECT_LT(drained.bytes.size(), data.size()) << name;
        EXPECT_TRUE(drained.bytes.compare(0, row.expected.size(), row.expected) == 0) << name;
      }
      EXPECT_EQ(drained.last, row.ends == Ends::Cleanly ? 0 : -1) << name;
      EXPECT_EQ(drained.afterLast, drained.last) << name << ": the end or the fault holds";
      EXPECT_EQ(stream.OverLimit(), row.ends == Ends::OverLimit) << name;
      EXPECT_EQ(stream.SourceFailed(), row.ends == Ends::ReadFailed) << name;
    }
  }
}

// An entry stream of scripted blocks and statuses.
class ScriptedEntries final : public EntryStream {
 public:
  struct Step {
    DataStatus status;
    uint64_t offset = 0;
    std::string data;
  };
  ScriptedEntries(std::vector<Step> a_steps, bool a_sourceFails)
      : m_steps(std::move(a_steps)), m_sourceFails(a_sourceFails) {}

  Vantle::Archive::EntryStatus Next(Vantle::Archive::ArchiveEntryInfo&) override {
    return Vantle::Archive::EntryStatus::End;
  }
  DataStatus ReadBlock(DataBlock& a_block) override {
    if (m_next == m_steps.size()) throw std::runtime_error("read past the end of the entry");
    const Step& step = m_steps[m_next++];
    if (step.status == DataStatus::Error) m_failed = m_sourceFails;
    // As the real streams do, the block is set only when one is read.
    if (step.status != DataStatus::Block) return step.status;
    a_block.data = step.data.data();
    a_block.size = step.data.size();
    a_block.offset = step.offset;
    return step.status;
  }
  bool SourceFailed() const override { return m_failed; }

 private:
  std::vector<Step> m_steps;
  size_t m_next = 0;
  bool m_sourceFails;
  bool m_failed = false;
};

TEST(EntryDataStream, TheEntryIsReadInOrderOrNotAtAll) {
  using Step = ScriptedEntries::Step;
  const Step end{DataStatus::End};
  const Step error{DataStatus::Error};
  const struct {
    const char* name;
    std::vector<Step> steps;
    bool sourceFails;
    std::string expected;
    ssize_t last;
    bool sourceFailed;
  } cases[] = {
      {"blocks in order", {{DataStatus::Block, 0, "abcd"}, {DataStatus::Block, 4, "efghij"}, end}, false,
       "abcdefghij", 0, false},
      {"empty blocks between", {{DataStatus::Block, 0, ""}, {DataStatus::Block, 0, "abc"}, {DataStatus::Block, 3, ""},
                                {DataStatus::Block, 3, ""}, {DataStatus::Block, 3, "de"}, end},
       false, "abcde", 0, false},
      {"no data at all", {end}, false, "", 0, false},
      {"a gap after the first block", {{DataStatus::Block, 0, "abcd"}, {DataStatus::Block, 10, "efgh"}}, false,
       "abcd", -1, false},
      {"a block that starts late", {{DataStatus::Block, 3, "abcd"}}, false, "", -1, false},
      {"corrupt data after a block", {{DataStatus::Block, 0, "abcd"}, error}, false, "abcd", -1, false},
      {"the file cannot be read", {{DataStatus::Block, 0, "abcd"}, error}, true, "abcd", -1, true},
  };
  for (const auto& row : cases) {
    EntryDataStream stream(std::make_unique<ScriptedEntries>(row.steps, row.sourceFails));
    const Drained drained = Drain(stream, 3);
    EXPECT_EQ(drained.bytes, row.expected) << row.name;
    EXPECT_EQ(drained.last, row.last) << row.name;
    EXPECT_EQ(drained.afterLast, row.last) << row.name << ": the end or the fault holds";
    EXPECT_EQ(stream.SourceFailed(), row.sourceFailed) << row.name;
  }
}

}  // namespace
