// A forward pass over the entries of an opened archive, the same for every
// kind of archive the layer opens (libarchive formats, raw compressed
// streams, lzma86).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Vantle::Archive {

enum class EntryKind : uint8_t { File, Folder, SymbolicLink, HardLink, Other };

// One entry as the pass met it.
struct ArchiveEntryInfo {
  std::u16string path;  // listing form (see archive_path.h)
  EntryKind kind = EntryKind::File;
  std::optional<uint64_t> declaredSize;  // what the header declares; none when it does not
  uint64_t packedSize = 0;
  bool encrypted = false;
  bool sparse = false;  // the data has holes; it may end in one before the declared size
  // Its decoder could take more memory than a decoder may (or how much
  // cannot be told): listed with its declared size, its data never decoded.
  bool refused = false;
  uint64_t index = 0;   // position among the pass's entries, from 0; set by the loop that reads the pass
};

enum class EntryStatus : uint8_t {
  Entry,  // a new entry was read into the info
  End,    // the archive ended cleanly
  Error,  // the archive cannot be read further: what follows is out of reach
};

enum class DataStatus : uint8_t {
  Block,  // one block of data
  End,    // the entry's data is complete and intact
  Error,  // the data is corrupt, truncated, encrypted or unsupported
};

struct DataBlock {
  const void* data = nullptr;
  size_t size = 0;
  uint64_t offset = 0;  // position of the block in the entry (sparse entries skip ahead)
};

class EntryStream {
 public:
  virtual ~EntryStream() = default;
  // Moves to the next entry, skipping what is left of the current one.
  virtual EntryStatus Next(ArchiveEntryInfo& a_entry) = 0;
  // Reads the next block of the current entry's data.
  virtual DataStatus ReadBlock(DataBlock& a_block) = 0;
  // Whether reading the archive file itself failed (an I/O error rather than
  // a fault of the archive's contents).
  virtual bool SourceFailed() const = 0;
  // Headers passed over so far because they could not be read, with the
  // entries after them still read.
  virtual uint64_t SkippedHeaders() const { return 0; }
};

}  // namespace Vantle::Archive
