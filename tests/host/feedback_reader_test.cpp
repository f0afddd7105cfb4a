// The host kit's reader of feedback records against the classes generated
// from the module's schema: every field the generated code writes reads back
// by its name and value, and bytes that are no well-formed record are
// refused rather than read past their end.
#include "hostkit/feedback_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feedback/QDR_XrProxy_URLF_Msg.pb.h"

namespace xrsm::hosttest {
namespace {

using UrlFilterFeedback = halvor::cs::feedback::module::XrProxy_URLF_ADV_INFO;
using hostkit::NamedField;

// Fills the thirteen fields that count as required below; ThreadId, XRUFEVer and HitCount stay
// unset so that a row can add them.
UrlFilterFeedback FullRecord() {
  UrlFilterFeedback record;
  record.set_moduleid(6);
  record.set_moduleversion("EE_Vantle_1.2.3.4");
  record.set_url("http://refused.example/p?q=\xc3\xa9");
  record.set_urlip("192.0.2.7");
  // Needs more than 32 bits: a reader that cut it down to 32 would give 705032704.
  record.set_processimagesize(5000000000ull);
  // The length 4 is needed because the first byte is zero and would end the literal at once; 4 +
  // 16 bytes make the 20 of a SHA-1 digest.
  record.set_processimagesha1(std::string("\x00\x01\xfe\xff", 4) + std::string(16, '\x10'));
  record.set_processimagefilepath("/usr/bin/client-app");
  record.set_processid(4242);
  record.set_blockreason(0x22);
  record.set_categorycode("C1");
  record.set_ksvscore(0xFFFFFFFFu);
  record.set_ksvscorethreshold(60);
  record.set_credlevel(3);
  return record;
}

std::string Value(const std::vector<NamedField>& a_fields, const std::string& a_name) {
  for (const NamedField& field : a_fields) {
    if (field.name == a_name) return field.value;
  }
  // A text that no record here holds, so a missing field fails the comparison, and a row can also
  // expect the absence.
  return "<absent>";
}

TEST(FeedbackReader, ReadsWhatTheGeneratedClassesWrite) {
  struct Row {
    const char* name;
    bool optionals;
    uint32_t hitCount;  // 0: none
  };
  const Row rows[] = {
      {"the required fields alone", false, 0},
      {"with thread, version and hit count", true, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UrlFilterFeedback record = FullRecord();
    if (row.optionals) {
      record.set_threadid(17);
      record.set_xrufever("2.7.1");
    }
    if (row.hitCount != 0) record.set_hitcount(row.hitCount);
    const std::string bytes = record.SerializeAsString();
    const auto fields = hostkit::ReadUrlFilterFeedback(bytes);
    ASSERT_TRUE(fields.has_value());
    // 13 required fields and the three others make 16. The sum holds because the row with
    // optionals is also the one with a hit count.
    EXPECT_EQ(fields->size(), row.optionals ? 16u : 13u);
    EXPECT_EQ(fields->front().name, "ModuleId");
    EXPECT_EQ(Value(*fields, "ModuleId"), "6");
    EXPECT_EQ(Value(*fields, "ModuleVersion"), record.moduleversion());
    EXPECT_EQ(Value(*fields, "URL"), record.url());
    EXPECT_EQ(Value(*fields, "ProcessImageSize"), "5000000000");
    // Two lower-case hex digits a byte: 00 01 fe ff, then sixteen times 10, 40 characters in all.
    std::string digest = "0001feff";
    for (int byte = 0; byte < 16; ++byte) digest += "10";
    EXPECT_EQ(Value(*fields, "ProcessImageSha1"), digest);
    EXPECT_EQ(Value(*fields, "ProcessId"), "4242");
    EXPECT_EQ(Value(*fields, "BlockReason"), "34");
    EXPECT_EQ(Value(*fields, "KsvScore"), "4294967295");
    EXPECT_EQ(Value(*fields, "ThreadId"), row.optionals ? "17" : "<absent>");
    EXPECT_EQ(Value(*fields, "XRUFEVer"), row.optionals ? "2.7.1" : "<absent>");
    EXPECT_EQ(Value(*fields, "HitCount"), row.hitCount != 0 ? std::to_string(row.hitCount) : "<absent>");
  }
}

TEST(FeedbackReader, RefusesBytesThatAreNoRecord) {
  const std::string good = FullRecord().SerializeAsString();
  UrlFilterFeedback withoutScore = FullRecord();
  // The record is now incomplete, so its row takes the bytes from SerializePartialAsString, which
  // does not ask for the required fields.
  withoutScore.clear_ksvscore();
  struct Row {
    const char* name;
    std::string bytes;
  };
  // A tag byte is the field number times 8 plus the wire type: 0x12 is field 2 with a length, here
  // 127 with three bytes left, and 0x28 is field 5 as a varint, which may take ten bytes at most.
  // The text abc stands apart from its escapes because its letters are hex digits and would be
  // read as part of the last one.
  const Row rows[] = {
      {"cut inside its last field", good.substr(0, good.size() - 1)},
      {"a length past the end", std::string("\x12\x7f", 2) + "abc"},
      {"a varint of eleven bytes", std::string("\x28") + std::string(10, '\xff') + '\x01'},
      {"field number 0", std::string("\x05\x01\x02\x03\x04", 5)},
      {"a group", std::string("\x0b\x0c", 2)},
      {"a required field missing", withoutScore.SerializePartialAsString()},
      {"a field of the wrong wire type", std::string("\x08\x06", 2) + good.substr(5)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(hostkit::ReadUrlFilterFeedback(row.bytes).has_value());
  }
  // The encoding itself reads field by field, whatever the record.
  const auto fields = hostkit::ReadWireFields(std::string("\x08\x96\x01\x12\x02hi\x1d\x01\x00\x00\x00", 12));
  ASSERT_TRUE(fields.has_value());
  ASSERT_EQ(fields->size(), 3u);
  // The bytes 96 01 carry seven bits each, the lowest first: 22 + (1 << 7) = 150.
  EXPECT_EQ((*fields)[0].value, 150u);
  EXPECT_EQ((*fields)[1].bytes, "hi");
  EXPECT_EQ((*fields)[2].type, hostkit::WireType::kFixed32);
  EXPECT_EQ((*fields)[2].value, 1u);
}

}  // namespace
}  // namespace xrsm::hosttest
