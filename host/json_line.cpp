/*
 * Builds JSON objects as text, along with the conversions their values need: UTF-16 to UTF-8,
 * bounded byte fields, hex and UTC time. Each field call on JsonObject appends a key through Key()
 * and then a value to m_body, which holds the fields without the outer braces. Close() and Line()
 * add the braces to a copy, so an object can be read out and still take more fields. Text values
 * are escaped and repaired by AppendJsonString, while Raw() appends what it is given. A key that
 * is used twice appears twice.
 */
#include "host/json_line.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace xrsm::services {

namespace {

// The caller keeps out surrogates and codes above 0x10FFFF; nothing is checked here. Example:
// 0x20AC takes the three-byte form, 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, which is E2 82 AC.
void AppendUtf8(std::string& a_out, uint32_t a_code) {
  if (a_code < 0x80) {
    a_out.push_back(static_cast<char>(a_code));
  } else if (a_code < 0x800) {
    a_out.push_back(static_cast<char>(0xC0 | (a_code >> 6)));
    a_out.push_back(static_cast<char>(0x80 | (a_code & 0x3F)));
  } else if (a_code < 0x10000) {
    a_out.push_back(static_cast<char>(0xE0 | (a_code >> 12)));
    a_out.push_back(static_cast<char>(0x80 | ((a_code >> 6) & 0x3F)));
    a_out.push_back(static_cast<char>(0x80 | (a_code & 0x3F)));
  } else {
    a_out.push_back(static_cast<char>(0xF0 | (a_code >> 18)));
    a_out.push_back(static_cast<char>(0x80 | ((a_code >> 12) & 0x3F)));
    a_out.push_back(static_cast<char>(0x80 | ((a_code >> 6) & 0x3F)));
    a_out.push_back(static_cast<char>(0x80 | (a_code & 0x3F)));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// The length of the valid UTF-8 sequence at a_text[a_at], or 0.
size_t Utf8Length(std::string_view a_text, size_t a_at) {
  // a_at must be below a_text.size(), as it is in the loop of AppendJsonString.
  const auto byte = static_cast<unsigned char>(a_text[a_at]);
  size_t length = 0;
  uint32_t minimum = 0;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and bytes above 0xF4 would lead past
  // 0x10FFFF, so they end in the 0 below, as does a continuation byte without a lead.
  if (byte >= 0xC2 && byte <= 0xDF) {
    length = 2;
    minimum = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    length = 3;
    minimum = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    length = 4;
    minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
  // the view.
  if (a_at + length > a_text.size()) return 0;
  // Keeps the payload bits of the lead byte: for length 3 the mask is 0xFF >> 4 = 0x0F, so 0xE2
  // gives 2.
  uint32_t code = byte & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(a_text[a_at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Rejects overlong forms that the lead byte lets through: E0 80 80 decodes to 0, below the
  // minimum of 0x800. Surrogates have no valid UTF-8 form either.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Bytes that go into a JSON string as they are: printable ASCII other than
// the quote and the backslash.
bool IsPlain(unsigned char a_byte) { return a_byte >= 0x20 && a_byte < 0x7f && a_byte != '"' && a_byte != '\\'; }

void AppendJsonString(std::string& a_out, std::string_view a_text) {
  static const char kHex[] = "0123456789abcdef";
  a_out.push_back('"');
  for (size_t i = 0; i < a_text.size();) {
    // Runs of plain bytes go in at once; only the others are looked at one by one.
    size_t run = i;
    while (run < a_text.size() && IsPlain(static_cast<unsigned char>(a_text[run]))) ++run;
    a_out.append(a_text.data() + i, run - i);
    i = run;
    if (i == a_text.size()) break;
    const auto byte = static_cast<unsigned char>(a_text[i]);
    if (byte >= 0x80) {
      const size_t length = Utf8Length(a_text, i);
      // Only one byte is skipped, so good text right after a bad byte survives. A three-byte
      // sequence that lacks its last byte therefore gives two replacement characters, one for each
      // byte.
      if (length == 0) {
        AppendUtf8(a_out, kReplacement);
        ++i;
      } else {
        a_out.append(a_text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '"':
        a_out += "\\\"";
        break;
      case '\\':
        a_out += "\\\\";
        break;
      case '\n':
        a_out += "\\n";
        break;
      case '\r':
        a_out += "\\r";
        break;
      case '\t':
        a_out += "\\t";
        break;
      default:
        a_out += "\\u00";
        a_out.push_back(kHex[byte >> 4]);
        a_out.push_back(kHex[byte & 0xF]);
    }
    ++i;
  }
  a_out.push_back('"');
}

}  // namespace

std::string JsonString(std::string_view a_text) {
  std::string out;
  out.reserve(a_text.size() + 2);
  AppendJsonString(out, a_text);
  return out;
}

void JsonObject::Key(std::string_view a_key) {
  // An empty body means that no field came before, so the comma separates fields and none is left
  // at the end.
  if (!m_body.empty()) m_body.push_back(',');
  // Keys are nearly always plain names: they go in with their quotes at once.
  if (std::all_of(a_key.begin(), a_key.end(), [](char a_char) { return IsPlain(static_cast<unsigned char>(a_char)); })) {
    m_body.push_back('"');
    m_body.append(a_key);
    m_body.append("\":");
    return;
  }
  AppendJsonString(m_body, a_key);
  m_body.push_back(':');
}

std::string JsonObject::Enclosed(std::string_view a_end) const {
  std::string text;
  text.reserve(1 + m_body.size() + a_end.size());
  text.push_back('{');
  text.append(m_body);
  text.append(a_end);
  return text;
}

std::string JsonObject::Close() const { return Enclosed("}"); }

std::string JsonObject::Line() const { return Enclosed("}\n"); }

JsonObject& JsonObject::Text(std::string_view a_key, std::string_view a_value) {
  Key(a_key);
  AppendJsonString(m_body, a_value);
  return *this;
}

JsonObject& JsonObject::Number(std::string_view a_key, int64_t a_value) {
  Key(a_key);
  // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room and
  // its error code need not be looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, a_value).ptr;
  m_body.append(digits, end);
  return *this;
}

// Separate from Number() because values above the int64_t maximum would come out negative there.
JsonObject& JsonObject::Unsigned(std::string_view a_key, uint64_t a_value) {
  Key(a_key);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, a_value).ptr;
  m_body.append(digits, end);
  return *this;
}

JsonObject& JsonObject::Bool(std::string_view a_key, bool a_value) {
  Key(a_key);
  m_body += a_value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Null(std::string_view a_key) {
  Key(a_key);
  m_body += "null";
  return *this;
}

JsonObject& JsonObject::Raw(std::string_view a_key, std::string_view a_json) {
  Key(a_key);
  // Goes in without quotes or escapes, so a_json must be one complete JSON value or the whole
  // object becomes invalid.
  m_body += a_json;
  return *this;
}

std::string Utf16ToUtf8(const char16_t* a_text, size_t a_maxUnits) {
  std::string out;
  if (a_text == nullptr) return out;
  for (size_t i = 0; i < a_maxUnits && a_text[i] != u'\0'; ++i) {
    const uint32_t unit = a_text[i];
    // Both halves of a pair must lie within a_maxUnits; a high surrogate in the last unit counts
    // as unpaired. Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < a_maxUnits && a_text[i + 1] >= 0xDC00 && a_text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (a_text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::string_view FieldText(const char* a_field, size_t a_size) {
  // The view points into a_field and is valid only as long as that memory is. Without a NUL,
  // strnlen stops at a_size.
  return a_field == nullptr ? std::string_view() : std::string_view(a_field, strnlen(a_field, a_size));
}

std::string HexOf(const uint8_t* a_bytes, size_t a_size) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(a_size * 2);
  for (size_t i = 0; i < a_size; ++i) {
    hex.push_back(kHex[a_bytes[i] >> 4]);
    hex.push_back(kHex[a_bytes[i] & 0xF]);
  }
  return hex;
}

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // Lines come many a second: the date and time up to the second are
  // written once a second per thread, the milliseconds every time.
  thread_local std::time_t t_second = -1;
  thread_local char t_text[64];
  if (seconds != t_second) {
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    // tm_year counts from 1900 and tm_mon from 0. The text ends with the dot, ready for the
    // milliseconds.
    std::snprintf(t_text, sizeof(t_text), "%04d-%02d-%02dT%02d:%02d:%02d.", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    t_second = seconds;
  }
  std::string text(t_text);
  const int ms = static_cast<int>(millis < 0 ? 0 : millis);
  // Three fixed digits, so that times of the same second sort correctly as text: 47 ms gives 0, 4
  // and 7.
  text.push_back(static_cast<char>('0' + ms / 100));
  text.push_back(static_cast<char>('0' + ms / 10 % 10));
  text.push_back(static_cast<char>('0' + ms % 10));
  text.push_back('Z');
  return text;
}

}  // namespace xrsm::services
