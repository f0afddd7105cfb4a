/*
 * Turns the bytes of a settings text into one ModuleSettings, line by line. LoadSettingsFile reads
 * the file into memory and hands it to ParseSettingsText, which splits, checks and trims each
 * line, looks the key up in kKeys and calls that entry's setter with a Value. The setter picks the
 * Value method that fits its field, so conversion and range checks sit in Value while the table
 * says where the result goes. A refusal is thrown as SettingsFileError and the half-filled
 * settings are dropped, so a caller gets a complete result or none.
 */
#include "hostkit/settings_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <span>

namespace xrsm::hostkit {

namespace {

// Room for the text in a 257-byte field with its NUL.
constexpr size_t kMaxFieldText = XRSM_SETTINGS_TEXT_SIZE - 1;
constexpr size_t kMaxExtensionText = XRSM_EXCLUDED_EXTENSION_SIZE - 1;

// Strips spaces and tabs only and returns a view into the same characters, so the result lives no
// longer than the text it came from.
std::string_view Trim(std::string_view a_text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!a_text.empty() && blank(a_text.front())) a_text.remove_prefix(1);
  while (!a_text.empty() && blank(a_text.back())) a_text.remove_suffix(1);
  return a_text;
}

// The number must take up the whole text: a sign, a blank, a trailing letter or a value above 64
// bits gives nullopt. A leading zero does not mean octal, so 010 is ten.
std::optional<uint64_t> ParseMagnitude(std::string_view a_text) {
  int base = 10;
  // A bare 0x is too short to lose its prefix; it is read as decimal, stops at the x and is
  // refused. 0x1F gives 31.
  if (a_text.size() > 2 && a_text[0] == '0' && (a_text[1] == 'x' || a_text[1] == 'X')) {
    base = 16;
    a_text.remove_prefix(2);
  }
  uint64_t value = 0;
  const char* end = a_text.data() + a_text.size();
  const auto [stop, error] = std::from_chars(a_text.data(), end, value, base);
  // from_chars stops without an error at the first character it cannot use, so 12ab would pass as
  // 12 if stop were not compared with end.
  if (a_text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The value of one "key = value" line, with everything needed to refuse it.
class Value {
 public:
  // Keeps views and a reference, not copies: the key, the text and the source name must outlive
  // the object.
  Value(std::string_view a_key, std::string_view a_text, const std::string& a_source, size_t a_line)
      : m_key(a_key), m_text(a_text), m_source(a_source), m_line(a_line) {}

  [[noreturn]] void Fail(const std::string& a_problem) const { throw SettingsFileError(m_source, m_line, a_problem); }

  // Empty text passes; a setter that needs content checks for itself, as SetTokenKeyText does.
  std::string Text(size_t a_maxBytes = kMaxFieldText) const {
    if (m_text.size() > a_maxBytes) {
      Fail(Name() + " takes at most " + std::to_string(a_maxBytes) + " bytes, this value has " +
           std::to_string(m_text.size()));
    }
    return std::string(m_text);
  }

  // Number works in int64_t, so a_max must not exceed INT64_MAX. The callers pass UINT32_MAX and
  // UINT8_MAX, which also makes their narrowing casts lossless.
  uint64_t Unsigned(uint64_t a_max) const { return Number(m_text, 0, a_max); }
  uint32_t Word() const { return static_cast<uint32_t>(Unsigned(UINT32_MAX)); }
  int32_t Signed() const {
    if (!m_text.empty() && m_text.front() == '-') {
      const auto magnitude = ParseMagnitude(m_text.substr(1));
      // The negative side reaches one further than the positive: -2147483648 has the magnitude
      // 2^31 and is allowed here, while 2147483648 without the sign fails in Number. FailNumber
      // does not return, so the magnitude is present on the next line.
      if (!magnitude || *magnitude > uint64_t{1} << 31) FailNumber(m_text, INT32_MIN, INT32_MAX);
      return static_cast<int32_t>(-static_cast<int64_t>(*magnitude));
    }
    return static_cast<int32_t>(Number(m_text, INT32_MIN, INT32_MAX));
  }

  // Words match exactly, case included, so On is refused rather than taken for either state.
  bool Switch() const {
    static const std::map<std::string_view, bool> words = {{"on", true},  {"off", false}, {"yes", true},
                                                           {"no", false}, {"true", true}, {"false", false},
                                                           {"1", true},   {"0", false}};
    const auto found = words.find(m_text);
    if (found == words.end()) Fail(Name() + " expects on or off, not '" + std::string(m_text) + "'");
    return found->second;
  }

  // Comma-separated items, each trimmed; an empty value is an empty list.
  std::vector<std::string_view> Items(size_t a_maxItems) const {
    // The items are views into the line's text; callers copy or convert them before that text goes
    // away.
    std::vector<std::string_view> items;
    if (m_text.empty()) return items;
    for (size_t start = 0;;) {
      const size_t comma = m_text.find(',', start);
      // At the last item comma is npos and substr takes the rest. In "gif, jpg" the first pass
      // takes characters 0 to 2, the second starts at 4 and Trim drops the blank.
      const std::string_view item = Trim(m_text.substr(start, comma == std::string_view::npos ? comma : comma - start));
      // A trailing comma ends here too: the next start equals the size of the text, so the last
      // item is empty.
      if (item.empty()) Fail(Name() + " has an empty entry");
      // Tested before the push, so exactly a_maxItems entries pass and one more is refused.
      if (items.size() == a_maxItems) Fail(Name() + " takes at most " + std::to_string(a_maxItems) + " entries");
      items.push_back(item);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return items;
  }

  std::vector<std::string> Extensions() const {
    std::vector<std::string> extensions;
    for (const auto item : Items(XRSM_EXCLUDED_EXTENSION_SLOTS)) {
      if (item.size() > kMaxExtensionText) {
        Fail("extension '" + std::string(item) + "' is longer than " + std::to_string(kMaxExtensionText) + " bytes");
      }
      extensions.emplace_back(item);
    }
    return extensions;
  }

  // Exactly 2 * a_out.size() hexadecimal digits.
  void HexBytes(std::span<uint8_t> a_out) const {
    const auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // The length is settled first because the loop reads two characters for each output byte and
    // would otherwise run past the text. A bad digit further on leaves a_out partly written, but
    // Fail then throws and those settings are never returned.
    bool valid = m_text.size() == 2 * a_out.size();
    for (size_t i = 0; valid && i < a_out.size(); ++i) {
      const int high = digit(m_text[2 * i]);
      const int low = digit(m_text[2 * i + 1]);
      valid = high >= 0 && low >= 0;
      // The first digit is the high half: a3 becomes 10 << 4 | 3, which is 163.
      if (valid) a_out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    if (!valid) Fail(Name() + " expects " + std::to_string(2 * a_out.size()) + " hexadecimal digits");
  }

  std::vector<int32_t> StatusCodes() const {
    std::vector<int32_t> codes;
    for (const auto item : Items(XRSM_SCANNED_STATUS_SLOTS)) {
      // The range goes by value, not by digits typed: 99 and 1000 are refused, 0x64 is accepted as
      // 100.
      codes.push_back(static_cast<int32_t>(Number(item, 100, 999)));
    }
    return codes;
  }

 private:
  std::string Name() const { return std::string(m_key); }

  int64_t Number(std::string_view a_text, int64_t a_min, int64_t a_max) const {
    const auto magnitude = ParseMagnitude(a_text);
    // The upper bound comes first and is compared unsigned. A magnitude above INT64_MAX would turn
    // negative in the signed cast; past this test it cannot.
    if (!magnitude || *magnitude > static_cast<uint64_t>(a_max) || static_cast<int64_t>(*magnitude) < a_min) {
      FailNumber(a_text, a_min, a_max);
    }
    return static_cast<int64_t>(*magnitude);
  }

  [[noreturn]] void FailNumber(std::string_view a_text, int64_t a_min, int64_t a_max) const {
    Fail(Name() + " expects a number from " + std::to_string(a_min) + " to " + std::to_string(a_max) + ", not '" +
         std::string(a_text) + "'");
  }

  std::string_view m_key;
  std::string_view m_text;
  const std::string& m_source;
  size_t m_line;
};

using Setter = void (*)(ModuleSettings&, const Value&);

// Touches one part and leaves the other bits alone, so the token key lines may come in any order:
// with parts 5, switching part 4 off leaves 1.
void SetTokenKeyPart(XrsmTokenKeySettings& a_block, uint32_t a_part, bool a_on) {
  a_block.parts = a_on ? (a_block.parts | a_part) : (a_block.parts & ~a_part);
}

// The key text fills its field, without a NUL when it takes all of it.
void SetTokenKeyText(XrsmTokenKeySettings& a_block, const Value& a_value) {
  const std::string text = a_value.Text(sizeof(a_block.keyText));
  // Without this check an empty value would still mark the text part as given.
  if (text.empty()) a_value.Fail("token_key_text must not be empty");
  // Clearing the whole field first gives a shorter text a tail of zeros.
  std::memset(a_block.keyText, 0, sizeof(a_block.keyText));
  std::memcpy(a_block.keyText, text.data(), text.size());
  SetTokenKeyPart(a_block, XRSM_TOKEN_KEY_TEXT, true);
}

// The setters are lambdas without captures, which is what lets them convert to the plain function
// pointer in Setter.
struct Key {
  const char* name;
  Setter set;
};

// Every key of the format, grouped by the block it fills.
// clang-format off
const Key kKeys[] = {
    // block 0
    {"history_file", [](ModuleSettings& s, const Value& v) { s.main.historyFile = v.Text(); }},
    {"history_max_entries", [](ModuleSettings& s, const Value& v) { s.main.historyMaxEntries = v.Word(); }},
    {"excluded_extensions", [](ModuleSettings& s, const Value& v) { s.main.excludedExtensions = v.Extensions(); }},
    {"log_options", [](ModuleSettings& s, const Value& v) { s.main.logOptions = v.Word(); }},
    {"group_pages", [](ModuleSettings& s, const Value& v) { s.main.primary.groupPages = v.Text(); }},
    {"reason_pages", [](ModuleSettings& s, const Value& v) { s.main.primary.reasonPages = v.Text(); }},
    {"destination_page", [](ModuleSettings& s, const Value& v) { s.main.primary.destinationPage = v.Text(); }},
    {"destination_page_no_address", [](ModuleSettings& s, const Value& v) { s.main.primary.destinationPageNoAddress = v.Text(); }},
    {"form_data_page", [](ModuleSettings& s, const Value& v) { s.main.primary.formDataPage = v.Text(); }},
    {"content_check_page", [](ModuleSettings& s, const Value& v) { s.main.primary.contentCheckPage = v.Text(); }},
    {"use_alternative_templates", [](ModuleSettings& s, const Value& v) { s.main.useAlternativeTemplates = v.Switch() ? 1 : 0; }},
    {"alt_group_pages", [](ModuleSettings& s, const Value& v) { s.main.alternative.groupPages = v.Text(); }},
    {"alt_reason_pages", [](ModuleSettings& s, const Value& v) { s.main.alternative.reasonPages = v.Text(); }},
    {"alt_destination_page", [](ModuleSettings& s, const Value& v) { s.main.alternative.destinationPage = v.Text(); }},
    {"alt_destination_page_no_address", [](ModuleSettings& s, const Value& v) { s.main.alternative.destinationPageNoAddress = v.Text(); }},
    {"alt_form_data_page", [](ModuleSettings& s, const Value& v) { s.main.alternative.formDataPage = v.Text(); }},
    {"alt_content_check_page", [](ModuleSettings& s, const Value& v) { s.main.alternative.contentCheckPage = v.Text(); }},
    // block 2
    {"approval", [](ModuleSettings& s, const Value& v) { s.approval.approvalEnabled = v.Switch() ? 1 : 0; }},
    {"approval_lifetime", [](ModuleSettings& s, const Value& v) { s.approval.approvalLifetime = v.Word(); }},
    {"challenge", [](ModuleSettings& s, const Value& v) { s.approval.challengeEnabled = v.Switch() ? 1 : 0; }},
    {"challenge_digits", [](ModuleSettings& s, const Value& v) { s.approval.challengeDigits = v.Word(); }},
    // block 10
    {"token_key_base", [](ModuleSettings& s, const Value& v) { v.HexBytes(s.tokenKey.baseKey); s.tokenKey.parts |= XRSM_TOKEN_KEY_BASE; }},
    {"token_key_text", [](ModuleSettings& s, const Value& v) { SetTokenKeyText(s.tokenKey, v); }},
    {"token_key_serial", [](ModuleSettings& s, const Value& v) { s.tokenKey.serial = v.Word(); s.tokenKey.parts |= XRSM_TOKEN_KEY_SERIAL; }},
    {"token_key_fixed_serial", [](ModuleSettings& s, const Value& v) { SetTokenKeyPart(s.tokenKey, XRSM_TOKEN_KEY_FIXED_SERIAL, v.Switch()); }},
    // block 3
    {"download_scan_type_mask", [](ModuleSettings& s, const Value& v) { s.download.downloadScanTypeMask = v.Word(); }},
    {"max_scan_file_size", [](ModuleSettings& s, const Value& v) { s.download.maxScanFileSize = v.Word(); }},
    {"max_compressed_content_size", [](ModuleSettings& s, const Value& v) { s.download.maxCompressedContentSize = v.Word(); }},
    {"max_archive_items", [](ModuleSettings& s, const Value& v) { s.download.maxArchiveItems = v.Word(); }},
    {"max_pending_scan_tasks", [](ModuleSettings& s, const Value& v) { s.download.maxPendingScanTasks = v.Word(); }},
    // blocks 5 to 9
    {"pending_rating", [](ModuleSettings& s, const Value& v) { s.pendingAllowed = v.Switch() ? 1 : 0; }},
    {"posted_content_types", [](ModuleSettings& s, const Value& v) { s.postedContentTypes = v.Word(); }},
    {"download_report", [](ModuleSettings& s, const Value& v) { s.downloadReportOn = v.Switch() ? 1 : 0; }},
    {"url_trace_capacity", [](ModuleSettings& s, const Value& v) { s.urlTraceCapacity = v.Signed(); }},
    {"download_report_list", [](ModuleSettings& s, const Value& v) { s.downloadReportList = v.Text(); }},
    // block 9527
    {"scanned_status_codes", [](ModuleSettings& s, const Value& v) { s.scannedStatusCodes = v.StatusCodes(); }},
    // the components' own blocks
    {"url_filter", [](ModuleSettings& s, const Value& v) { s.urlFilterOn = v.Switch(); }},
    {"url_filter_options", [](ModuleSettings& s, const Value& v) { s.urlFilterOptions = v.Word(); }},
    {"download_scan", [](ModuleSettings& s, const Value& v) { s.downloadScanOn = v.Switch(); }},
    {"content_check", [](ModuleSettings& s, const Value& v) { s.contentCheckOn = v.Switch(); }},
    {"content_check_flags", [](ModuleSettings& s, const Value& v) { s.contentCheckFlags = static_cast<uint8_t>(v.Unsigned(UINT8_MAX)); }},
    {"header_rewrite", [](ModuleSettings& s, const Value& v) { s.headerRewriteOn = v.Switch(); }},
};
// clang-format on

const Key* FindKey(std::string_view a_name) {
  // Names must match in full and in case. The result points into the static table, so it stays
  // valid after the call.
  for (const Key& key : kKeys) {
    if (a_name == key.name) return &key;
  }
  return nullptr;
}

// Bounds how much of a bad line is echoed: 41 bytes come out as the first 40 and three dots.
std::string Printable(std::string_view a_text) {
  constexpr size_t kShown = 40;
  return a_text.size() <= kShown ? std::string(a_text) : std::string(a_text.substr(0, kShown)) + "...";
}

}  // namespace

SettingsFileError::SettingsFileError(const std::string& a_source, size_t a_line, const std::string& a_problem)
    : std::runtime_error(a_source + (a_line != 0 ? ":" + std::to_string(a_line) : std::string()) + ": " + a_problem),
      m_line(a_line),
      m_problem(a_problem) {}

// An empty text is valid and returns the defaults. The first problem ends the parse, so later ones
// are not reported.
ModuleSettings ParseSettingsText(std::string_view a_text, const std::string& a_source) {
  if (a_text.size() > kMaxSettingsFileBytes) {
    throw SettingsFileError(a_source, 0, "is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes");
  }
  ModuleSettings settings;
  // The keys are views into a_text, which stays in place for the whole call.
  std::map<std::string_view, size_t> seen;  // key -> line that gave it
  size_t number = 0;
  for (size_t start = 0; start < a_text.size();) {
    ++number;
    // The last line may lack a newline; find then returns npos and the minimum is the end of the
    // text.
    const size_t end = std::min(a_text.find('\n', start), a_text.size());
    std::string_view line = a_text.substr(start, end - start);
    // Steps over the newline. After the last line start can be one past the size, which the loop
    // condition also takes as the end.
    start = end + 1;
    // The '\r' of a CRLF ending must go before the control character test, which would refuse it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Throws every time it is called; the code below counts on that, for instance when it uses key
    // after the null test.
    const auto fail = [&](const std::string& a_problem) { throw SettingsFileError(a_source, number, a_problem); };

    if (line.size() > kMaxSettingsLineBytes) {
      fail("the line is longer than " + std::to_string(kMaxSettingsLineBytes) + " bytes");
    }
    // Comment lines are checked as well. The cast matters where char is signed: bytes from 0x80
    // up, as in UTF-8, would be negative and look like control characters.
    for (const char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') fail("the line holds a control character");
    }
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;

    // The first '=' splits the line, so a value may hold more of them: "a = b=c" has the value
    // "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) fail("expected 'key = value', not '" + Printable(line) + "'");
    const std::string_view name = Trim(line.substr(0, equals));
    const Key* key = FindKey(name);
    if (key == nullptr) fail("unknown key '" + Printable(name) + "'");
    // emplace leaves an existing entry untouched, so previous still holds the line of the first
    // use.
    const auto [previous, added] = seen.emplace(name, number);
    if (!added)
      fail(std::string(key->name) + " is given twice (first on line " + std::to_string(previous->second) + ")");
    key->set(settings, Value(key->name, Trim(line.substr(equals + 1)), a_source, number));
  }
  return settings;
}

ModuleSettings LoadSettingsFile(const std::filesystem::path& a_path) {
  // Parse errors name just the file, while the errors thrown below give the full path.
  const std::string source = a_path.filename().string();
  std::ifstream file(a_path, std::ios::binary);
  if (!file) throw SettingsFileError(a_path.string(), 0, std::string("cannot be opened: ") + std::strerror(errno));
  // One byte more than allowed tells a file that is too large from one that
  // just fits.
  std::string text(kMaxSettingsFileBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here; badbit
  // alone means the read itself went wrong.
  if (file.bad()) throw SettingsFileError(a_path.string(), 0, "cannot be read");
  // Cuts the buffer to what was read. A file over the limit leaves 65537 bytes, which
  // ParseSettingsText refuses.
  text.resize(static_cast<size_t>(file.gcount()));
  return ParseSettingsText(text, source);
}

}  // namespace xrsm::hostkit
