// The module's own exception: a message and a status code, thrown where a
// failure must cross several call levels.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Vantle {

class XrpxError : public std::runtime_error {
 public:
  XrpxError(const std::string& message, int32_t code) : std::runtime_error(message), m_code(code) {}
  ~XrpxError() override = default;

  int32_t code() const noexcept { return m_code; }

 private:
  int32_t m_code;
};

}  // namespace Vantle
