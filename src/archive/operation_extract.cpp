#include "archive/operation_extract.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

#include "archive/archive_limits.h"
#include "archive/archive_path.h"
#include "archive/extract_callback.h"
#include "archive/extraction_folder.h"
#include "archive/file_predicator.h"
#include "archive/prepare_folder.h"
#include "platform/codepage.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/operation_extract");

namespace Vantle::Archive {
namespace {

using Outcome = ExtractionFolder::Outcome;

[[noreturn]] void ExtractFailed() { throw std::runtime_error("OperationExtract, archive->Extract() failed"); }

Outcome WriteAll(int a_file, const void* a_data, size_t a_size, uint64_t a_offset) {
  auto* bytes = static_cast<const unsigned char*>(a_data);
  // Each round writes at least one byte or fails, so this ends.
  while (a_size > 0) {
    const ssize_t written = ::pwrite(a_file, bytes, a_size, static_cast<off_t>(a_offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kError, 1, static_cast<int32_t>(errno));
      return ExtractionFolder::OutcomeOf(errno);
    }
    if (written == 0) return Outcome::Failed;
    bytes += written;
    a_size -= static_cast<size_t>(written);
    a_offset += static_cast<uint64_t>(written);
  }
  return Outcome::Done;
}

// Copies the current entry's data into a_file, never past a_limit bytes.
// Refused when the data is bad, would run past the limit, or ends short of
// the declared size.
Outcome CopyData(EntryStream& a_stream, int a_file, uint64_t a_limit, const ArchiveEntryInfo& a_entry) {
  uint64_t end = 0;
  for (uint64_t blocks = 0; blocks < kMaxBlocksPerItem; ++blocks) {
    DataBlock block;
    const DataStatus status = a_stream.ReadBlock(block);
    if (status == DataStatus::Error) return Outcome::Refused;
    if (status == DataStatus::End) {
      if (!a_entry.declaredSize || end >= *a_entry.declaredSize) return Outcome::Done;
      // Only a sparse entry may end in a hole, which the declared size
      // closes; any other data that stops early was cut off, even where the
      // reader does not say so.
      if (!a_entry.sparse) {
        XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 7, end, *a_entry.declaredSize);
        return Outcome::Refused;
      }
      if (*a_entry.declaredSize > static_cast<uint64_t>(INT64_MAX) ||
          ::ftruncate(a_file, static_cast<off_t>(*a_entry.declaredSize)) != 0) {
        XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 8, *a_entry.declaredSize,
                   static_cast<int32_t>(errno));
        return Outcome::Failed;
      }
      return Outcome::Done;
    }
    if (block.offset > a_limit || block.size > a_limit - block.offset) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 2, a_limit);
      return Outcome::Refused;
    }
    if (const Outcome written = WriteAll(a_file, block.data, block.size, block.offset); written != Outcome::Done) {
      return written;
    }
    end = std::max(end, block.offset + block.size);
  }
  return Outcome::Refused;
}

// One extraction: the folder (made when the first item is selected) and the
// item written last, which stays provisional until the next header reads.
class Extraction {
 public:
  Extraction(EntryStream& a_stream, std::u16string a_destination, uint64_t a_maxItemSize)
      : m_stream(a_stream), m_destination(std::move(a_destination)), m_maxItemSize(a_maxItemSize) {
    Vantle::Platform::Utf16ToUtf8(m_destination, m_destinationPath);
  }

  // Caps the bytes all files of this extraction may hold together.
  void LimitTotal(std::optional<uint64_t> a_maxTotalSize) noexcept { m_budget = a_maxTotalSize; }

