// Feedback records as the log shows them: the module's feedback messages
// decoded through the same schemas the module serialises them with, field
// by field; a record of a name no schema has, or bytes that do not parse,
// are shown by their length and hexadecimal bytes, with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xrsm::services {

class FeedbackDecoder {
 public:
  struct Result {
    std::string json;     // the message as a JSON object; empty when not decoded
    std::string problem;  // why not
  };
  Result Decode(std::string_view a_recordName, const uint8_t* a_data, uint32_t a_length) const;
};

}  // namespace xrsm::services
