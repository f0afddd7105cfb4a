/*
 * Appends events as lines of JSON to one file and repeats problems through the eCAP host's debug
 * stream. Problem goes through Write first and then through SayToHost, while other events use
 * Write alone. Calls to Write take turns on the mutex, and each entry point swallows its
 * exceptions, so logging can be called from code that must not fail.
 */
#include "adapter_log.h"

#include <libecap/common/log.h>
#include <libecap/common/registry.h>
#include <libecap/host/host.h>

#include <fstream>
#include <ostream>

namespace xrsm::ecap {

AdapterLog::AdapterLog(std::filesystem::path a_file) : m_file(std::move(a_file)) {}

void AdapterLog::Write(std::string_view a_event, services::JsonObject a_fields) noexcept {
  try {
    services::JsonObject line;
    line.Text("time", services::UtcNow()).Text("event", a_event);
    std::string text = line.Close();
    const std::string fields = a_fields.Close();
    // Joins the two objects by dropping the closing brace of the first and the opening brace of
    // the second: {"event":"x"} and {"a":1} become {"event":"x","a":1}. An object without fields
    // is just {}, two characters, and is left out so that no stray comma appears.
    if (fields.size() > 2) text = text.substr(0, text.size() - 1) + "," + fields.substr(1);
    std::lock_guard lock(m_mutex);
    std::ofstream out(m_file, std::ios::app | std::ios::binary);
    out << text << '\n';
  } catch (...) {
    // A log that cannot be written must never stop a message.
  }
}

void AdapterLog::Problem(std::string_view a_what, std::string_view a_detail) noexcept {
  try {
    services::JsonObject fields;
    fields.Text("what", a_what).Text("detail", a_detail);
    Write("problem", fields);
    SayToHost("xrsm: " + std::string(a_what) + ": " + std::string(a_detail), true);
  } catch (...) {
  }
}

void SayToHost(std::string_view a_text, bool a_critical) noexcept {
  try {
    libecap::host::Host& host = libecap::MyHost();
    const libecap::LogVerbosity verbosity(
        static_cast<libecap::LogVerbosity::Mask>(a_critical ? libecap::ilCritical : libecap::ilNormal) |
        static_cast<libecap::LogVerbosity::Mask>(libecap::flApplication));
    if (std::ostream* debug = host.openDebug(verbosity)) {
      *debug << a_text;
      host.closeDebug(debug);
    }
  } catch (...) {
  }
}

}  // namespace xrsm::ecap
