/*
 * Keeps the approved URLs in three places that must agree: a file for each selector, the lists in
 * memory and an index by host. Construction reads the files and builds the index; Store writes the
 * file first and changes memory only once the rename has succeeded. Query copies a list out and
 * Approves asks the index, both under the shared lock. URLs pass through EncodeListLine and
 * DecodeListLine on their way to and from disk.
 */
#include "host/approved_lists.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/bounded_lines.h"
#include "host/policy_error.h"
#include "host/url_parts.h"

namespace xrsm::services {

namespace {

// The constructor makes a list for each of these and IsSelector accepts nothing else, so a
// selector that passes IsSelector has an entry in m_lists.
constexpr uint32_t kSelectors[] = {XRSM_APPROVED_LIST_0, XRSM_APPROVED_LIST_2, XRSM_APPROVED_LIST_3};

int HexValue(char a_char) {
  if (a_char >= '0' && a_char <= '9') return a_char - '0';
  if (a_char >= 'a' && a_char <= 'f') return a_char - 'a' + 10;
  if (a_char >= 'A' && a_char <= 'F') return a_char - 'A' + 10;
  return -1;
}

// Writes all of a text to a descriptor.
bool WriteAll(int a_fd, std::string_view a_text) {
  // write may take only part of the text or be interrupted by a signal, so the loop drops what was
  // taken and goes on with the rest.
  while (!a_text.empty()) {
    const ssize_t count = ::write(a_fd, a_text.data(), a_text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    a_text.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

}  // namespace

std::string EncodeListLine(std::string_view a_url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string line;
  for (const char c : a_url) {
    // Where char is signed, bytes from 0x80 up would be negative, count as below 0x20 and index
    // kHex out of range; the cast prevents both.
    const auto byte = static_cast<unsigned char>(c);
    // Escaping the line feed (as %0A) keeps one URL to a line, and escaping '%' itself (as %25)
    // lets the decoder take each '%' as the start of an escape.
    if (byte < 0x20 || byte == 0x7f || c == '%') {
      line.push_back('%');
      line.push_back(kHex[byte >> 4]);
      line.push_back(kHex[byte & 0xF]);
    } else {
      line.push_back(c);
    }
  }
  return line;
}

// On false, a_url holds whatever was decoded before the bad escape. Hex digits of either case are
// accepted, though the encoder writes upper case.
bool DecodeListLine(std::string_view a_line, std::string& a_url) {
  a_url.clear();
  for (size_t i = 0; i < a_line.size(); ++i) {
    if (a_line[i] != '%') {
      a_url.push_back(a_line[i]);
      continue;
    }
    // Both digits must be there: "%4" fails with 2 >= 2, while "%41" passes with 2 >= 3 false and
    // gives 4 * 16 + 1 = 65, 'A'.
    if (i + 2 >= a_line.size()) return false;
    const int high = HexValue(a_line[i + 1]);
    const int low = HexValue(a_line[i + 2]);
    if (high < 0 || low < 0) return false;
    a_url.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

bool ApprovedLists::IsSelector(uint32_t a_selector) noexcept {
  for (const uint32_t selector : kSelectors) {
    if (selector == a_selector) return true;
  }
  return false;
}

std::filesystem::path ApprovedLists::FileOf(uint32_t a_selector) const {
  return m_folder / ("approved-" + std::to_string(a_selector) + ".list");
}

ApprovedLists::ApprovedLists(std::filesystem::path a_folder) : m_folder(std::move(a_folder)) {
  std::error_code error;
  std::filesystem::create_directories(m_folder, error);
  if (error) throw PolicyError(m_folder.string(), 0, "cannot be created: " + error.message());
  for (const uint32_t selector : kSelectors) {
    // Creates the empty list even when there is no file for it yet; Query's at() would throw
    // otherwise.
    List& list = m_lists[selector];
    const std::filesystem::path path = FileOf(selector);
    if (!std::filesystem::exists(path, error)) continue;
    BoundedLineReader reader(path, path.string(), kListLimits);
    std::string_view line;
    std::string url;
    while (reader.Next(line)) {
      if (line.empty()) continue;
      if (!DecodeListLine(line, url)) reader.Fail("malformed %-escape in an approved URL");
      // The size includes the terminating NUL, so a URL of exactly that many bytes is refused;
      // Query relies on this for its copy.
      if (url.size() >= XRSM_APPROVED_URL_SIZE) reader.Fail("the approved URL is longer than 2083 bytes");
      if (list.size() == XRSM_APPROVED_LIST_ENTRIES) reader.Fail("the list holds more than 500 URLs");
      list.push_back(url);
    }
  }
  Index();
}

// Rebuilds the index from all lists and takes no lock: the caller holds m_mutex exclusively, or is
// the constructor. The selector is not kept, so an approval counts whichever list it stands in.
// URLs without a host stay in their list but are not indexed.
void ApprovedLists::Index() {
  m_byHost.clear();
  for (const auto& [selector, list] : m_lists) {
    for (const std::string& url : list) {
      const std::string host = NormaliseHost(SplitUrl(url).host);
      if (!host.empty()) m_byHost.emplace(host, AsciiLower(url));
    }
  }
}

int32_t ApprovedLists::Query(XrsmApprovedList& a_block) const {
  if (!IsSelector(a_block.selector)) return XRSM_E_INVALID;
  std::shared_lock lock(m_mutex);
  const List& list = m_lists.at(a_block.selector);
  a_block.count = static_cast<uint32_t>(list.size());
  // The zeros also terminate the entries, since the copy below brings no NUL along.
  std::memset(a_block.urls, 0, sizeof(a_block.urls));
  for (size_t i = 0; i < list.size(); ++i) std::memcpy(a_block.urls[i], list[i].data(), list[i].size());
  return XRSM_OK;
}

int32_t ApprovedLists::Store(const XrsmApprovedList& a_block, std::string* a_problem) {
  // The count is checked before it bounds the loop over a_block.urls.
  if (!IsSelector(a_block.selector) || a_block.count > XRSM_APPROVED_LIST_ENTRIES) return XRSM_E_INVALID;
  List list;
  std::string text;
  for (uint32_t i = 0; i < a_block.count; ++i) {
    const size_t length = strnlen(a_block.urls[i], XRSM_APPROVED_URL_SIZE);
    // strnlen returns the full size only when the entry has no NUL.
    if (length == XRSM_APPROVED_URL_SIZE) return XRSM_E_INVALID;
    list.emplace_back(a_block.urls[i], length);
    text += EncodeListLine(list.back());
    text.push_back('\n');
  }

  // Held to the end, so that two stores of one list cannot leave the file from one and the memory
  // from the other.
  std::lock_guard store(m_storeMutex);
  static std::atomic<uint64_t> counter{0};
  const std::filesystem::path target = FileOf(a_block.selector);
  // Process id and counter keep names apart between processes and stores. The file lies beside its
  // target because rename replaces a file atomically only within one file system.
  const std::filesystem::path temporary =
      target.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (a_problem != nullptr) *a_problem = temporary.string() + " cannot be created: " + std::strerror(errno);
    return XRSM_E_FILE;
  }
  // The data is flushed before the rename, so that the final name does not come to stand for
  // contents that are not on disk yet.
  const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  // Saved at once, because close may overwrite errno.
  const int writeError = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = !written ? writeError : errno;
    ::unlink(temporary.c_str());
    if (a_problem != nullptr) *a_problem = target.string() + " cannot be written: " + std::strerror(error);
    return XRSM_E_FILE;
  }
  // The rename is durable once the folder's entry is.
  const int folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  // Taken only now, so queries and approvals go on during the disk work and wait just for the swap
  // and the new index.
  std::unique_lock lock(m_mutex);
  m_lists[a_block.selector] = std::move(list);
  Index();
  return XRSM_OK;
}

// Looks up the host first, then compares prefixes among that host's URLs. The prefix alone would
// not do: an approved URL ending in the host a.test is also the start of one at a.test.org, but
// that host has entries of its own.
bool ApprovedLists::Approves(std::string_view a_url) const {
  const std::string host = NormaliseHost(SplitUrl(a_url).host);
  if (host.empty()) return false;
  std::shared_lock lock(m_mutex);
  const auto [first, last] = m_byHost.equal_range(host);
  for (auto it = first; it != last; ++it) {
    if (StartsWithIgnoringCase(a_url, it->second)) return true;
  }
  return false;
}

}  // namespace xrsm::services
