// The name of the one item inside a compressed stream that holds no
// archive (a .gz, .bz2, .xz, .lzma, .Z or .lzma86 file): the archive's own
// file name without its compression extension, or for gzip the name its
// header stores. The download pipeline relies on this: a bzip2 download kept
// as "<guid>.exe.bz2" holds the single item "<guid>.exe".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "archive/archive_source.h"

namespace Vantle::Archive {

// One compression layer, as the layer names them for naming purposes.
enum class StreamCompression : uint8_t { Gzip, Bzip2, Xz, Lzma, Compress, Lzma86 };

// Removes the extension a_layer's files carry from a_name (compared without
// regard to case), or replaces it where it stands for "compressed tar"
// (".tgz" -> ".tar"). A name without such an extension is returned as is.
std::string StripCompressionExtension(std::string_view a_name, StreamCompression a_layer);

// The file name a gzip header stores (FNAME), reduced to its last path part
// and made UTF-8 (Latin-1 when it is not UTF-8 already). None when the bytes
// are no gzip header, store no name, or the name is empty.
std::optional<std::string> StoredGzipName(const unsigned char* a_header, size_t a_size);

// A name as a gzip header stores it, reduced as StoredGzipName does. None
// when nothing usable is left.
std::optional<std::string> NormaliseStoredName(std::string_view a_name);

// Reads the start of a_source and returns StoredGzipName of it.
std::optional<std::string> StoredGzipName(const ArchiveSource& a_source);

}  // namespace Vantle::Archive
