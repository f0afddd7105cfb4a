/*
 * Reads a text list of digests into a hash map from the 20 raw bytes to a label, and looks
 * downloads up in it. Load fills the list while it alone holds it and hands it out as const, so
 * Find needs no lock.
 */
#include "host/sha1_list.h"

#include <cstring>

#include "host/bounded_lines.h"
#include "host/policy_text.h"

namespace xrsm::services {

namespace {

int HexDigit(char a_char) {
  if (a_char >= '0' && a_char <= '9') return a_char - '0';
  if (a_char >= 'a' && a_char <= 'f') return a_char - 'a' + 10;
  if (a_char >= 'A' && a_char <= 'F') return a_char - 'A' + 10;
  return -1;
}

}  // namespace

std::shared_ptr<const Sha1List> Sha1List::Load(const std::filesystem::path& a_path, const std::string& a_shownName) {
  auto list = std::make_shared<Sha1List>();
  BoundedLineReader reader(a_path, a_shownName, kListLimits);
  std::string_view line;
  while (reader.Next(line)) {
    // Without a '#' find gives npos and the whole line stays. A label therefore cannot contain
    // '#'.
    line = TrimBlanks(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const size_t blank = line.find_first_of(" \t");
    const std::string_view hex = line.substr(0, blank);
    Digest digest{};
    // Checked before the loop, whose highest index is 2 * 19 + 1 = 39.
    bool good = hex.size() == 40;
    for (size_t i = 0; good && i < 20; ++i) {
      const int high = HexDigit(hex[2 * i]);
      const int low = HexDigit(hex[2 * i + 1]);
      good = high >= 0 && low >= 0;
      // "a7" gives 10 * 16 + 7 = 167. After a bad digit the byte is meaningless, but Fail drops
      // the list.
      digest[i] = static_cast<uint8_t>(high * 16 + low);
    }
    if (!good) reader.Fail("'" + std::string(hex.substr(0, 48)) + "' is not a SHA-1 digest of 40 hexadecimal digits");
    const std::string label(blank == std::string_view::npos ? std::string_view() : TrimBlanks(line.substr(blank)));
    // emplace keeps the first label of a repeated digest.
    list->m_digests.emplace(digest, label.empty() ? a_shownName : label);
  }
  return list;
}

// a_digest must point to 20 raw bytes, not hex text. The returned label lives as long as the list.
const std::string* Sha1List::Find(const uint8_t* a_digest) const {
  Digest digest;
  std::memcpy(digest.data(), a_digest, digest.size());
  const auto found = m_digests.find(digest);
  return found != m_digests.end() ? &found->second : nullptr;
}

}  // namespace xrsm::services
