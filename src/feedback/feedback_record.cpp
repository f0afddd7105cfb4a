/*
 * Turns a finished record into wire bytes and hands them to the host. SerializeFeedback checks the
 * record first and leaves the byte string empty on failure, so no partial record can be sent.
 * SubmitFeedbackBytes picks the host call by whether a process path is given, and returns the
 * host's result unchanged.
 */
#include "feedback/feedback_record.h"

#include <cstdint>

#include "support/trace.h"

XRSM_TRACE_UNIT("feedback/feedback_record")

namespace Vantle {

const google::protobuf::Descriptor* GeneralFeedbackDescriptor() { return GeneralFeedback::descriptor(); }

const google::protobuf::Descriptor* UrlFilterFeedbackDescriptor() { return UrlFilterFeedback::descriptor(); }

bool SerializeFeedback(const UrlFilterFeedback& a_record, std::string& a_bytes) {
  a_bytes.clear();
  if (!a_record.IsInitialized()) {
    XRSM_TRACE(Trace::kFeedback, Trace::kError, 1);
    return false;
  }
  const size_t size = a_record.ByteSizeLong();
  // SerializeToArray takes its length as an int, so a larger size would not survive the cast
  // below.
  if (size > static_cast<size_t>(INT32_MAX)) {
    XRSM_TRACE(Trace::kFeedback, Trace::kError, 2, static_cast<uint64_t>(size));
    return false;
  }
  a_bytes.resize(size);
  if (!a_record.SerializeToArray(a_bytes.data(), static_cast<int>(size))) {
    XRSM_TRACE(Trace::kFeedback, Trace::kError, 3, static_cast<uint64_t>(size));
    a_bytes.clear();
    return false;
  }
  return true;
}

int32_t SubmitFeedbackBytes(const Host& a_host, const std::string& a_bytes, const char* a_recordName,
                            const char16_t* a_processPath) noexcept {
  // Checked ahead of the cast, which would cut a longer length to its low 32 bits.
  if (a_bytes.size() > UINT32_MAX) return XRSM_E_FAILED;
  const auto* data = reinterpret_cast<const uint8_t*>(a_bytes.data());
  const auto length = static_cast<uint32_t>(a_bytes.size());
  const int32_t result = a_processPath != nullptr
                             ? a_host.SubmitFeedbackEx(data, length, a_recordName, a_processPath)
                             : a_host.SubmitFeedback(data, length, a_recordName);
  XRSM_TRACE(Trace::kFeedback, Trace::kVerbose, 4, length, result, static_cast<uint32_t>(a_processPath != nullptr));
  return result;
}

}  // namespace Vantle
