#include "archive/extraction_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/trace.h"

XRSM_TRACE_UNIT("archive/extraction_folder");

namespace Vantle::Archive {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// Errors that concern the one item: its name clashes with what is there, a
// part of its path is a link or no folder, or the name itself is unusable.
constexpr int kItemErrors[] = {EEXIST, ENOTDIR, EISDIR, ELOOP, ENAMETOOLONG, EINVAL, EILSEQ, ENOENT};

}  // namespace

std::optional<ExtractionFolder> ExtractionFolder::Open(const std::string& a_path) {
  UniqueFd root(::open(a_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.IsValid()) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kError, 1, a_path, static_cast<int32_t>(errno));
    return std::nullopt;
  }
  return ExtractionFolder(std::move(root));
}

ExtractionFolder::Outcome ExtractionFolder::OutcomeOf(int a_error) noexcept {
  return std::find(std::begin(kItemErrors), std::end(kItemErrors), a_error) != std::end(kItemErrors) ? Outcome::Refused
                                                                                                     : Outcome::Failed;
}

int ExtractionFolder::FolderOf(const std::vector<std::string>& a_parts, size_t a_count, bool a_create,
                               Outcome& a_outcome) {
  if (a_count == 0) return m_root.Get();
  // A folder the cache holds was made or opened by this walk, so it exists;
  // only the parts below it are created and opened.
  const FolderCache::Hit walked = m_folders.Deepest(a_parts, a_count);
  if (walked.depth == a_count) return walked.fd;
  UniqueFd current;
  int at = walked.depth != 0 ? walked.fd : m_root.Get();
  for (size_t index = walked.depth; index < a_count; ++index) {
    const char* name = a_parts[index].c_str();
    if (a_create && ::mkdirat(at, name, kFolderMode) != 0 && errno != EEXIST) {
      a_outcome = OutcomeOf(errno);
      return -1;
    }
    // O_NOFOLLOW with O_DIRECTORY: a symbolic link in the path fails here
    // (ELOOP or ENOTDIR) instead of leading elsewhere.
    UniqueFd next(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.IsValid()) {
      a_outcome = OutcomeOf(errno);
      return -1;
    }
    current = std::move(next);
    at = current.Get();
  }
  return m_folders.Keep(a_parts, a_count, std::move(current));
}

ExtractionFolder::Outcome ExtractionFolder::MakeFolder(const std::vector<std::string>& a_parts) {
  Outcome outcome = Outcome::Done;
  if (a_parts.empty()) return Outcome::Refused;
  if (FolderOf(a_parts, a_parts.size(), true, outcome) < 0) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 2, a_parts.back(), static_cast<int32_t>(errno));
    return outcome;
  }
  return Outcome::Done;
}

ExtractionFolder::Outcome ExtractionFolder::CreateFile(const std::vector<std::string>& a_parts, UniqueFd& a_file,
                                                       bool& a_replaced) {
  Outcome outcome = Outcome::Done;
  a_replaced = false;
  if (a_parts.empty()) return Outcome::Refused;
  const int folder = FolderOf(a_parts, a_parts.size() - 1, true, outcome);
  if (folder < 0) return outcome;
  const char* name = a_parts.back().c_str();
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  a_file.Reset(::openat(folder, name, kFlags, kFileMode));
  if (!a_file.IsValid() && errno == EEXIST) {
    // A later item of the same path replaces an earlier one, as long as
    // what is there is a plain file; a folder or a link stays.
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
        ::unlinkat(folder, name, 0) == 0) {
      a_replaced = true;
      a_file.Reset(::openat(folder, name, kFlags, kFileMode));
    } else {
      errno = EEXIST;
    }
  }
  if (!a_file.IsValid()) {
    const int error = errno;
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 3, a_parts.back(), static_cast<int32_t>(error));
    return OutcomeOf(error);
  }
  return Outcome::Done;
}

void ExtractionFolder::RemoveFile(const std::vector<std::string>& a_parts) {
  Outcome outcome = Outcome::Done;
  if (a_parts.empty()) return;
  const int folder = FolderOf(a_parts, a_parts.size() - 1, false, outcome);
  if (folder >= 0) ::unlinkat(folder, a_parts.back().c_str(), 0);
}

}  // namespace Vantle::Archive
