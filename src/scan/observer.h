// A minimal subject/observer pair. A subject keeps only weak references, so
// an observer that has gone away is skipped rather than kept alive by the
// work that would notify it.
//
// Attach locks the subject; Notify walks the list without the lock. Attach
// every observer before the subject is handed to the thread that notifies.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace Vantle {

class Subject;

class Observer {
 public:
  virtual ~Observer() = default;
  virtual void Update(Subject& a_subject) = 0;
};

class Subject {
 public:
  Subject();
  virtual ~Subject() = 0;

  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  // Lists a_observer once: an entry that already refers to it, or one whose
  // observer has expired, is reused before a new entry is appended. A null
  // observer is ignored.
  void Attach(const std::shared_ptr<Observer>& a_observer);

  // Calls Update on every observer that still exists, in attach order.
  void Notify();

 private:
  struct State {
    std::vector<std::weak_ptr<Observer>> m_observers;
    std::mutex m_mutex;
  };
  std::unique_ptr<State> m_state;
};

// An observer of one subject type: Update hands the subject on as that type.
template <typename SubjectType>
class ObserverWithSubjectType : public Observer {
 public:
  void Update(Subject& a_subject) override { UpdateFromSubject(static_cast<SubjectType&>(a_subject)); }
  virtual void UpdateFromSubject(SubjectType& a_subject) = 0;
};

}  // namespace Vantle
