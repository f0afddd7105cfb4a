#include "scan/observer.h"

#include <algorithm>

namespace Vantle {

Subject::Subject() : m_state(std::make_unique<State>()) {}

Subject::~Subject() = default;

void Subject::Attach(const std::shared_ptr<Observer>& a_observer) {
  std::lock_guard<std::mutex> lock(m_state->m_mutex);
  if (!a_observer) return;
  auto& observers = m_state->m_observers;
  const auto reusable = std::find_if(observers.begin(), observers.end(), [&](const std::weak_ptr<Observer>& entry) {
    if (entry.expired()) return true;
    // Same observer: compare ownership, not just the pointer value.
    return !entry.owner_before(a_observer) && !a_observer.owner_before(entry);
  });
  if (reusable != observers.end()) {
    *reusable = a_observer;
  } else {
    observers.emplace_back(a_observer);
  }
}

void Subject::Notify() {
  // The list is copied under the lock so that an observer may attach others
  // from its Update without invalidating the walk.
  std::vector<std::weak_ptr<Observer>> observers;
  {
    std::lock_guard<std::mutex> lock(m_state->m_mutex);
    observers = m_state->m_observers;
  }
  for (const auto& entry : observers) {
    if (const std::shared_ptr<Observer> observer = entry.lock()) observer->Update(*this);
  }
}

}  // namespace Vantle
