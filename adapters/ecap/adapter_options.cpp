/*
 * Turns the name and value pairs of the service configuration into an AdapterOptions, starting
 * from the defaults in the struct. Each pair is matched by its exact name, and numbers and
 * switches are checked as they are read. When a name comes twice, the later value wins. Rules on
 * the finished set, such as the required runtime folder, are checked after the last pair, so the
 * order of the options does not matter.
 */
#include "adapter_options.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace xrsm::ecap {
namespace {

uint64_t Number(std::string_view a_name, std::string_view a_value, uint64_t a_max) {
  uint64_t value = 0;
  // from_chars takes no leading space or sign here and stops at the first character that is no
  // digit. For "12k" it stops at the k, so comparing the end pointer is what refuses trailing
  // text. A value too large for 64 bits comes back as an error.
  const auto [end, error] = std::from_chars(a_value.data(), a_value.data() + a_value.size(), value);
  if (a_value.empty() || error != std::errc() || end != a_value.data() + a_value.size() || value > a_max) {
    throw std::invalid_argument("option " + std::string(a_name) + ": \"" + std::string(a_value) +
                                "\" is not a whole number up to " + std::to_string(a_max));
  }
  return value;
}

bool Switch(std::string_view a_name, std::string_view a_value) {
  if (a_value == "on" || a_value == "1") return true;
  if (a_value == "off" || a_value == "0") return false;
  throw std::invalid_argument("option " + std::string(a_name) + ": \"" + std::string(a_value) +
                              "\" is neither on nor off");
}

}  // namespace

AdapterOptions AdapterOptions::FromPairs(const std::vector<std::pair<std::string, std::string>>& a_pairs) {
  AdapterOptions options;
  constexpr uint64_t kMaxBody = uint64_t{1} << 32;
  for (const auto& [name, value] : a_pairs) {
    if (name == "module") {
      options.modulePath = value;
    } else if (name == "policy") {
      options.policyFolder = value;
    } else if (name == "runtime") {
      options.runtimeFolder = value;
    } else if (name == "hosts_file") {
      options.hostsFile = value;
    } else if (name == "memory_body_limit") {
      options.memoryBodyLimit = Number(name, value, kMaxBody);
    } else if (name == "hold_limit") {
      options.holdLimit = Number(name, value, kMaxBody);
    } else if (name == "pending_seconds") {
      // The upper bound also keeps the narrowing cast lossless, since 86400 fits easily in 32
      // bits.
      options.pendingSeconds = static_cast<uint32_t>(Number(name, value, 86400));
    } else if (name == "max_pending") {
      options.maxPending = static_cast<uint32_t>(Number(name, value, 1000000));
    } else if (name == "binary_check") {
      options.binaryCheck = Switch(name, value);
    } else if (name == "bypassable") {
      // Squid's own view of the bypass option; nothing for the adapter.
    } else {
      throw std::invalid_argument("option " + name + " is not known (module, policy, runtime, hosts_file, "
                                  "memory_body_limit, hold_limit, pending_seconds, max_pending, binary_check)");
    }
  }
  if (options.runtimeFolder.empty()) throw std::invalid_argument("option runtime is required: a folder to write in");
  if (options.maxPending == 0) throw std::invalid_argument("option max_pending must be at least 1");
  return options;
}

}  // namespace xrsm::ecap
