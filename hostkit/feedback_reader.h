// Reading the feedback records a host receives through SubmitFeedback and
// SubmitFeedbackEx without a Protocol Buffers library: the standard wire
// encoding field by field, and the URL-filter record (XrProxy_URLF_ADV_INFO
// of the module's QDR_XrProxy_URLF_Msg.proto) by the names of its fields.
//
// Pure functions over the bytes given; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xrsm::hostkit {

// The wire types a proto2 message of scalar fields uses.
enum class WireType : uint8_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// One field as the encoding carries it.
struct WireField {
  uint32_t number = 0;
  WireType type = WireType::kVarint;
  uint64_t value = 0;  // varint, fixed32 and fixed64 fields
  std::string bytes;   // length-delimited fields
};

// Every field in the order of the bytes; nullopt when they are no
// well-formed message: a field cut short, a length past the end, a varint
// of more than ten bytes, field number 0 or a wire type other than the four
// above (groups included).
std::optional<std::vector<WireField>> ReadWireFields(std::string_view a_bytes);

// A field of the URL-filter record: its name in the schema and its value as
// text (numbers in decimal, ProcessImageSha1 in hexadecimal).
struct NamedField {
  std::string name;
  std::string value;
};

// The URL-filter record's fields in the order of their numbers, each once
// (the last occurrence counts, as the encoding says). nullopt when the
// bytes do not read, a field has another wire type than its schema type
// has, or a required field is missing. Fields the schema does not name are
// left out.
std::optional<std::vector<NamedField>> ReadUrlFilterFeedback(std::string_view a_bytes);

}  // namespace xrsm::hostkit