  void Run(const FileToBeExtractPredicator& a_predicator) {
    for (uint64_t entries = 0; entries < kMaxEntriesPerPass; ++entries) {
      ArchiveEntryInfo entry;
      const uint64_t skippedBefore = m_stream.SkippedHeaders();
      const EntryStatus status = m_stream.Next(entry);
      // The bytes after an item must be the next header or the end: if they
      // are not (a damaged header was passed over, or the archive cannot be
      // read on), the item's data may have run on past its declared size.
      SettlePending(status != EntryStatus::Error && m_stream.SkippedHeaders() == skippedBefore);
      if (status != EntryStatus::Entry) break;
      entry.index = entries;
      if (!a_predicator.PredicateItem(entry)) continue;
      ExtractEntry(entry);
    }
    SettlePending(false);  // only reached with a pending item at the entry bound
    if (m_stream.SourceFailed()) ExtractFailed();
  }

  const std::vector<std::u16string>& Extracted() const noexcept { return m_callback.Extracted(); }

 private:
  struct Pending {
    std::u16string name;
    std::vector<std::string> parts;
    bool isFile = false;
    bool replaced = false;  // the file took the place of an earlier item's
  };

  ExtractionFolder& Folder() {
    if (!m_folder) {
      PrepareFolder(m_destination);
      m_folder = ExtractionFolder::Open(m_destinationPath);
      if (!m_folder) ExtractFailed();
    }
    return *m_folder;
  }

  // Whether the item's full path stays shorter than a path may be. The
  // descriptors make longer ones writable, but nothing could open the file by
  // its name afterwards, nor remove its folders.
  bool FitsAPath(const std::vector<std::string>& a_parts) const noexcept {
    size_t length = m_destinationPath.size();
    while (length > 1 && m_destinationPath[length - 1] == '/') --length;
    for (const std::string& part : a_parts) {
      length += 1 + part.size();
      if (length >= static_cast<size_t>(PATH_MAX)) return false;
    }
    return true;
  }

  // The most bytes a_entry's data may run to.
  uint64_t LimitOf(const ArchiveEntryInfo& a_entry) const noexcept {
    const uint64_t limit = a_entry.declaredSize.value_or(kUndeclaredSizeLimit);
    return m_maxItemSize != 0 ? std::min(limit, m_maxItemSize) : limit;
  }

