// One recorded call of a host slot, with copies of everything the module
// passed: the module releases its buffers right after the call, so the
// record keeps its own bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "xrsm/components.h"

namespace xrsm::fakehost {

struct HostCall {
  uint64_t sequence = 0;       // position among all calls of the fake host, from 0
  std::string slot;            // the slot's name in HostInterface, e.g. "ReportError"
  std::vector<int64_t> args;   // integer arguments in the order the slot table documents (fake_host.h)
  std::vector<uint8_t> data;   // copy of the record or buffer the call carried
  std::string text;            // narrow text argument (record name, host name, URL, data folder)
  std::u16string wide;         // wide text argument (log line, path; PostDigest: the URL)
  std::u16string originUrl;    // PostDigest only: the origin URL text
  ComponentRequest request{};  // CallComponent only: the descriptor as passed (its pointers are stale)
  int64_t result = 0;          // what the fake host answered (0 for slots without a result)
  std::thread::id thread;      // the calling thread

  int64_t Arg(size_t index) const {
    if (index >= args.size()) {
      throw std::out_of_range(slot + " has no argument " + std::to_string(index));
    }
    return args[index];
  }

  // The carried bytes read as a record; throws when fewer bytes were passed.
  template <class Record>
  Record As() const {
    if (data.size() < sizeof(Record)) {
      throw std::length_error(slot + " carried " + std::to_string(data.size()) + " bytes, fewer than the record's " +
                              std::to_string(sizeof(Record)));
    }
    Record record;
    std::memcpy(&record, data.data(), sizeof(Record));
    return record;
  }
};

}  // namespace xrsm::fakehost
