#include "host/feedback_decoder.h"

namespace xrsm::services {

std::optional<std::string> FeedbackDecoder::Decode(std::string_view, const uint8_t*, uint32_t) const {
  return std::nullopt;
}

}  // namespace xrsm::services
