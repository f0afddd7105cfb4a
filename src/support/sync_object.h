// The lock interface every module lock implements.
#pragma once

namespace Vantle {

class XrpxSyncObject {
 public:
  XrpxSyncObject() = default;
  XrpxSyncObject(const XrpxSyncObject&) = delete;
  XrpxSyncObject& operator=(const XrpxSyncObject&) = delete;
  virtual ~XrpxSyncObject() = default;

  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

}  // namespace Vantle
