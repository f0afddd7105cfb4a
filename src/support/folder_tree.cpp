#include "support/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/trace.h"
#include "support/unique_fd.h"

XRSM_TRACE_UNIT("support/folder_tree");

namespace Vantle {
namespace {

using Trace::kError;
using Trace::kManager;
using Trace::kVerbose;

struct ListingCloser {
  void operator()(DIR* a_listing) const noexcept { ::closedir(a_listing); }
};
using Listing = std::unique_ptr<DIR, ListingCloser>;

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Each step removes an entry, gives one up, or moves one folder down or up;
// this bounds the walk even for a tree that keeps changing under it.
constexpr uint64_t kMaxSteps = 1ull << 32;

bool IsDotEntry(const char* a_name) noexcept { return std::strcmp(a_name, ".") == 0 || std::strcmp(a_name, "..") == 0; }

int32_t LastError() noexcept { return static_cast<int32_t>(errno); }

// A listing of a_folder that leaves a_folder itself open.
Listing ListingOf(int a_folder) {
  UniqueFd copy(::fcntl(a_folder, F_DUPFD_CLOEXEC, 0));
  if (!copy.IsValid()) return nullptr;
  Listing listing(::fdopendir(copy.Get()));
  if (listing) {
    static_cast<void>(copy.Release());  // the listing owns it now
    ::rewinddir(listing.get());
  }
  return listing;
}

// One folder on the way down from the top folder.
struct Level {
  std::string name;             // its name in the folder above; empty for the top
  UniqueFd folder;              // closed while the walk is deeper than the open bound
  Listing listing;              // with folder
  std::set<std::string> kept;   // entries that could not be removed, passed over when listed again
};

class Walk {
 public:
  explicit Walk(int a_top) : m_top(a_top) {}

  bool Run() {
    Level top;
    top.listing = ListingOf(m_top);
    if (!top.listing) {
      XRSM_TRACE(kManager, kError, 1, LastError());
      return false;
    }
    m_levels.push_back(std::move(top));
    for (uint64_t step = 0; step < kMaxSteps && !m_levels.empty(); ++step) {
      Level& level = m_levels.back();
      if (!level.listing && !Reopen()) {
        GiveUpDeepest();
        continue;
      }
      errno = 0;
      const dirent* entry = ::readdir(level.listing.get());
      if (entry == nullptr) {
        Ascend();
        continue;
      }
      if (IsDotEntry(entry->d_name) || level.kept.count(entry->d_name) != 0) continue;
      RemoveEntry(entry->d_name);
    }
    return true;
  }

 private:
  int FolderOf(const Level& a_level) const { return a_level.name.empty() ? m_top : a_level.folder.Get(); }

  // Removes a non-folder entry, or goes down into a folder.
  void RemoveEntry(const std::string& a_name) {
    Level& level = m_levels.back();
    const int at = FolderOf(level);
    struct stat status {};
    if (::fstatat(at, a_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) Keep(a_name);
      return;
    }
    if (!S_ISDIR(status.st_mode)) {
      // Files and links of any kind go as entries; a link's target is
      // never touched.
      if (::unlinkat(at, a_name.c_str(), 0) != 0 && errno != ENOENT) Keep(a_name);
      return;
    }
    // A read-only folder cannot have its entries removed, nor one without
    // read and search permission be listed: the owner gets them back,
    // through the folder's own descriptor where it can be opened at all.
    Level below;
    below.name = a_name;
    below.folder.Reset(::openat(at, a_name.c_str(), kOpenFolder));
    if (!below.folder.IsValid() && errno == EACCES &&
        ::fchmodat(at, a_name.c_str(), (status.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
      below.folder.Reset(::openat(at, a_name.c_str(), kOpenFolder));
    }
    if (below.folder.IsValid() && (status.st_mode & S_IRWXU) != S_IRWXU) {
      ::fchmod(below.folder.Get(), (status.st_mode & 07777) | S_IRWXU);
    }
    if (below.folder.IsValid()) below.listing = ListingOf(below.folder.Get());
    if (!below.listing) {
      Keep(a_name);
      return;
    }
    m_levels.push_back(std::move(below));
    CloseShallowest();
  }

  // The walk holds at most kMaxOpenFoldersInWalk folders open: beyond that,
  // the shallowest open one below the top is closed.
  void CloseShallowest() {
    size_t open = 0;
    for (size_t index = 1; index < m_levels.size(); ++index) open += m_levels[index].listing ? 1 : 0;
    for (size_t index = 1; index < m_levels.size() && open > kMaxOpenFoldersInWalk; ++index) {
      if (!m_levels[index].listing) continue;
      m_levels[index].listing.reset();
      m_levels[index].folder.Reset();
      --open;
    }
  }

  // Opens the deepest level again, walking from the deepest level still
  // open through the names below it, with the same checks as on the way
  // down; the last levels get their listings back, up to the open bound,
  // and the ones above them are passed through, one open at a time.
  bool Reopen() {
    size_t from = m_levels.size() - 1;
    while (from > 0 && !m_levels[from].listing) --from;
    int at = FolderOf(m_levels[from]);
    UniqueFd passing;
    for (size_t index = from + 1; index < m_levels.size(); ++index) {
      Level& level = m_levels[index];
      UniqueFd next(::openat(at, level.name.c_str(), kOpenFolder));
      if (!next.IsValid()) return false;
      if (m_levels.size() - index <= kMaxOpenFoldersInWalk) {
        level.folder = std::move(next);
        level.listing = ListingOf(level.folder.Get());
        if (!level.listing) return false;
        at = level.folder.Get();
      } else {
        passing = std::move(next);
        at = passing.Get();
      }
    }
    return true;
  }

  // The deepest level cannot be opened again: it stays, and the walk goes
  // on above it.
  void GiveUpDeepest() {
    const std::string name = m_levels.back().name;
    XRSM_TRACE(kManager, kError, 2, name, LastError());
    m_levels.pop_back();
    if (!m_levels.empty()) m_levels.back().kept.insert(name);
  }

  // The deepest level is listed to its end: it is removed from the level
  // above, which is opened again first if the walk had closed it.
  void Ascend() {
    if (m_levels.size() == 1) {
      m_levels.clear();
      return;
    }
    const std::string name = m_levels.back().name;
    m_levels.pop_back();
    if (!m_levels.back().listing && !Reopen()) {
      GiveUpDeepest();
      return;
    }
    if (::unlinkat(FolderOf(m_levels.back()), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) Keep(name);
  }

  void Keep(const std::string& a_name) {
    XRSM_TRACE(kManager, kError, 3, a_name, LastError());
    m_levels.back().kept.insert(a_name);
  }

  int m_top;
  std::vector<Level> m_levels;
};

}  // namespace

bool EmptyFolderAt(int a_folder) {
  XRSM_TRACE(kManager, kVerbose, 4);
  const bool listed = Walk(a_folder).Run();
  XRSM_TRACE(kManager, kVerbose, 5, static_cast<int32_t>(listed));
  return listed;
}

}  // namespace Vantle
