/*
 * Turns a new GUID into wide text for use as a path component. The result is a bare name with no
 * parent folder or separator, and nothing is created on disk.
 */
#include "scan/random_folder_path.h"

#include <stdexcept>

#include "platform/guid.h"
#include "scan/folder_ops.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("scan/random_folder_path");

namespace Vantle {

namespace {

using Trace::kManager;
using Trace::kVerbose;

constexpr size_t kGuidTextLength = 36;

// Checks length, hyphen places and digits; upper-case letters are refused. Groups of 8, 4, 4, 4
// and 12 put the hyphens at 8, 13, 18 and 23.
bool IsGuidText(const std::string& a_text) {
  if (a_text.size() != kGuidTextLength) return false;
  for (size_t i = 0; i < a_text.size(); ++i) {
    const char c = a_text[i];
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    const bool ok = hyphenPlace ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::u16string CreateRandomFolderPath() {
  const std::optional<std::string> guid = Platform::NewGuidText();
  if (!guid) throw std::runtime_error("CreateRandomFolderPath, CoCreateGuid failed");
  if (!IsGuidText(*guid)) throw std::runtime_error("CreateRandomFolderPath, UuidToStringA failed");
  std::u16string result = WidenPath(*guid);
  XRSM_TRACE(kManager, kVerbose, 1, result);
  return result;
}

}  // namespace Vantle
