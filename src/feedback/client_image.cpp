/*
 * Gathers the path, size and SHA-1 of a client process's image file. The path comes first, since
 * the size is read through it and the host's hashing needs both. The digest is asked of the
 * platform when one is available, otherwise of the host. A step that gets no answer yields an
 * empty or zero value, so the caller can still fill a record.
 */
#include "feedback/client_image.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "support/file_size.h"
#include "support/trace.h"
#include "xrsm/constants.h"
#include "xrsm/platform.h"

XRSM_TRACE_UNIT("feedback/client_image")

namespace Vantle {
namespace {

// The largest answer buffer the module offers the platform on a retry.
constexpr uint32_t kLargestDigestAnswer = 64 * 1024;

// Closes a platform handle on every way out.
class PlatformHandle {
 public:
  PlatformHandle(const Host& a_host, uint32_t a_id, uint32_t a_subId) noexcept
      : m_host(a_host), m_handle(a_host.OpenPlatformHandle(a_id, a_subId)) {}
  ~PlatformHandle() { m_host.ClosePlatformHandle(m_handle); }
  // A copy would close the same handle a second time.
  PlatformHandle(const PlatformHandle&) = delete;
  PlatformHandle& operator=(const PlatformHandle&) = delete;

  explicit operator bool() const noexcept { return m_handle != 0; }
  XrsmHandle get() const noexcept { return m_handle; }

 private:
  Host m_host;
  XrsmHandle m_handle;
};

bool DigestFromPlatform(const Host& a_host, uint32_t a_processId, ImageDigest& a_digest) {
  PlatformHandle handle(a_host, XRSM_PLATFORM_IMAGE_DIGEST_ID, XRSM_PLATFORM_IMAGE_DIGEST_SUB_ID);
  if (!handle) {
    XRSM_TRACE(Trace::kFeedback, Trace::kWarning, 1, a_processId);
    return false;
  }
  const XrsmImageDigestQuery query{a_processId, XRSM_IMAGE_DIGEST_SELECTOR};
  std::vector<uint8_t> answer(sizeof(XrsmImageDigestAnswer));
  uint32_t returned = 0;
  int32_t result = a_host.PlatformControl(handle.get(), XRSM_PLATFORM_IMAGE_DIGEST_COMMAND, &query, sizeof(query),
                                          answer.data(), static_cast<uint32_t>(answer.size()), &returned);
  if (result == XRSM_PLATFORM_RESULT_OUTPUT_TOO_SMALL) {
    // The size comes from the platform: it must hold the digest and stay
    // within what the module is willing to allocate.
    if (returned < sizeof(XrsmImageDigestAnswer) || returned > kLargestDigestAnswer) {
      XRSM_TRACE(Trace::kFeedback, Trace::kWarning, 2, returned);
      return false;
    }
    // returned now lies between the fixed answer's size and 65536 bytes, which bounds the
    // allocation. There is one retry: another too-small result fails the check below.
    answer.assign(returned, 0);
    returned = 0;
    result = a_host.PlatformControl(handle.get(), XRSM_PLATFORM_IMAGE_DIGEST_COMMAND, &query, sizeof(query),
                                    answer.data(), static_cast<uint32_t>(answer.size()), &returned);
  }
  if (result != 0) {
    XRSM_TRACE(Trace::kFeedback, Trace::kWarning, 3, result);
    return false;
  }
  std::memcpy(a_digest.data(), answer.data() + offsetof(XrsmImageDigestAnswer, sha1), a_digest.size());
  return true;
}

}  // namespace

std::u16string QueryClientImagePath(const Host& a_host, uint32_t a_processId) {
  if (!a_host.OffersProcessPath()) return {};
  std::u16string buffer(XRSM_PROCESS_PATH_FIRST_SIZE, u'\0');
  uint32_t size = XRSM_PROCESS_PATH_FIRST_SIZE;
  bool answered = a_host.GetProcessPath(a_processId, buffer.data(), &size);
  // Asks again only when the reported size exceeds the first buffer and stays within the limit:
  // 400 units are tried, 40000 are not.
  if (!answered && size > XRSM_PROCESS_PATH_FIRST_SIZE && size <= kLongestProcessPath) {
    buffer.assign(size, u'\0');
    answered = a_host.GetProcessPath(a_processId, buffer.data(), &size);
  }
  if (!answered) {
    XRSM_TRACE(Trace::kFeedback, Trace::kWarning, 4, a_processId, size);
    return {};
  }
  // The text ends at its NUL, within the buffer whatever the host says.
  buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
  return buffer;
}

uint64_t ClientImageSize(const std::u16string& a_path) {
  if (a_path.empty()) return 0;
  const int64_t size = QueryFileSizeW(a_path.c_str());
  // A negative size means failure; cast as it is, it would become a huge unsigned length.
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

ImageDigest ClientImageDigest(const Host& a_host, uint32_t a_processId, const std::u16string& a_path,
                              uint64_t a_size) {
  ImageDigest digest{};
  if (a_host.IsPlatformAvailable()) {
    // With a platform present its answer is final: a failed query gives zero bytes, and the host
    // is not asked to hash the file.
    if (!DigestFromPlatform(a_host, a_processId, digest)) digest.fill(0);
    return digest;
  }
  uint64_t allowance = 0;
  // Host::ComputeFileSha1 answers "not done" when the host does not offer it.
  if (!a_host.CanHashFile(a_size, &allowance) || a_path.empty()) return digest;
  if (a_host.ComputeFileSha1(a_path.c_str(), digest.data()) != 0) {
    XRSM_TRACE(Trace::kFeedback, Trace::kWarning, 5);
    // The failed call may have written part of the digest, and a partial one must not pass for a
    // real one.
    digest.fill(0);
  }
  return digest;
}

}  // namespace Vantle
