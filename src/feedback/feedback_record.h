// The URL-filter feedback record as the module builds and sends it: the
// generated XrProxy_URLF_ADV_INFO message, its record name, serialisation
// to the standard wire encoding, and the hand-over to the host.
#pragma once

#include <cstdint>
#include <string>

#include "feedback/QDR_XrProxy_Msg.pb.h"
#include "feedback/QDR_XrProxy_URLF_Msg.pb.h"
#include "support/host.h"
#include "xrsm/constants.h"

namespace Vantle {

using UrlFilterFeedback = halvor::cs::feedback::module::XrProxy_URLF_ADV_INFO;
using GeneralFeedback = halvor::cs::feedback::module::XrProxy_INFO;

// The descriptors of both schemas. The module never builds an
// XrProxy_INFO record; naming its descriptor here keeps its generated code
// in the library, so that both schemas register with the serialisation
// library when the library loads.
const google::protobuf::Descriptor* GeneralFeedbackDescriptor();
const google::protobuf::Descriptor* UrlFilterFeedbackDescriptor();

// The record name sent with every URL-filter record.
inline constexpr char kUrlFilterFeedbackName[] = XRSM_FEEDBACK_URLF_RECORD_NAME;
// The queue's record type of URL-filter records (IsFeedbackQueued, IsSummarySendOn).
inline constexpr int32_t kUrlFilterFeedbackType = XRSM_FEEDBACK_URL_FILTER;

// The wire bytes of a record; false when a required field is missing or
// the record is too large to serialise in one piece.
bool SerializeFeedback(const UrlFilterFeedback& a_record, std::string& a_bytes);

// Hands serialised bytes to the host: SubmitFeedbackEx with the client's
// process path when one is given, SubmitFeedback otherwise. The host's
// result, or -1 when the bytes do not fit its 32-bit length.
int32_t SubmitFeedbackBytes(const Host& a_host, const std::string& a_bytes, const char* a_recordName,
                            const char16_t* a_processPath = nullptr) noexcept;

}  // namespace Vantle
