// The name a bzip2 download is stored under. Its single item is named after
// the stored file without ".bz2", so the stored name must end like the
// downloaded one: "<guid>" + ".exe.bz2" holds "<guid>.exe". The tail comes
// from the URL, text from the network, and is taken only when it is a plain
// name part.
#pragma once

#include <string>
#include <string_view>

namespace Vantle {

enum class NameTailStatus {
  kFound,    // a_tail holds the name's tail
  kMissing,  // the URL holds no ".exe."
  kRefused,  // the tail would not be a plain name part
};

// The URL text from its first ".exe." on, up to (not including) the first
// "?" or "#" after it. Refused when that holds "/" or "\", or is empty, "."
// or "..". a_tail is set only for kFound.
NameTailStatus TakeBzip2NameTail(std::string_view a_url, std::string& a_tail);

}  // namespace Vantle
