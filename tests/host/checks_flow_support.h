// What the tests of the checks in the flows share: a module started with
// the content check, the posted-content check and header rewriting as a
// row asks, the components' answers as the host lays them out, and the
// calls each component saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "flows_support.h"
#include "xrsm/content_check.h"
#include "xrsm/header_rewrite.h"
#include "xrsm/posted_content.h"

namespace xrsm::hosttest {

inline constexpr uint32_t kCheckComponents =
    XRSM_CONTEXT_POSTED_CONTENT | XRSM_CONTEXT_CONTENT_CHECK | XRSM_CONTEXT_HEADER_REWRITE;

// One entry of a posted-content answer.
struct PostedEntry {
  uint32_t status;
  std::u16string name;
  uint32_t value = 0;
};

// The posted-content answer's bytes: its head announcing a_announced
// entries (the real count unless given) and the entries.
inline std::vector<uint8_t> PostedAnswerBytes(int32_t a_status, const std::vector<PostedEntry>& a_entries,
                                              int64_t a_announced = -1) {
  XrsmPostedContentAnswer head{};
  head.status = a_status;
  head.entryCount = static_cast<uint32_t>(a_announced >= 0 ? a_announced : static_cast<int64_t>(a_entries.size()));
  std::vector<uint8_t> bytes = hostkit::RecordBytes(head);
  for (const PostedEntry& entry : a_entries) {
    PostedContentEntry record{};
    record.status = entry.status;
    std::memcpy(record.name, entry.name.data(), std::min(entry.name.size(), size_t{XRSM_POSTED_NAME_SIZE - 1}) * 2);
    record.value = entry.value;
    const std::vector<uint8_t> more = hostkit::RecordBytes(record);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  return bytes;
}

// A header-rewriting answer whose text object holds a_text as the host lays
// it out: inline below 16 bytes of capacity, else behind a pointer to
// a_text, which must outlive the scan.
inline fakehost::ComponentAnswer RewriteAnswer(const std::string& a_text, uint8_t a_changed = 1) {
  XrsmHeaderRewriteAnswer answer{};
  answer.headers.length = a_text.size();
  if (a_text.size() < XRSM_TEXT_INLINE_CAPACITY) {
    answer.headers.capacity = XRSM_TEXT_INLINE_CAPACITY - 1;
    std::memcpy(answer.headers.storage.inlineText, a_text.data(), a_text.size());
  } else {
    answer.headers.capacity = a_text.size();
    answer.headers.storage.pointer = a_text.c_str();
  }
  answer.changed = a_changed;
  return fakehost::ComponentAnswer::Of(answer);
}

class ChecksFlowTest : public FlowsTest {
 protected:
  // The settings of the three checks: every switch on, the content check
  // with a_contentFlags, the test templates of the two check pages.
  static hostkit::ModuleSettings CheckSettings(uint8_t a_contentFlags = XRSM_DEFAULT_CONTENT_CHECK_FLAGS) {
    hostkit::ModuleSettings settings;
    settings.contentCheckOn = true;
    settings.contentCheckFlags = a_contentFlags;
    settings.headerRewriteOn = true;
    settings.postedContentTypes = 0xF;
    settings.main.primary.formDataPage = "checks_form_data.htm";
    settings.main.primary.contentCheckPage = "checks_content_check.htm";
    return settings;
  }

  // Stops the module when it runs and starts it again with other settings.
  void Restart(const hostkit::ModuleSettings& a_settings, uint32_t a_components) {
    if (m_context != 0) FreeContext(m_context);
    m_context = 0;
    Exit();
    Start(a_settings, a_components);
  }

  // Every piece code of the content check answers 0 unless listed. Each
  // answer carries data, so that one not given back shows as unreleased.
  void AnswerContent(const std::map<int32_t, int32_t>& a_answers = {}) {
    for (const int32_t code : {2, 4, 11, 12, 13, 14, 18, 19}) {
      const auto found = a_answers.find(code);
      fake.SetAnswer(XRSM_COMPONENT_CONTENT_CHECK, code,
                     fakehost::ComponentAnswer{found != a_answers.end() ? found->second : 0, {0xAB, 0xCD}});
    }
  }
  void AnswerPosted(std::vector<uint8_t> a_bytes, int32_t a_result = 0) {
    fake.SetAnswer(XRSM_COMPONENT_POSTED_CONTENT, XRSM_REQUEST_POSTED_CONTENT,
                   fakehost::ComponentAnswer{a_result, std::move(a_bytes)});
  }
  void AnswerRewrite(const fakehost::ComponentAnswer& a_answer) {
    fake.SetAnswer(XRSM_COMPONENT_HEADER_REWRITE, XRSM_REQUEST_HEADER_REWRITE, a_answer);
  }

  // The content check's piece codes in order, without the once-per-process
  // start request (type 4 carrying the value 2; the end piece carries 0 or 1).
  std::vector<int64_t> ContentPieces() const {
    std::vector<int64_t> codes;
    for (const auto& call : fake.Calls("CallComponent")) {
      if (call.Arg(1) != XRSM_COMPONENT_CONTENT_CHECK) continue;
      if (!IsStartRequest(call)) codes.push_back(call.Arg(2));
    }
    return codes;
  }
  size_t StartRequests() const {
    size_t count = 0;
    for (const auto& call : fake.Calls("CallComponent")) {
      if (call.Arg(1) == XRSM_COMPONENT_CONTENT_CHECK && IsStartRequest(call)) ++count;
    }
    return count;
  }
  // The texts handed to the posted-content component, in order.
  std::vector<std::string> PostedTexts() const {
    std::vector<std::string> texts;
    for (const auto& call : fake.Calls("CallComponent")) {
      if (call.Arg(1) == XRSM_COMPONENT_POSTED_CONTENT) texts.emplace_back(call.data.begin(), call.data.end());
    }
    return texts;
  }
  size_t ReportedErrors(int32_t a_code) const {
    return fake.CallsWith("ReportError", {XRSM_KIND_CONTEXT, XRSM_MODULE_COMPONENT, a_code}).size();
  }

 private:
  static bool IsStartRequest(const fakehost::HostCall& a_call) {
    if (a_call.Arg(2) != XRSM_REQUEST_CONTENT_CHECK_START || a_call.data.size() != sizeof(int32_t)) return false;
    int32_t value = 0;
    std::memcpy(&value, a_call.data.data(), sizeof value);
    return value == XRSM_CONTENT_START_VALUE;
  }
};

}  // namespace xrsm::hosttest
