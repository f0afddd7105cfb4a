// Turns what the module posts to the host into log lines: every field of a
// record it knows, by the record's size, kind and component, each text
// read within its field. A record of a size no layout has is logged by its
// size alone, and as an error. Any thread may log.
#pragma once

#include <cstdint>
#include <string>

#include "xrsm/abi.h"

namespace xrsm::services {

class LogFolder;
class FeedbackDecoder;
class Sha1List;

// The name a log line gives a component ("url-filter", "module", ...).
const char* ComponentText(int32_t a_component);

class RecordLog {
 public:
  RecordLog(LogFolder& a_logs, const FeedbackDecoder& a_feedback) : m_logs(a_logs), m_feedback(a_feedback) {}

  void ReportError(int32_t a_kind, int32_t a_component, int32_t a_code);
  void PostRecord(int32_t a_kind, int32_t a_component, int32_t a_recordKind, bool a_withKind, const void* a_record,
                  uint32_t a_size);
  // a_sha1List may be null.
  void PostDigest(int32_t a_kind, int32_t a_component, const void* a_record, const Sha1List* a_sha1List);
  void PostNotice(int32_t a_kind, int32_t a_component, const void* a_record);
  void PostLogLine(int32_t a_kind, int32_t a_component, const xrsm_u16* a_line, uint32_t a_argument);
  void ReportTransaction(const void* a_report);
  void SubmitFeedback(const uint8_t* a_data, uint32_t a_length, const char* a_recordName, const xrsm_u16* a_path);

 private:
  LogFolder& m_logs;
  const FeedbackDecoder& m_feedback;
};

}  // namespace xrsm::services
