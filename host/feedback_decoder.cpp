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

std::optional<std::string> FeedbackDecoder::Decode(std::string_view a_recordName, const uint8_t* a_data,
                                                   uint32_t a_length) const {
  std::unique_ptr<google::protobuf::Message> message = MessageFor(a_recordName);
  if (message == nullptr || a_length > static_cast<uint32_t>(INT32_MAX)) return std::nullopt;
  if (!message->ParseFromArray(a_data, static_cast<int>(a_length))) return std::nullopt;
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  std::string json;
  if (!google::protobuf::util::MessageToJsonString(*message, &json, options).ok()) return std::nullopt;
  return json;
}

}  // namespace xrsm::services
