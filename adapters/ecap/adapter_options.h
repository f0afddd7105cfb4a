// What squid.conf tells the adapter: the name=value options of its
// ecap_service lines, read once per configure call. Both services (request
// and response) take the same options; the first to start decides.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace xrsm::ecap {

struct AdapterOptions {
  // libxrsm.so; empty means the one beside libxrsm_ecap.so.
  std::filesystem::path modulePath;
  // The policy folder; empty means the host services' default.
  std::filesystem::path policyFolder;
  // Where the host services and the adapter write (logs, state, scratch
  // files, held bodies). Required.
  std::filesystem::path runtimeFolder;
  // Names that resolve without the network, for the destination check.
  std::filesystem::path hostsFile = "/etc/hosts";
  // A body up to this size is handed to the module as a memory piece,
  // a larger one as a file piece.
  uint64_t memoryBodyLimit = uint64_t{1} << 20;
  // A body the module asks to hold is held up to this size; past it the
  // message goes on unchecked (and a response with a larger declared
  // length is marked as one that cannot be held).
  uint64_t holdLimit = uint64_t{16} << 20;
  // A request's record waits this long for its response.
  uint32_t pendingSeconds = 300;
  // At most this many records wait for their responses; the oldest goes.
  uint32_t maxPending = 10000;
  // Responses carry the "binary content may be checked" mark.
  bool binaryCheck = true;

  // The name Squid's adaptation_masterx_shared_names must hold so that a
  // response finds its request's record.
  static constexpr const char* kSharedName = "X-Xrsm-Transaction";

  // Throws std::invalid_argument naming the option and what is wrong with
  // it: an unknown name, a missing runtime folder, a bad number.
  static AdapterOptions FromPairs(const std::vector<std::pair<std::string, std::string>>& a_pairs);
};

}  // namespace xrsm::ecap
