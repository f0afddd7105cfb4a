#include "host/json_line.h"

#include <chrono>
#include <cstring>
#include <ctime>

namespace xrsm::services {

namespace {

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
  const auto byte = static_cast<unsigned char>(a_text[a_at]);
  size_t length = 0;
  uint32_t minimum = 0;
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
  if (a_at + length > a_text.size()) return 0;
  uint32_t code = byte & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(a_text[a_at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonString(std::string_view a_text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(a_text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < a_text.size();) {
    const auto byte = static_cast<unsigned char>(a_text[i]);
    if (byte >= 0x80) {
      const size_t length = Utf8Length(a_text, i);
      if (length == 0) {
        AppendUtf8(out, kReplacement);
        ++i;
      } else {
        out.append(a_text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

void JsonObject::Key(std::string_view a_key) {
  if (!m_body.empty()) m_body.push_back(',');
  m_body += JsonString(a_key);
  m_body.push_back(':');
}

JsonObject& JsonObject::Text(std::string_view a_key, std::string_view a_value) {
  Key(a_key);
  m_body += JsonString(a_value);
  return *this;
}

JsonObject& JsonObject::Number(std::string_view a_key, int64_t a_value) {
  Key(a_key);
  m_body += std::to_string(a_value);
  return *this;
}

JsonObject& JsonObject::Unsigned(std::string_view a_key, uint64_t a_value) {
  Key(a_key);
  m_body += std::to_string(a_value);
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
  m_body += a_json;
  return *this;
}

std::string Utf16ToUtf8(const char16_t* a_text, size_t a_maxUnits) {
  std::string out;
  if (a_text == nullptr) return out;
  for (size_t i = 0; i < a_maxUnits && a_text[i] != u'\0'; ++i) {
    const uint32_t unit = a_text[i];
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
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
  return text;
}

}  // namespace xrsm::services
