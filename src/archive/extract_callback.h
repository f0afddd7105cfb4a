// Keeps the record of an extraction: the archive path of every item whose
// extraction ended well, in the order they were extracted.
#pragma once

#include <string>
#include <vector>

namespace Vantle::Archive {

class ExtractCallback {
 public:
  // An item's extraction begins.
  void PrepareOperation(const std::u16string& a_name);
  // The current item's extraction ended; a_ok when its data is intact.
  void SetOperationResult(bool a_ok);
  // Takes back the earlier successes of a_name's path (however spelled)
  // whose file is gone: a later item of that path replaced it and then failed.
  void Forget(const std::u16string& a_name);

  const std::vector<std::u16string>& Extracted() const noexcept { return m_extracted; }

 private:
  std::vector<std::u16string> m_extracted;
  std::u16string m_currentName;
};

}  // namespace Vantle::Archive
