/*
 * Resolves host names to address blocks without any network lookup, from a hosts file read once
 * into a map. Load splits the file into lines and words and stores each name in lower case;
 * Resolve lowers its argument the same way, so lookups ignore ASCII case. ParseAddress serves both
 * sides, for the first word of a line and for hosts written as literals. A literal is tried before
 * the map.
 */
#include "address_book.h"

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "host/url_parts.h"

namespace xrsm::ecap {
namespace {

std::vector<std::string_view> Words(std::string_view a_line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < a_line.size()) {
    while (at < a_line.size() && (a_line[at] == ' ' || a_line[at] == '\t' || a_line[at] == '\r')) ++at;
    size_t end = at;
    while (end < a_line.size() && a_line[end] != ' ' && a_line[end] != '\t' && a_line[end] != '\r') ++end;
    if (end > at) words.push_back(a_line.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

std::optional<XrsmAddressBlock> ParseAddress(std::string_view a_text) {
  if (a_text.size() >= 2 && a_text.front() == '[' && a_text.back() == ']') a_text = a_text.substr(1, a_text.size() - 2);
  // INET6_ADDRSTRLEN counts the terminating zero, so a text that passes this test fits the buffer
  // below and stays terminated, which inet_pton needs.
  if (a_text.empty() || a_text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  std::memcpy(text, a_text.data(), a_text.size());
  XrsmAddressBlock block{};
  if (inet_pton(AF_INET, text, block.address) == 1) {
    block.family = XRSM_AF_INET;
    return block;
  }
  if (inet_pton(AF_INET6, text, block.address) == 1) {
    block.family = XRSM_AF_INET6;
    return block;
  }
  return std::nullopt;
}

AddressBook AddressBook::Load(const std::filesystem::path& a_hostsFile) {
  AddressBook book;
  std::ifstream in(a_hostsFile, std::ios::binary);
  if (!in) return book;
  std::string line;
  size_t read = 0;
  char c = 0;
  bool overlong = false;
  auto take = [&] {
    if (!overlong) {
      const std::string_view text = std::string_view(line).substr(0, line.find('#'));
      const std::vector<std::string_view> words = Words(text);
      if (words.size() >= 2) {
        if (const auto address = ParseAddress(words[0])) {
          // emplace keeps an existing entry, so the first address listed for a name wins.
          for (size_t i = 1; i < words.size(); ++i) book.m_names.emplace(services::AsciiLower(words[i]), *address);
        }
      }
    }
    line.clear();
    overlong = false;
  };
  while (read < kMaxFileBytes && in.get(c)) {
    ++read;
    if (c == '\n') {
      take();
    } else if (line.size() < kMaxLineBytes) {
      line.push_back(c);
    } else {
      // The line already holds kMaxLineBytes characters; the flag makes take drop it whole, not
      // store a name that was cut short.
      overlong = true;
    }
  }
  // The last line may end without a newline, or at the byte limit, and still has to be taken.
  take();
  return book;
}

std::optional<XrsmAddressBlock> AddressBook::Resolve(std::string_view a_host) const {
  if (const auto literal = ParseAddress(a_host)) return literal;
  const std::string name = services::AsciiLower(a_host);
  if (const auto found = m_names.find(name); found != m_names.end()) return found->second;
  // Localhost names are loopback whatever any file says.
  if (name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"))) {
    XrsmAddressBlock block{};
    block.family = XRSM_AF_INET;
    block.address[0] = 127;
    block.address[3] = 1;
    return block;
  }
  return std::nullopt;
}

}  // namespace xrsm::ecap