  void ExtractEntry(const ArchiveEntryInfo& a_entry) {
    m_callback.PrepareOperation(a_entry.path);
    ExtractionFolder& folder = Folder();
    std::optional<std::vector<std::string>> parts = SafeRelativeParts(a_entry.path);
    const bool writable = parts && FitsAPath(*parts) && !a_entry.encrypted && !a_entry.refused &&
                          (a_entry.kind == EntryKind::File || a_entry.kind == EntryKind::Folder);
    if (!writable) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kInformation, 3, a_entry.path,
                 static_cast<int32_t>(a_entry.kind), static_cast<int32_t>(a_entry.encrypted));
      m_callback.SetOperationResult(false);
      return;
    }
    if (a_entry.kind == EntryKind::File && m_maxItemSize != 0 && a_entry.declaredSize &&
        *a_entry.declaredSize > m_maxItemSize) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kInformation, 9, a_entry.path, *a_entry.declaredSize);
      m_callback.SetOperationResult(false);
      return;
    }
    if (a_entry.kind == EntryKind::File && !FitsTheBudget(a_entry)) {
      m_callback.SetOperationResult(false);
      return;
    }
    Outcome outcome = Outcome::Done;
    bool replaced = false;
    if (a_entry.kind == EntryKind::Folder) {
      outcome = folder.MakeFolder(*parts);
    } else {
      UniqueFd file;
      outcome = folder.CreateFile(*parts, file, replaced);
      if (outcome == Outcome::Done) {
        outcome = CopyData(m_stream, file.Get(), WithinBudget(LimitOf(a_entry)), a_entry);
        if (outcome == Outcome::Done) Spend(file.Get(), a_entry.declaredSize);
        file.Reset();
        if (outcome != Outcome::Done) {
          folder.RemoveFile(*parts);
          // The earlier item this one replaced is gone from disk as well.
          if (replaced) m_callback.Forget(a_entry.path);
        }
      }
    }
    // A failure to write this item, even one beyond it (no space, a file
    // too large), costs this item only: the next may be smaller, or land
    // where there is room.
    if (outcome != Outcome::Done) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 10, a_entry.path, static_cast<int32_t>(outcome));
      m_callback.SetOperationResult(false);
      return;
    }
    m_pending = Pending{a_entry.path, std::move(*parts), a_entry.kind == EntryKind::File, replaced};
  }

  // Whether the entry's declared size leaves the total within the budget.
  bool FitsTheBudget(const ArchiveEntryInfo& a_entry) const noexcept {
    if (!m_budget || !a_entry.declaredSize || *a_entry.declaredSize <= *m_budget) return true;
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 20, a_entry.path, *a_entry.declaredSize, *m_budget);
    return false;
  }

  uint64_t WithinBudget(uint64_t a_limit) const noexcept { return m_budget ? std::min(a_limit, *m_budget) : a_limit; }

  // Takes the bytes the written file holds out of the budget: its declared
  // size, which a file written intact holds exactly (holes included), or
  // else its size on disk.
  void Spend(int a_file, std::optional<uint64_t> a_declaredSize) noexcept {
    if (!m_budget) return;
    uint64_t size = 0;
    if (a_declaredSize) {
      size = *a_declaredSize;
    } else if (struct stat written {}; ::fstat(a_file, &written) == 0 && written.st_size > 0) {
      size = static_cast<uint64_t>(written.st_size);
    }
    m_budget = *m_budget - std::min(size, *m_budget);
  }

  void SettlePending(bool a_confirmed) {
    if (!m_pending) return;
    if (a_confirmed) {
      m_callback.SetOperationResult(true);
    } else {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 4, m_pending->name);
      if (m_pending->isFile && m_folder) m_folder->RemoveFile(m_pending->parts);
      if (m_pending->isFile && m_pending->replaced) m_callback.Forget(m_pending->name);
      m_callback.SetOperationResult(false);
    }
    m_pending.reset();
  }

  EntryStream& m_stream;
  std::u16string m_destination;
  uint64_t m_maxItemSize;
  std::string m_destinationPath;  // UTF-8
  std::optional<ExtractionFolder> m_folder;
  ExtractCallback m_callback;
  std::optional<Pending> m_pending;
  std::optional<uint64_t> m_budget;  // bytes the files still written may hold; none: no cap
};

// Where items land when the request names no folder.
constexpr char16_t kCurrentFolder[] = u"./";

}  // namespace

std::vector<std::u16string> OperationExtract::operator()(ArchiveLink& a_link,
                                                         const ArchiveExtractRequest& a_request) const {
  if (!a_link.IsOpen()) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kError, 5);
    throw std::runtime_error("ArchiveFileItemList::operator(), archiveLink is not open yet");
  }
  std::unique_ptr<FileToBeExtractPredicator> chosen;
  const FileToBeExtractPredicator* predicator = &ExtractAllFilePredicator::Instance();
  if (!a_request.items.empty()) {
    chosen = std::make_unique<ListedItemPredicator>(a_request.items);
    predicator = chosen.get();
  } else {
    WildcardCensor censor = WildcardCensor::FromPatterns(a_request.patterns, a_request.recursive);
    if (a_request.exactPaths) {
      chosen = std::make_unique<ExactPathPredicator>(a_request.patterns);
      predicator = chosen.get();
    } else if (!censor.AllowsEverything()) {
      chosen = std::make_unique<WildcardCensorPredicator>(std::move(censor));
      predicator = chosen.get();
    }
  }
  std::unique_ptr<EntryStream> pass = a_link.NewPass();
  if (!pass) ExtractFailed();
  Extraction extraction(*pass, a_request.destination.empty() ? std::u16string(kCurrentFolder) : a_request.destination,
                        a_request.maxItemSize);
  extraction.LimitTotal(a_request.maxTotalSize);
  extraction.Run(*predicator);
  XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kVerbose, 6, static_cast<uint64_t>(extraction.Extracted().size()));
  return extraction.Extracted();
}

}  // namespace Vantle::Archive
