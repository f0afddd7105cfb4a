// The one error a policy folder raises: what is wrong and where. what()
// reads "<file>:<line>: <problem>", or "<file>: <problem>" for a problem of
// the file as a whole (missing, unreadable, too large). The file is named
// as the policy folder shows it ("lists/ads/domains"), so a message points
// a person at the line to fix.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace xrsm::services {

class PolicyError : public std::runtime_error {
 public:
  PolicyError(const std::string& a_file, size_t a_line, const std::string& a_problem)
      : std::runtime_error(a_file + (a_line != 0 ? ":" + std::to_string(a_line) : std::string()) + ": " + a_problem),
        m_file(a_file),
        m_line(a_line),
        m_problem(a_problem) {}

  const std::string& file() const noexcept { return m_file; }
  size_t line() const noexcept { return m_line; }
  const std::string& problem() const noexcept { return m_problem; }

 private:
  std::string m_file;
  size_t m_line;
  std::string m_problem;
};

}  // namespace xrsm::services
