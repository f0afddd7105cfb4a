// Forwards every digest a calculator announces to the object that reports
// downloads, without the calculators knowing who that is.
#pragma once

#include "scan/file_sha1_calculator.h"
#include "scan/observer.h"

namespace Vantle {

// What receives the announced digests (the scan manager implements it).
// Calls arrive from several task threads at once.
class FileSHA1Sink {
 public:
  virtual ~FileSHA1Sink() = default;
  virtual void OnFileSHA1Calculated(FileSHA1Calculator& a_calculator) = 0;
};

class FileSHA1Observer : public ObserverWithSubjectType<FileSHA1Calculator> {
 public:
  // Throws std::logic_error "a_scanManager should not be nullptr".
  explicit FileSHA1Observer(FileSHA1Sink* a_scanManager);
  ~FileSHA1Observer() override = default;

  void UpdateFromSubject(FileSHA1Calculator& a_calculator) override;

 private:
  FileSHA1Sink* m_scanManager;
};

}  // namespace Vantle
