// One JSON object, built field by field, for one line of a JSON Lines log.
// Texts from host records are not trusted to be UTF-8: an invalid byte is
// written as U+FFFD, so every line stays valid JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xrsm::services {

class JsonObject {
 public:
  // Room for a typical log line, so that fields seldom grow the text.
  JsonObject() { m_body.reserve(kTypicalBytes); }

  JsonObject& Text(std::string_view a_key, std::string_view a_value);
  JsonObject& Number(std::string_view a_key, int64_t a_value);
  JsonObject& Unsigned(std::string_view a_key, uint64_t a_value);
  JsonObject& Bool(std::string_view a_key, bool a_value);
  JsonObject& Null(std::string_view a_key);
  // A value that is JSON already (an object built here, an array).
  JsonObject& Raw(std::string_view a_key, std::string_view a_json);
  JsonObject& Object(std::string_view a_key, const JsonObject& a_object) { return Raw(a_key, a_object.Close()); }

  // The object's text: "{...}".
  std::string Close() const;
  // The object's text ended by a line feed: one line of a JSON Lines log.
  std::string Line() const;

 private:
  static constexpr size_t kTypicalBytes = 512;
  void Key(std::string_view a_key);
  // "{", the fields, then a_end, in one allocation.
  std::string Enclosed(std::string_view a_end) const;
  std::string m_body;
};

// a_text as a JSON string literal, quotes included.
std::string JsonString(std::string_view a_text);
// UTF-16 (NUL-terminated within a_maxUnits) as UTF-8; unpaired surrogates
// become U+FFFD.
std::string Utf16ToUtf8(const char16_t* a_text, size_t a_maxUnits);
// A NUL-terminated byte text within a field of a_size bytes.
std::string_view FieldText(const char* a_field, size_t a_size);
std::string HexOf(const uint8_t* a_bytes, size_t a_size);
// The current time as "2024-05-01T12:00:00.123Z".
std::string UtcNow();

}  // namespace xrsm::services
