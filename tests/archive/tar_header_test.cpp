/*
 * Checks which 512-byte blocks IsTarHeader accepts, starting from one plausible ustar block. The
 * field test rewrites a single numeric field per row in a fresh copy, so a wrong answer points at
 * that field's form. The checksum digits are not recomputed after such a change, so accepted rows
 * rely on its form alone, not on a matching sum.
 */
#include "archive/tar_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Vantle::Archive::IsTarHeader;

// A plausible header block as tar tools write it (ustar, NUL-terminated
// octal fields, the checksum as six digits, NUL and space).
std::vector<uint8_t> UstarBlock() {
  std::vector<uint8_t> block(512, 0);
  // Copies no terminator: the zeroed block supplies it, so 11 digits at 124 leave the NUL at 135.
  auto put = [&block](size_t offset, const char* text) { std::memcpy(block.data() + offset, text, std::strlen(text)); };
  put(0, "setup.exe");
  put(100, "0000644");
  put(108, "0001750");
  put(116, "0001750");
  put(124, "00000001234");
  put(136, "14712345670");
  put(148, "012345");
  block[154] = 0;
  block[155] = ' ';
  block[156] = '0';
  put(257, "ustar");
  put(263, "00");
  return block;
}

struct FieldCase {
  const char* name;
  size_t offset;
  size_t length;
  // A std::string keeps its length, so a row can hold a NUL in mid-field, as the six-digit
  // checksum does.
  std::string text;  // written over the field, the rest of the field zeroed
  bool expected;
};

TEST(TarHeader, FieldForms) {
  const FieldCase cases[] = {
      {"mode with leading spaces", 100, 8, "   644 ", true},
      {"mode terminated by space", 100, 8, "000644 ", true},
      {"mode filling its field", 100, 8, "00000644", true},
      {"mode empty", 100, 8, "", false},
      {"mode only spaces", 100, 8, "        ", false},
      {"mode with a non-octal digit", 100, 8, "0000648", false},
      {"mode with a letter after digits", 100, 8, "0644x", false},
      {"size of 11 digits", 124, 12, "77777777777", true},
      {"size filling its field", 124, 12, "777777777777", true},
      {"size with sign", 124, 12, "-0000000012", false},
      {"mtime empty", 136, 12, "", false},
      {"mtime terminated by space", 136, 12, "14712345670 ", true},
      {"checksum six digits NUL space", 148, 8, std::string("012345\0 ", 8), true},
      {"checksum filling its field", 148, 8, "00012345", true},
      {"checksum with a letter", 148, 8, "01234z", false},
  };
  for (const FieldCase& row : cases) {
    std::vector<uint8_t> block = UstarBlock();
    // Without this, digits of the base block would survive behind a shorter text, and the "mode
    // empty" row would still hold 0000644.
    std::memset(block.data() + row.offset, 0, row.length);
    // An 8-character mode fills 100 to 107 and leaves no terminator before the next field.
    std::memcpy(block.data() + row.offset, row.text.data(), std::min(row.text.size(), row.length));
    EXPECT_EQ(IsTarHeader(block.data(), block.size()), row.expected) << row.name;
  }
}

TEST(TarHeader, BufferBounds) {
  std::vector<uint8_t> block = UstarBlock();
  EXPECT_TRUE(IsTarHeader(block.data(), block.size()));
  // The buffer still holds all 512 bytes; only the size passed in is short.
  EXPECT_FALSE(IsTarHeader(block.data(), 511)) << "one byte short of a block";
  EXPECT_FALSE(IsTarHeader(nullptr, 512));
  std::vector<uint8_t> zeros(512, 0);
  EXPECT_FALSE(IsTarHeader(zeros.data(), zeros.size())) << "an end-of-archive block is no header";
  // No numeric field here holds an octal digit, space or NUL.
  std::vector<uint8_t> text(512, 'A');
  EXPECT_FALSE(IsTarHeader(text.data(), text.size()));
}

}  // namespace
