#include "host/header_rules.h"

#include <algorithm>
#include <map>
#include <set>

#include "host/policy_error.h"
#include "host/policy_text.h"
#include "host/url_parts.h"

namespace xrsm::services {

namespace {

constexpr const char* kHeadersFile = "headers.conf";

// Where the line from a_start ends: at its CR or LF, or at the block's end.
// (find_first_of with a set searches the set once per byte.)
size_t LineEnd(std::string_view a_block, size_t a_start) noexcept {
  while (a_start < a_block.size() && a_block[a_start] != '\r' && a_block[a_start] != '\n') ++a_start;
  return a_start;
}

bool IsTokenCharacter(char a_char) {
  static const std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return (a_char >= 'a' && a_char <= 'z') || (a_char >= 'A' && a_char <= 'Z') || (a_char >= '0' && a_char <= '9') ||
         kSpecials.find(a_char) != std::string_view::npos;
}

bool IsHeaderName(std::string_view a_name) {
  return !a_name.empty() && std::all_of(a_name.begin(), a_name.end(), IsTokenCharacter);
}

bool SameName(std::string_view a_left, std::string_view a_right) {
  return a_left.size() == a_right.size() && StartsWithIgnoringCase(a_left, a_right);
}

// The name of a header line, without ':'; empty when the line has none.
std::string_view NameOf(std::string_view a_line) {
  const size_t colon = a_line.find(':');
  return colon == std::string_view::npos ? std::string_view() : TrimBlanks(a_line.substr(0, colon));
}

// The name as the module matches it: the text before the first ':', blanks
// and all; empty when the line has no ':'.
std::string_view ExactNameOf(std::string_view a_line) {
  const size_t colon = a_line.find(':');
  return colon == std::string_view::npos ? std::string_view() : a_line.substr(0, colon);
}

}  // namespace

class HeaderRules::Reader {
 public:
  static void Read(HeaderRules& a_rules, const PolicyText& a_text) {
    for (const PolicySection& section : a_text.sections()) {
      SectionReader reader(a_text, section);
      if (section.name.empty()) reader.Fail(section.entries.front().line, "settings must follow a [rule] line");
      Rule rule;
      rule.name = section.name;
      const auto hosts = reader.Take("hosts");
      if (!hosts) reader.Fail(section.line, "[" + section.name + "] needs hosts (a list of domains, or *)");
      for (const std::string& host : ListValue(reader, *hosts)) {
        if (host == "*") {
          rule.allHosts = true;
          continue;
        }
        const DomainEntry entry = NormaliseDomainEntry(host);
        if (!entry.problem.empty()) reader.Fail(hosts->line, entry.problem);
        rule.hosts.push_back(entry.name);
      }
      if (!rule.allHosts && rule.hosts.empty()) reader.Fail(hosts->line, "hosts lists no host");
      // The steps keep the order they are written in, whatever their kind.
      for (const PolicyEntry& entry : section.entries) {
        if (entry.key != "set" && entry.key != "add" && entry.key != "remove") continue;
        Step step;
        if (entry.key == "remove") {
          step.operation = Operation::kRemove;
          step.name = entry.value;
          if (!IsHeaderName(step.name)) reader.Fail(entry.line, "'" + entry.value + "' is not a header name");
        } else {
          step.operation = entry.key == "set" ? Operation::kSet : Operation::kAdd;
          const std::string_view name = NameOf(entry.value);
          if (!IsHeaderName(name) || name.size() != entry.value.find(':')) {
            reader.Fail(entry.line, entry.key + " expects 'Name: value', not '" + entry.value + "'");
          }
          step.name = std::string(name);
          step.line = step.name + ": " + std::string(TrimBlanks(std::string_view(entry.value).substr(name.size() + 1)));
        }
        rule.steps.push_back(std::move(step));
      }
      reader.TakeAll("set");
      reader.TakeAll("add");
      reader.TakeAll("remove");
      if (rule.steps.empty()) reader.Fail(section.line, "[" + section.name + "] sets, adds or removes nothing");
      reader.Finish();
      for (const Step& step : rule.steps) {
        std::string name = AsciiLower(step.name);
        if (std::find(a_rules.m_stepNames.begin(), a_rules.m_stepNames.end(), name) == a_rules.m_stepNames.end()) {
          a_rules.m_stepNames.push_back(std::move(name));
        }
      }
      a_rules.m_rules.push_back(std::move(rule));
    }
  }
};

std::shared_ptr<const HeaderRules> HeaderRules::Load(const std::filesystem::path& a_policyFolder) {
  std::shared_ptr<HeaderRules> rules(new HeaderRules(a_policyFolder));
  const std::filesystem::path path = rules->m_sources.Record(kHeadersFile);
  if (!Present(path)) return rules;
  Reader::Read(*rules, PolicyText::Load(path, kHeadersFile));
  return rules;
}

bool HeaderRules::Matches(const Rule& a_rule, std::string_view a_host) {
  if (a_rule.allHosts) return true;
  for (const std::string& domain : a_rule.hosts) {
    if (a_host == domain) return true;
    if (a_host.size() > domain.size() && a_host.ends_with(domain) && a_host[a_host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// Steps find the lines they act on by the name with blanks trimmed, and
// the lines they append bear a step's name; so when no line's name is one a
// step names, every line stays as the request sent it and no first line of
// a name can change.
bool HeaderRules::NamesAStep(std::string_view a_block) const {
  bool first = true;  // the request line names nothing
  for (size_t start = 0; start < a_block.size();) {
    const size_t end = LineEnd(a_block, start);
    if (end > start) {
      if (!first) {
        const std::string_view name = NameOf(a_block.substr(start, end - start));
        for (const std::string& stepName : m_stepNames) {
          if (SameName(name, stepName)) return true;
        }
      }
      first = false;
    }
    start = end + 1;
  }
  return false;
}

HeaderRules::Result HeaderRules::Rewrite(std::string_view a_block) const {
  Result result;
  if (m_rules.empty() || !NamesAStep(a_block)) return result;
  std::vector<std::string> lines;
  for (size_t start = 0; start < a_block.size();) {
    const size_t end = LineEnd(a_block, start);
    if (end > start) lines.emplace_back(a_block.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty() || m_rules.empty()) return result;

  // The host: an absolute request target names it, else the Host header.
  std::string host;
  const std::string_view requestLine = lines.front();
  const size_t space = requestLine.find(' ');
  if (space != std::string_view::npos) {
    const std::string_view target = requestLine.substr(space + 1, requestLine.find(' ', space + 1) - space - 1);
    if (target.find("://") != std::string_view::npos) host = NormaliseHost(SplitUrl(target).host);
  }
  for (size_t i = 1; host.empty() && i < lines.size(); ++i) {
    if (SameName(NameOf(lines[i]), "Host")) {
      const std::string_view value = TrimBlanks(std::string_view(lines[i]).substr(lines[i].find(':') + 1));
      host = NormaliseHost(SplitUrl(value).host);
    }
  }

  const std::vector<std::string> original = lines;
  std::vector<const Rule*> matched;
  for (const Rule& rule : m_rules) {
    if (!Matches(rule, host)) continue;
    matched.push_back(&rule);
    for (const Step& step : rule.steps) {
      const auto named = [&](const std::string& a_line) { return SameName(NameOf(a_line), step.name); };
      switch (step.operation) {
        case Operation::kRemove:
          lines.erase(std::remove_if(lines.begin() + 1, lines.end(), named), lines.end());
          break;
        case Operation::kAdd:
          lines.push_back(step.line);
          break;
        case Operation::kSet: {
          const auto first = std::find_if(lines.begin() + 1, lines.end(), named);
          if (first == lines.end()) {
            lines.push_back(step.line);
            break;
          }
          *first = step.line;
          lines.erase(std::remove_if(first + 1, lines.end(), named), lines.end());
          break;
        }
      }
    }
  }
  if (matched.empty()) return result;

  // What the module can make of the rewritten block: each header the
  // request sends has its first line replaced by the first line of that
  // name the rules left, if they left one.
  std::map<std::string, const std::string*> keptByName;  // lower-case name -> first line of it
  for (size_t i = 1; i < lines.size(); ++i) keptByName.emplace(AsciiLower(ExactNameOf(lines[i])), &lines[i]);
  std::set<std::string> seenNames;
  std::vector<std::string> replacedNames;
  std::string replacements;
  for (size_t i = 1; i < original.size(); ++i) {
    const std::string_view name = ExactNameOf(original[i]);
    if (!IsHeaderName(name)) continue;  // the module finds no line by a name with blanks
    std::string key = AsciiLower(name);
    if (!seenNames.insert(key).second) continue;  // only the first line of a name is replaced
    const auto kept = keptByName.find(key);
    if (kept == keptByName.end() || *kept->second == original[i]) continue;
    replacedNames.push_back(std::move(key));
    replacements += *kept->second;
    replacements += "\r\n";
  }
  if (replacedNames.empty()) return result;

  result.changed = true;
  result.headers = original.front() + "\r\n" + replacements;
  for (const Rule* rule : matched) {
    const bool applied = std::any_of(rule->steps.begin(), rule->steps.end(), [&](const Step& a_step) {
      return std::find(replacedNames.begin(), replacedNames.end(), AsciiLower(a_step.name)) != replacedNames.end();
    });
    if (applied) result.rules.push_back(rule->name);
  }
  return result;
}

}  // namespace xrsm::services
