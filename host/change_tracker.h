// What IsConfigChanged answers after a reload: for each component, whether
// its settings blocks or its policy files changed, and for the module as a
// whole, whether its own blocks changed so the next context must ask for a
// full re-read (the reload word of the context record).
//
// The module asks about each component once per context it creates, and
// about the URL filter twice (its switch, then its own settings block), so
// a change of component 4 answers two questions and any other change one.
// A reload that changes a component again before it was asked adds nothing.
// Any thread may mark and ask.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace xrsm::services {

class Policy;

class ChangeTracker {
 public:
  // Notes what differs between two policies.
  void Compare(const Policy& a_before, const Policy& a_after);
  // True once for each pending change of the component.
  bool Take(int32_t a_component);
  // True once after a change of the module blocks a full re-read applies.
  bool TakeFullReread();
  // The blocks that changed and apply only after a restart (start-up-only
  // blocks), by name; cleared by the call.
  std::vector<std::string> TakeRestartNotes();

 private:
  void Mark(int32_t a_component, int a_questions);

  std::mutex m_mutex;
  std::vector<std::pair<int32_t, int>> m_pending;  // component -> questions left
  bool m_fullReread = false;
  std::vector<std::string> m_restartNotes;
};

}  // namespace xrsm::services
