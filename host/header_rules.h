// Header rewriting (component 1024): rules that set, add or remove request
// headers for the hosts they name.
//
// headers.conf holds one section per rule: "hosts = example.com, .net" (a
// host and its sub-domains; "*" for every host), then any number of
// "set = Name: value" (the header gets this one value, added when the
// request has none), "add = Name: value" (one more header) and
// "remove = Name" (every header of that name goes), applied in the order
// written, rule after rule. The request's host is taken from an absolute
// request target, else from its Host header.
//
// The module applies an answer by replacing, for each header line of it,
// the request's first header of the same name; it adds and removes nothing.
// So the answer holds only what takes effect that way: the request line,
// then, for each header the request sends whose first line the rules give
// another text, that text once. A rule that adds a header, removes one or
// sets one the request lacks changes nothing, and a request the rules leave
// as it was is answered "unchanged".
//
// Loaded by one thread, then shared read-only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/policy_sources.h"

namespace xrsm::services {

class HeaderRules {
 public:
  // Without headers.conf nothing is rewritten. Throws PolicyError.
  static std::shared_ptr<const HeaderRules> Load(const std::filesystem::path& a_policyFolder);

  struct Result {
    bool changed = false;
    // When changed: the request line and each header line the module is to
    // replace, each ending in CR LF.
    std::string headers;
    std::vector<std::string> rules;  // the rules that changed a header the request sends
  };
  // The answer to a request header block: every rule whose hosts match
  // applied, reduced to the replacements the module makes.
  Result Rewrite(std::string_view a_block) const;

  const PolicySources& sources() const noexcept { return m_sources; }
  size_t size() const noexcept { return m_rules.size(); }

 private:
  enum class Operation { kSet, kAdd, kRemove };
  struct Step {
    Operation operation;
    std::string name;   // header name without ':'
    std::string line;   // "Name: value" for set and add
  };
  struct Rule {
    std::string name;
    bool allHosts = false;
    std::vector<std::string> hosts;  // normalised domains
    std::vector<Step> steps;
  };
  class Reader;
  explicit HeaderRules(std::filesystem::path a_root) : m_sources(std::move(a_root)) {}
  static bool Matches(const Rule& a_rule, std::string_view a_host);
  // Whether some header line of the block has a name some step of some
  // rule names. A block without one is left as it was whatever its host,
  // so most requests need no rewriting work at all.
  bool NamesAStep(std::string_view a_block) const;

  std::vector<Rule> m_rules;
  std::vector<std::string> m_stepNames;  // every step's header name, lower case, once each
  PolicySources m_sources;
};

}  // namespace xrsm::services
