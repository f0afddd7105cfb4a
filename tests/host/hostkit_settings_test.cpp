// The settings encoders put every value where the module reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostkit/settings.h"

namespace xrsm::hostkit {
namespace {

// Encodes settings with known values and reads the bytes back at fixed offsets, so a field that
// moves or changes its width shows up as a wrong value. Word and Text are the decoders the tests
// share: Word copies four bytes in the machine's own byte order, which works at unaligned offsets
// too. Neither checks the offset against the size of the block, so the caller has to pass one that
// lies inside. The last test compares the complete set of blocks with kAllBlocks, the table of
// addresses and sizes.
uint32_t Word(const std::vector<uint8_t>& a_bytes, size_t a_offset) {
  uint32_t value = 0;
  std::memcpy(&value, a_bytes.data() + a_offset, sizeof(value));
  return value;
}

// Reads up to the first NUL, so a field written without one would run on into the bytes behind it.
// An empty slot reads as an empty string.
std::string Text(const std::vector<uint8_t>& a_bytes, size_t a_offset) {
  return std::string(reinterpret_cast<const char*>(a_bytes.data() + a_offset));
}

TEST(SettingsKit, MainBlockFieldOffsets) {
  MainSettings settings;
  settings.historyFile = "history.txt";
  settings.excludedExtensions = {"gif", "", "jpg"};
  settings.primary = {"group.html", "reason.html", "dest.html", "dest-na.html", "form.html", "check.html"};
  settings.alternative = {"agroup.html", "areason.html", "adest.html", "adest-na.html", "aform.html", "acheck.html"};
  settings.historyMaxEntries = 300;
  settings.logOptions = 1;
  settings.useAlternativeTemplates = 1;
  const auto bytes = EncodeMain(settings);
  ASSERT_EQ(bytes.size(), 4256u);

  // File names take 257 bytes each, 256 characters and the NUL; extensions take 6. The extension
  // list therefore starts at 257 and has 64 slots: 257 + 64 * 6 = 641, where the first page name
  // begins. An empty entry keeps its slot, so "jpg" stays at 269. The slots at 1926 and 3725 lie
  // between the form page and the check page of each set and stay empty.
  const struct {
    size_t offset;
    const char* text;
  } texts[] = {
      {0, "history.txt"},
      {257, "gif"},
      {263, ""},
      {269, "jpg"},
      {641, "group.html"},
      {898, "reason.html"},
      {1155, "dest.html"},
      {1412, "dest-na.html"},
      {1669, "form.html"},
      {1926, ""},
      {2183, "check.html"},
      {2440, "agroup.html"},
      {2697, "areason.html"},
      {2954, "adest.html"},
      {3211, "adest-na.html"},
      {3468, "aform.html"},
      {3725, ""},
      {3982, "acheck.html"},
  };
  for (const auto& row : texts) EXPECT_EQ(Text(bytes, row.offset), row.text) << "offset " << row.offset;
  // The last name starts at 3982 and ends before 4239. One zero byte follows, so that the
  // four-byte words begin at 4240, a multiple of four.
  EXPECT_EQ(bytes[4239], 0);
  EXPECT_EQ(Word(bytes, 4240), 300u);
  EXPECT_EQ(Word(bytes, 4244), 0u);
  EXPECT_EQ(Word(bytes, 4248), 1u);
  EXPECT_EQ(Word(bytes, 4252), 1u);
}

TEST(SettingsKit, TextsThatDoNotFitAreRefused) {
  MainSettings longExtension;
  longExtension.excludedExtensions = {"abcdef"};  // 6 bytes leave no room for the NUL
  EXPECT_THROW(EncodeMain(longExtension), std::length_error);
  MainSettings tooMany;
  tooMany.excludedExtensions.assign(65, "exe");
  EXPECT_THROW(EncodeMain(tooMany), std::length_error);
  MainSettings longName;
  // One character more than a name slot holds; the 256 below are the longest name accepted. That
  // name fills 641 to 896 and its NUL sits at 897, just before the next slot at 898, so reading
  // back exactly 256 characters shows that the terminator is there.
  longName.primary.groupPages.assign(257, 'g');
  EXPECT_THROW(EncodeMain(longName), std::length_error);
  longName.primary.groupPages.assign(256, 'g');
  EXPECT_EQ(Text(EncodeMain(longName), 641).size(), 256u);
  EXPECT_THROW(EncodeDownloadReportList(std::string(257, 'x')), std::length_error);
  // The block has 64 bytes, four for each code, so 16 codes fit and the seventeenth is refused.
  EXPECT_THROW(EncodeScannedStatusCodes(std::vector<int32_t>(17, 200)), std::length_error);
}

TEST(SettingsKit, SmallBlocks) {
  XrsmDownloadSettings limits = DefaultDownloadSettings();
  limits.maxArchiveItems = 7;
  const auto download = EncodeDownload(limits);
  EXPECT_EQ(Word(download, 0), 1u);
  EXPECT_EQ(Word(download, 4), 0x4000000u);
  EXPECT_EQ(Word(download, 8), 0x4000000u);
  EXPECT_EQ(Word(download, 12), 7u);
  EXPECT_EQ(Word(download, 16), 100u);
  EXPECT_EQ(Word(download, 20), 60000u);

  const auto codes = EncodeScannedStatusCodes(std::vector<int32_t>{200, 206});
  ASSERT_EQ(codes.size(), 64u);
  EXPECT_EQ(Word(codes, 0), 200u);
  EXPECT_EQ(Word(codes, 4), 206u);
  // Slots behind the last code given are zero.
  EXPECT_EQ(Word(codes, 8), 0u);

  const auto options = EncodeUrlFilterOptions(0x1);
  ASSERT_EQ(options.size(), 3720u);
  EXPECT_EQ(Word(options, 2128), 1u);
  EXPECT_EQ(Word(options, 2124), 0u);

  const auto on = EncodeSwitch(true);
  ASSERT_EQ(on.size(), 260u);
  EXPECT_EQ(on[0], 1);
  EXPECT_EQ(EncodeSwitch(false)[0], 0);
  // The value fills the low byte, which comes first, and the rest of the eight bytes is zero.
  EXPECT_EQ(EncodeContentCheckFlags(12), (std::vector<uint8_t>{12, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Text(EncodeDownloadReportList("Zip,RAR"), 0), "Zip,RAR");
  EXPECT_EQ(EncodeDownloadReportSwitch(1), (std::vector<uint8_t>{1}));
  EXPECT_EQ(Word(EncodePending(1), 0), 1u);
  EXPECT_EQ(Word(EncodePostedContentTypes(0xA), 0), 0xAu);
  EXPECT_EQ(Word(EncodeUrlTraceCapacity(5), 0), 5u);
}

TEST(SettingsKit, CompleteSetCoversEveryAddressWithItsSize) {
  const auto blocks = ModuleSettings{}.Blocks();
  // The loop below indexes both tables with one counter, so unequal lengths have to end the test
  // here.
  ASSERT_EQ(blocks.size(), std::size(kAllBlocks));
  for (size_t index = 0; index < blocks.size(); ++index) {
    SCOPED_TRACE(kAllBlocks[index].name);
    EXPECT_EQ(blocks[index].address, kAllBlocks[index]);
    EXPECT_EQ(blocks[index].bytes.size(), kAllBlocks[index].size);
  }
  // The inner loop starts behind the outer one, so each pair is compared once and no block with
  // itself.
  for (size_t first = 0; first < blocks.size(); ++first) {
    for (size_t second = first + 1; second < blocks.size(); ++second) {
      EXPECT_FALSE(blocks[first].address == blocks[second].address)
          << blocks[first].address.name << " and " << blocks[second].address.name << " share an address";
    }
  }
}

}  // namespace
}  // namespace xrsm::hostkit
