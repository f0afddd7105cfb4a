// Downloaded archives, any bytes: opened with format detection, listed and
// extracted whole into a fresh folder, then extracted again as the download
// scan does it, with the paths a listing for "*.exe" named as the patterns.
// After each input the scratch folder is walked without following
// anything: a link of any kind, a special file, or any entry outside the
// two extraction folders stops the run.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "archive/archive_file.h"
#include "fuzz_support.h"
#include "platform/codepage.h"

namespace {

using namespace Vantle;
namespace fs = std::filesystem;

// The extraction folder lies this deep below the scratch folder, so that a
// path climbing out of it with ".." still lands where the walk sees it.
constexpr int kDestinationDepth = 12;
// Largest file an input may make: a small archive can claim gigabytes.
constexpr rlim_t kMaxFileBytes = 64ull << 20;

struct Layout {
  std::string root;
  std::string archive;
  std::vector<std::string> above;  // the folders above the destination, relative to root
  std::string everything;          // relative to root: the extraction of "*"
  std::string picked;              // relative to root: the extraction of the listed executables
};

const Layout& Folders() {
  static const Layout layout = [] {
    Layout made;
    made.root = xrsm::fuzz::ScratchFolder("xrsm-fuzz-archive-");
    FUZZ_CHECK(::mkdir((made.root + "/in").c_str(), 0700) == 0, "the input folder cannot be made");
    made.archive = made.root + "/in/download.gz";
    std::string relative;
    for (int level = 0; level < kDestinationDepth; ++level) {
      relative += (level == 0 ? "d" : "/d") + std::to_string(level);
      made.above.push_back(relative);
    }
    made.everything = relative + "/all";
    made.picked = relative + "/picked";
    return made;
  }();
  return layout;
}

bool IsInside(const std::string& a_relative, const std::string& a_folder) {
  return a_relative == a_folder || a_relative.compare(0, a_folder.size() + 1, a_folder + "/") == 0;
}

// Every entry below the scratch folder is the input, a folder above the
// destination, or something inside the destination; nothing is a link.
void CheckNothingEscaped(const Layout& a_layout) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(a_layout.root, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    FUZZ_CHECK(!error, "the scratch folder cannot be walked");
    const std::string path = it->path().string();
    const std::string relative = path.substr(a_layout.root.size() + 1);
    struct stat status {};
    FUZZ_CHECK(::lstat(path.c_str(), &status) == 0, "an entry vanished during the walk");
    FUZZ_CHECK(!S_ISLNK(status.st_mode), "extraction made a symbolic link");
    FUZZ_CHECK(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode), "extraction made a special file");
    FUZZ_CHECK(!S_ISREG(status.st_mode) || status.st_nlink == 1, "extraction made a hard link");
    if (relative == "in" || relative == "in/download.gz" || IsInside(relative, a_layout.everything) ||
        IsInside(relative, a_layout.picked)) {
      continue;
    }
    bool above = false;
    for (const std::string& folder : a_layout.above) above = above || relative == folder;
    FUZZ_CHECK(above, "extraction wrote outside its folder");
  }
  FUZZ_CHECK(!error, "the scratch folder cannot be walked");
}

std::string Utf8(const std::u16string& a_text) {
  std::string text;
  Platform::Utf16ToUtf8(a_text, text);
  return text;
}

// Extracts the items matching a_patterns into a_folder (below the scratch
// folder) and checks that each item reported is there.
void ExtractInto(Archive::ArchiveFile& a_archive, const std::string& a_folder,
                 const std::vector<std::u16string>& a_patterns) {
  const std::string folder = Folders().root + "/" + a_folder;
  Archive::ArchiveExtractRequest request;
  Platform::Utf8ToUtf16(folder, request.destination);
  request.patterns = a_patterns;
  try {
    for (const std::u16string& name : a_archive.ExtractItems(request)) {
      const std::string path = Utf8(name);
      FUZZ_CHECK(!path.empty() && path.front() != '/', "an extracted name is relative");
      struct stat status {};
      FUZZ_CHECK(::lstat((folder + "/" + path).c_str(), &status) == 0, "an item reported extracted is in the folder");
    }
  } catch (const std::exception&) {
    // The documented failures of an extraction, reported to the pipeline.
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A file past the limit fails its write (EFBIG) instead of ending the
  // program with a signal.
  ::signal(SIGXFSZ, SIG_IGN);
  const struct rlimit limit = {kMaxFileBytes, kMaxFileBytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size) {
  const Layout& layout = Folders();
  {
    std::ofstream file(layout.archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(a_data), static_cast<std::streamsize>(a_size));
    FUZZ_CHECK(file.good(), "the archive file cannot be written");
  }
  std::u16string archivePath;
  Platform::Utf8ToUtf16(layout.archive, archivePath);

  if (std::unique_ptr<Archive::ArchiveFile> archive = Archive::ArchiveFile::Open(archivePath)) {
    std::vector<std::u16string> executables;
    try {
      for (const Archive::ArchiveItemInfo& item : archive->ListItemsByWildcard({{u"*.exe"}, true, 0})) {
        FUZZ_CHECK(item.path.empty() || item.path.back() != u'/', "a listed path has no trailing slash");
        executables.push_back(item.path);
      }
    } catch (const std::exception&) {
      // The documented failures of a listing: the caller skips the archive.
    }
    ExtractInto(*archive, layout.everything, {u"*"});
    if (!executables.empty()) ExtractInto(*archive, layout.picked, executables);
  }
  CheckNothingEscaped(layout);
  xrsm::fuzz::RemoveTree(layout.root + "/d0");
  return 0;
}
