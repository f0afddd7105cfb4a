/*
 * Decodes a serialized feedback record in protobuf wire format into name and text pairs.
 * ReadWireFields walks the bytes once through a cursor and yields the raw fields in wire order.
 * ReadUrlFilterFeedback then matches them against the schema table by number and turns each value
 * into text. Both give back nullopt rather than a partial result when the input does not fit.
 */
#include "hostkit/feedback_reader.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace xrsm::hostkit {
namespace {

// Ten groups of seven bits cover a 64-bit value, and the largest shift, 7 * 9 = 63, stays below
// the width of uint64_t.
constexpr size_t kLongestVarint = 10;

// The fields of XrProxy_URLF_ADV_INFO: number, name, wire type, whether
// the record must carry it.
struct SchemaField {
  uint32_t number;
  const char* name;
  WireType type;
  bool required;
  bool hexBytes;  // bytes shown in hexadecimal rather than as text
};
// The order here is the order of the decoded output, whatever order the wire had.
constexpr SchemaField kUrlFilterFields[] = {
    {1, "ModuleId", WireType::kFixed32, true, false},
    {2, "ModuleVersion", WireType::kLengthDelimited, true, false},
    {3, "URL", WireType::kLengthDelimited, true, false},
    {4, "UrlIp", WireType::kLengthDelimited, true, false},
    {5, "ProcessImageSize", WireType::kVarint, true, false},
    {6, "ProcessImageSha1", WireType::kLengthDelimited, true, true},
    {7, "ProcessImageFilePath", WireType::kLengthDelimited, true, false},
    {8, "ProcessId", WireType::kFixed32, true, false},
    {9, "BlockReason", WireType::kFixed32, true, false},
    {10, "CategoryCode", WireType::kLengthDelimited, true, false},
    {11, "KsvScore", WireType::kFixed32, true, false},
    {12, "KsvScoreThreshold", WireType::kFixed32, true, false},
    {13, "CredLevel", WireType::kFixed32, true, false},
    {14, "ThreadId", WireType::kFixed32, false, false},
    {15, "XRUFEVer", WireType::kLengthDelimited, false, false},
    {16, "HitCount", WireType::kFixed32, false, false},
};

// Reads the bytes front to back; each read consumes what it took.
class WireCursor {
 public:
  explicit WireCursor(std::string_view a_bytes) : m_rest(a_bytes) {}

  bool AtEnd() const noexcept { return m_rest.empty(); }

  // Low seven bits come first and a clear top bit ends the number: 0x85 0x01 gives 5 + (1 << 7) =
  // 133. On failure nothing is consumed.
  bool Varint(uint64_t& a_value) noexcept {
    a_value = 0;
    for (size_t index = 0; index < kLongestVarint && index < m_rest.size(); ++index) {
      const auto byte = static_cast<uint8_t>(m_rest[index]);
      a_value |= static_cast<uint64_t>(byte & 0x7F) << (7 * index);
      if ((byte & 0x80) == 0) {
        m_rest.remove_prefix(index + 1);
        return true;
      }
    }
    return false;
  }

  // Assembles the bytes lowest first, so the result does not depend on the machine's byte order.
  bool Fixed(size_t a_size, uint64_t& a_value) noexcept {
    if (m_rest.size() < a_size) return false;
    a_value = 0;
    for (size_t index = 0; index < a_size; ++index) {
      a_value |= static_cast<uint64_t>(static_cast<uint8_t>(m_rest[index])) << (8 * index);
    }
    m_rest.remove_prefix(a_size);
    return true;
  }

  bool Bytes(uint64_t a_length, std::string& a_bytes) {
    // Compared in 64 bits before the casts below, so a huge length cannot be narrowed into one
    // that fits.
    if (a_length > m_rest.size()) return false;
    a_bytes.assign(m_rest.substr(0, static_cast<size_t>(a_length)));
    m_rest.remove_prefix(static_cast<size_t>(a_length));
    return true;
  }

 private:
  std::string_view m_rest;
};

std::string Hex(const std::string& a_bytes) {
  std::string text;
  char digits[3];
  for (const char byte : a_bytes) {
    // Without the uint8_t cast a negative char would sign-extend and print more than two digits.
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(static_cast<uint8_t>(byte)));
    text += digits;
  }
  return text;
}

}  // namespace

// Empty input gives an empty list, not a failure.
std::optional<std::vector<WireField>> ReadWireFields(std::string_view a_bytes) {
  std::vector<WireField> fields;
  WireCursor cursor(a_bytes);
  while (!cursor.AtEnd()) {
    uint64_t key = 0;
    if (!cursor.Varint(key)) return std::nullopt;
    WireField field;
    // The key holds the number above three type bits: 133 is field 16 with type 5, a fixed32.
    const uint64_t number = key >> 3;
    if (number == 0 || number > UINT32_MAX) return std::nullopt;
    field.number = static_cast<uint32_t>(number);
    bool read = false;
    switch (key & 0x7) {
      case 0:
        field.type = WireType::kVarint;
        read = cursor.Varint(field.value);
        break;
      case 1:
        field.type = WireType::kFixed64;
        read = cursor.Fixed(8, field.value);
        break;
      case 2: {
        field.type = WireType::kLengthDelimited;
        uint64_t length = 0;
        read = cursor.Varint(length) && cursor.Bytes(length, field.bytes);
        break;
      }
      case 5:
        field.type = WireType::kFixed32;
        read = cursor.Fixed(4, field.value);
        break;
      default:
        // The length of any other type is unknown here, so the next key could not be found.
        return std::nullopt;
    }
    if (!read) return std::nullopt;
    fields.push_back(std::move(field));
  }
  return fields;
}

std::optional<std::vector<NamedField>> ReadUrlFilterFeedback(std::string_view a_bytes) {
  const auto fields = ReadWireFields(a_bytes);
  if (!fields) return std::nullopt;
  std::map<uint32_t, const WireField*> last;
  // A repeated number keeps its last occurrence. The pointers stay valid because the vector is not
  // changed afterwards.
  for (const WireField& field : *fields) last[field.number] = &field;
  std::vector<NamedField> named;
  // Numbers outside the table are ignored.
  for (const SchemaField& schema : kUrlFilterFields) {
    const auto found = last.find(schema.number);
    if (found == last.end()) {
      if (schema.required) return std::nullopt;
      continue;
    }
    const WireField& field = *found->second;
    // A wrong type rejects the whole record, even for an optional field.
    if (field.type != schema.type) return std::nullopt;
    std::string value;
    if (field.type == WireType::kLengthDelimited) {
      value = schema.hexBytes ? Hex(field.bytes) : field.bytes;
    } else {
      value = std::to_string(field.value);
    }
    named.push_back({schema.name, std::move(value)});
  }
  return named;
}

}  // namespace xrsm::hostkit
