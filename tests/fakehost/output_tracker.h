// Component answers handed out by CallComponent, each to be given back
// with FreeOutput exactly once, also when the answer carried no data or
// the call failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xrsm/host_interface.h"

namespace xrsm::fakehost {

class OutputTracker {
 public:
  OutputTracker() = default;
  ~OutputTracker();
  OutputTracker(const OutputTracker&) = delete;
  OutputTracker& operator=(const OutputTracker&) = delete;

  // Fills a_output with a host-owned copy of a_bytes (size 0 and null data
  // for no bytes) and records the answer.
  void Hand(XrsmHandle a_handle, int32_t a_component, int32_t a_requestType, const std::vector<uint8_t>& a_bytes,
            ComponentOutput* a_output);
  // Matches a FreeOutput to its answer: by data address, or for an answer
  // without data the oldest unreleased one of the handle. An empty text
  // when sound, else the fault (a second release, or a release on another
  // handle than the answer's).
  std::string Release(XrsmHandle a_handle, const ComponentOutput* a_output);

  size_t Unreleased() const;
  // One line per answer released other than once.
  std::vector<std::string> Problems() const;
  // Forgets every answer (their data stays reserved until destruction).
  void Forget();

 private:
  struct Answer {
    XrsmHandle handle;
    int32_t component;
    int32_t requestType;
    void* data;
    uint64_t size;
    int releases;
  };
  std::string Describe(const Answer& a_answer) const;

  std::vector<Answer> m_answers;
  std::vector<void*> m_storage;  // answer data, freed at destruction so late reads stay harmless
};

}  // namespace xrsm::fakehost
