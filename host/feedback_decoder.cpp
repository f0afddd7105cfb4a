/*
 * Picks a protobuf message type by record name, fills it from the record's bytes and prints it as
 * JSON. A step that fails ends the decoding with its reason in problem and leaves json empty.
 */
#include "host/feedback_decoder.h"

#include <google/protobuf/util/json_util.h>

#include <memory>

#include "feedback/QDR_XrProxy_Msg.pb.h"
#include "feedback/QDR_XrProxy_URLF_Msg.pb.h"
#include "xrsm/constants.h"

namespace xrsm::services {

namespace {

// The schema of a record name; null for a name without one.
std::unique_ptr<google::protobuf::Message> MessageFor(std::string_view a_recordName) {
  if (a_recordName == XRSM_FEEDBACK_URLF_RECORD_NAME) {
    return std::make_unique<halvor::cs::feedback::module::XrProxy_URLF_ADV_INFO>();
  }
  return nullptr;
}

}  // namespace

// The parser takes an int length, so anything above INT32_MAX is refused before the cast could
// turn it negative.
FeedbackDecoder::Result FeedbackDecoder::Decode(std::string_view a_recordName, const uint8_t* a_data,
                                                uint32_t a_length) const {
  Result result;
  std::unique_ptr<google::protobuf::Message> message = MessageFor(a_recordName);
  if (message == nullptr) {
    result.problem = "no schema has this record name";
    return result;
  }
  // Parsed partially and checked here, so that the library logs nothing.
  if (a_length > static_cast<uint32_t>(INT32_MAX) || !message->ParsePartialFromArray(a_data, static_cast<int>(a_length))) {
    result.problem = "does not parse as " + message->GetTypeName();
    return result;
  }
  // Partial parsing accepts a message without its required fields, so they are tested for here and
  // the missing ones named.
  if (!message->IsInitialized()) {
    result.problem = "lacks required fields: " + message->InitializationErrorString();
    return result;
  }
  google::protobuf::util::JsonPrintOptions options;
  // Keeps names as the schema spells them; by default the printer would turn record_id into
  // recordId.
  options.preserve_proto_field_names = true;
  if (!google::protobuf::util::MessageToJsonString(*message, &result.json, options).ok()) {
    // A failed conversion may leave partial output, which must not pass for a decoded record.
    result.json.clear();
    result.problem = "cannot be shown as JSON";
  }
  return result;
}

}  // namespace xrsm::services
