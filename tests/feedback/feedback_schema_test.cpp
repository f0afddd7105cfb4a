// The two feedback schemas as the generated classes carry them: file
// names, package, the speed option, and every field's number, label and
// type. Peers decode these records, so none of it may drift.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feedback/feedback_record.h"

namespace Vantle {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// One expected field. The name is the lookup key and the other three are compared with what the
// descriptor holds; the rows below fill the members by position, so their order here must stay.
struct Field {
  int number;
  FieldDescriptor::Label label;
  FieldDescriptor::Type type;
  const char* name;
};

constexpr auto kRequired = FieldDescriptor::LABEL_REQUIRED;
constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;

// Looks each expected field up by name and compares its number, label and type. The loop visits
// only the expected fields, so it is the field count that catches one added to the schema without
// a row here.
void ExpectSchema(const Descriptor* a_message, const char* a_file, const char* a_name,
                  const std::vector<Field>& a_fields) {
  // The assertion leaves this function at once, which keeps the checks below from going through a
  // null descriptor. Whatever the calling test does after the call would still run.
  ASSERT_NE(a_message, nullptr);
  SCOPED_TRACE(a_name);
  EXPECT_EQ(a_message->file()->name(), a_file);
  EXPECT_EQ(a_message->file()->package(), "halvor.cs.feedback.module");
  EXPECT_EQ(a_message->file()->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO2);
  EXPECT_EQ(a_message->file()->options().optimize_for(), google::protobuf::FileOptions_OptimizeMode_SPEED);
  // Making the first part a std::string lets + append the name; two plain char pointers could not
  // be added.
  EXPECT_EQ(a_message->full_name(), std::string("halvor.cs.feedback.module.") + a_name);
  EXPECT_EQ(a_message->field_count(), static_cast<int>(a_fields.size()));
  for (const Field& expected : a_fields) {
    const FieldDescriptor* field = a_message->FindFieldByName(expected.name);
    ASSERT_NE(field, nullptr) << expected.name;
    EXPECT_EQ(field->number(), expected.number) << expected.name;
    EXPECT_EQ(field->label(), expected.label) << expected.name;
    EXPECT_EQ(field->type(), expected.type) << expected.name;
  }
}

// Numbers 1 to 13 are required and 14 to 16 optional. A record lacking an optional field can still
// be serialised, whereas one lacking any of the first thirteen is incomplete.
TEST(FeedbackSchema, UrlFilterRecord) {
  ExpectSchema(UrlFilterFeedbackDescriptor(), "QDR_XrProxy_URLF_Msg.proto", "XrProxy_URLF_ADV_INFO",
               {{1, kRequired, FieldDescriptor::TYPE_FIXED32, "ModuleId"},
                {2, kRequired, FieldDescriptor::TYPE_STRING, "ModuleVersion"},
                {3, kRequired, FieldDescriptor::TYPE_STRING, "URL"},
                {4, kRequired, FieldDescriptor::TYPE_STRING, "UrlIp"},
                {5, kRequired, FieldDescriptor::TYPE_UINT64, "ProcessImageSize"},
                {6, kRequired, FieldDescriptor::TYPE_BYTES, "ProcessImageSha1"},
                {7, kRequired, FieldDescriptor::TYPE_STRING, "ProcessImageFilePath"},
                {8, kRequired, FieldDescriptor::TYPE_FIXED32, "ProcessId"},
                {9, kRequired, FieldDescriptor::TYPE_FIXED32, "BlockReason"},
                {10, kRequired, FieldDescriptor::TYPE_STRING, "CategoryCode"},
                {11, kRequired, FieldDescriptor::TYPE_FIXED32, "KsvScore"},
                {12, kRequired, FieldDescriptor::TYPE_FIXED32, "KsvScoreThreshold"},
                {13, kRequired, FieldDescriptor::TYPE_FIXED32, "CredLevel"},
                {14, kOptional, FieldDescriptor::TYPE_FIXED32, "ThreadId"},
                {15, kOptional, FieldDescriptor::TYPE_STRING, "XRUFEVer"},
                {16, kOptional, FieldDescriptor::TYPE_FIXED32, "HitCount"}});
}

// All fourteen fields are required. Names shared with the URL filter record can have other numbers
// here: URL is 5 instead of 3 and ProcessId 10 instead of 8, so neither table can be copied from
// the other.
TEST(FeedbackSchema, GeneralRecord) {
  ExpectSchema(GeneralFeedbackDescriptor(), "QDR_XrProxy_Msg.proto", "XrProxy_INFO",
               {{1, kRequired, FieldDescriptor::TYPE_FIXED32, "ModuleId"},
                {2, kRequired, FieldDescriptor::TYPE_STRING, "ModuleVersion"},
                {3, kRequired, FieldDescriptor::TYPE_UINT64, "MsgTimeGMT"},
                {4, kRequired, FieldDescriptor::TYPE_UINT64, "MsgTimeLocal"},
                {5, kRequired, FieldDescriptor::TYPE_STRING, "URL"},
                {6, kRequired, FieldDescriptor::TYPE_STRING, "UrlIp"},
                {7, kRequired, FieldDescriptor::TYPE_UINT64, "ProcessImageSize"},
                {8, kRequired, FieldDescriptor::TYPE_BYTES, "ProcessImageSha1"},
                {9, kRequired, FieldDescriptor::TYPE_STRING, "ProcessImageFilePath"},
                {10, kRequired, FieldDescriptor::TYPE_FIXED32, "ProcessId"},
                {11, kRequired, FieldDescriptor::TYPE_UINT64, "FileSize"},
                {12, kRequired, FieldDescriptor::TYPE_BYTES, "FileSha1"},
                {13, kRequired, FieldDescriptor::TYPE_UINT64, "MaxSha1Size"},
                {14, kRequired, FieldDescriptor::TYPE_FIXED32, "PZVResult"}});
}

// A record missing a required field is not sent half-filled.
TEST(FeedbackSchema, IncompleteRecordIsNotSerialised) {
  // Only ModuleId is set, which leaves twelve required fields without a value.
  UrlFilterFeedback record;
  record.set_moduleid(6);
  // The text is there beforehand so that the check for empty shows the failing call clears its
  // output, and does not merely leave an empty string alone.
  std::string bytes = "stale";
  EXPECT_FALSE(SerializeFeedback(record, bytes));
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace Vantle
