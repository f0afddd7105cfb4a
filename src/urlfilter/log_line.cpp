#include "urlfilter/log_line.h"

#include <cstdarg>

#include "support/format_bounded.h"
#include "urlfilter/record_text.h"

namespace Vantle {
namespace {

// One UTF-16 unit never takes more than three UTF-8 bytes (a pair of two
// units takes four), so this many bytes hold every line of a_maxUnits.
constexpr size_t kUtf8BytesPerUnit = 3;

}  // namespace

bool FormatLogLine(std::u16string& a_line, size_t a_maxUnits, const char* a_format, ...) {
  a_line.clear();
  std::string narrow(a_maxUnits * kUtf8BytesPerUnit + 1, '\0');
  va_list arguments;
  va_start(arguments, a_format);
  const int written = FormatBoundedV(narrow.data(), narrow.size(), a_format, arguments);
  va_end(arguments);
  if (written < 0) return false;
  narrow.resize(static_cast<size_t>(written));
  const std::u16string wide = Utf8ToWideText(narrow);
  a_line.assign(CutWide(wide, a_maxUnits));
  return true;
}

}  // namespace Vantle
