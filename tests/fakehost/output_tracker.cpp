/*
 * Keeps a ledger of component answers: Hand copies the bytes into a block of its own and adds an
 * entry, Release finds the entry and counts the release, and Problems lists the entries still at
 * zero. A faulty release is returned as text, not stored. The blocks outlive their entries until
 * the destructor, so no address is handed out twice and a data pointer identifies one answer.
 */
#include "fakehost/output_tracker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xrsm::fakehost {

OutputTracker::~OutputTracker() {
  for (void* data : m_storage) std::free(data);
}

void OutputTracker::Hand(XrsmHandle a_handle, int32_t a_component, int32_t a_requestType,
                         const std::vector<uint8_t>& a_bytes, ComponentOutput* a_output) {
  void* data = nullptr;
  if (!a_bytes.empty()) {
    data = std::malloc(a_bytes.size());
    if (data != nullptr) {
      std::memcpy(data, a_bytes.data(), a_bytes.size());
      m_storage.push_back(data);
    }
  }
  // An empty answer and a failed malloc both become null data with size 0, and their entry still
  // has to be released.
  const uint64_t size = data != nullptr ? a_bytes.size() : 0;
  if (a_output != nullptr) {
    a_output->size = size;
    a_output->data = data;
  }
  m_answers.push_back(Answer{a_handle, a_component, a_requestType, data, size, 0});
}

std::string OutputTracker::Release(XrsmHandle a_handle, const ComponentOutput* a_output) {
  if (a_output == nullptr) return "FreeOutput without an output descriptor";
  Answer* match = nullptr;
  if (a_output->data != nullptr) {
    for (auto& answer : m_answers) {
      if (answer.data == a_output->data) match = &answer;
    }
    if (match == nullptr) {
      char text[128];
      std::snprintf(text, sizeof(text), "FreeOutput of data %p that no CallComponent handed out", a_output->data);
      return text;
    }
  } else {
    for (auto& answer : m_answers) {
      // Empty answers share the null address, so they are told apart by order: with two on one
      // handle, two releases match and a third is a fault.
      if (answer.handle == a_handle && answer.data == nullptr && answer.releases == 0) {
        match = &answer;
        break;
      }
    }
    if (match == nullptr) {
      char text[128];
      std::snprintf(text, sizeof(text), "FreeOutput on handle 0x%llx without an unreleased answer",
                    static_cast<unsigned long long>(a_handle));
      return text;
    }
  }
  // Counted before the handle check, so a release on the wrong handle still uses up the answer and
  // a later one on the right handle is the second.
  if (++match->releases > 1) return "second FreeOutput of " + Describe(*match);
  if (match->handle != a_handle) {
    char text[64];
    std::snprintf(text, sizeof(text), "FreeOutput on another handle (0x%llx) of ",
                  static_cast<unsigned long long>(a_handle));
    return text + Describe(*match);
  }
  return {};
}

size_t OutputTracker::Unreleased() const {
  size_t count = 0;
  for (const auto& answer : m_answers) count += answer.releases == 0 ? 1 : 0;
  return count;
}

std::vector<std::string> OutputTracker::Problems() const {
  std::vector<std::string> problems;
  for (const auto& answer : m_answers) {
    if (answer.releases == 0) problems.push_back("FreeOutput never called for " + Describe(answer));
  }
  return problems;
}

// Releasing a forgotten answer that had data is then reported as data nobody handed out.
void OutputTracker::Forget() { m_answers.clear(); }

std::string OutputTracker::Describe(const Answer& a_answer) const {
  char text[160];
  std::snprintf(text, sizeof(text), "the answer of component %d to request %d on handle 0x%llx (%llu bytes)",
                a_answer.component, a_answer.requestType, static_cast<unsigned long long>(a_answer.handle),
                static_cast<unsigned long long>(a_answer.size));
  return text;
}

}  // namespace xrsm::fakehost
