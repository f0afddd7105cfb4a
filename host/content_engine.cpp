/*
 * Wraps libclamav: Load builds an engine from database files, and the two scan methods run bytes
 * or a file through it and turn the library's result into a ScanVerdict. An engine has to be
 * loaded and compiled before it scans; Load returns it as const after both steps, so its holders
 * can scan with it but not change it. Load failures are thrown as PolicyError, while scan failures
 * come back as a verdict of kind kError.
 */
#include "host/content_engine.h"

#include <clamav.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "host/policy_error.h"

namespace xrsm::services {

namespace {

// libclamav reports through one process-wide callback. While a thread loads
// a database, its messages are collected for the error it may raise; all
// other messages are dropped, since the scans report through their results.
thread_local std::string* t_messages = nullptr;

void CollectMessage(enum cl_msg a_severity, const char*, const char* a_message, void*) {
  if (t_messages == nullptr || a_message == nullptr || a_severity < CL_MSG_WARN) return;
  // Tested before appending, so the text can pass 1024 by one message and then stops growing.
  if (t_messages->size() > 1024) return;
  std::string message(a_message);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  if (message.empty()) return;
  if (!t_messages->empty()) t_messages->append("; ");
  t_messages->append(message);
}

// Runs cl_init once per process and keeps the result, so after a failed start a later Load throws
// the same error instead of trying again.
void InitialiseLibrary() {
  static std::once_flag once;
  static cl_error_t result = CL_SUCCESS;
  std::call_once(once, [] {
    cl_set_clcb_msg(CollectMessage);
    result = cl_init(CL_INIT_DEFAULT);
  });
  if (result != CL_SUCCESS) throw PolicyError("libclamav", 0, std::string("cannot start: ") + cl_strerror(result));
}

struct cl_scan_options ScanOptions() {
  struct cl_scan_options options;
  std::memset(&options, 0, sizeof(options));
  // Turns on every parser bit; the other option groups stay 0 from the memset.
  options.parse = ~0u;
  return options;
}

ScanVerdict Judge(cl_error_t a_result, const char* a_name) {
  if (a_result == CL_CLEAN) return {ScanVerdict::Kind::kClean, {}};
  if (a_result == CL_VIRUS) return {ScanVerdict::Kind::kInfected, a_name != nullptr ? a_name : "unnamed"};
  return {ScanVerdict::Kind::kError, cl_strerror(a_result)};
}

}  // namespace

std::shared_ptr<const ContentEngine> ContentEngine::Load(const std::vector<Database>& a_databases,
                                                         const std::filesystem::path& a_temporaryFolder) {
  InitialiseLibrary();
  std::shared_ptr<ContentEngine> engine(new ContentEngine());
  engine->m_engine = cl_engine_new();
  if (engine->m_engine == nullptr) throw PolicyError("libclamav", 0, "cannot create an engine");
  if (!a_temporaryFolder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(a_temporaryFolder, error);
    cl_engine_set_str(engine->m_engine, CL_ENGINE_TMPDIR, a_temporaryFolder.c_str());
  }
  std::string messages;
  t_messages = &messages;
  // Clears the thread's pointer on a throw as well as on return. It is declared after messages and
  // so destroyed first, which keeps the callback from writing to a dead string.
  struct Reset {
    ~Reset() { t_messages = nullptr; }
  } reset;
  for (const Database& database : a_databases) {
    // Keeps warnings from an earlier database out of this one's error text.
    messages.clear();
    const cl_error_t result = cl_load(database.path.c_str(), engine->m_engine, &engine->m_signatures, CL_DB_STDOPT);
    if (result != CL_SUCCESS) {
      throw PolicyError(database.shownName, 0,
                        std::string("cannot be loaded: ") + cl_strerror(result) + (messages.empty() ? "" : " (" + messages + ")"));
    }
  }
  messages.clear();
  const cl_error_t compiled = cl_engine_compile(engine->m_engine);
  if (compiled != CL_SUCCESS) {
    // Compiling covers all databases together, so the error does not tell which one caused it and
    // carries the first one's name.
    throw PolicyError(a_databases.empty() ? std::string("libclamav") : a_databases.front().shownName, 0,
                      std::string("cannot be compiled: ") + cl_strerror(compiled) + (messages.empty() ? "" : " (" + messages + ")"));
  }
  return engine;
}

ContentEngine::~ContentEngine() {
  if (m_engine != nullptr) cl_engine_free(m_engine);
}

ScanVerdict ContentEngine::ScanBytes(std::string_view a_bytes) const {
  if (a_bytes.empty()) return {};
  // The map refers to the caller's bytes, so they have to stay valid until cl_fmap_close.
  cl_fmap_t* map = cl_fmap_open_memory(a_bytes.data(), a_bytes.size());
  if (map == nullptr) return {ScanVerdict::Kind::kError, "cannot map the bytes"};
  const char* name = nullptr;
  unsigned long scanned = 0;
  struct cl_scan_options options = ScanOptions();
  const cl_error_t result = cl_scanmap_callback(map, nullptr, &name, &scanned, m_engine, &options, nullptr);
  ScanVerdict verdict = Judge(result, name);
  cl_fmap_close(map);
  return verdict;
}

ScanVerdict ContentEngine::ScanFile(const std::filesystem::path& a_path) const {
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer. The file type is then
  // tested on the open descriptor, the same one that is scanned, so the test holds for that very
  // file.
  const int fd = ::open(a_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {ScanVerdict::Kind::kError, std::string("cannot open the file: ") + std::strerror(errno)};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return {ScanVerdict::Kind::kError, "not a regular file"};
  }
  const char* name = nullptr;
  unsigned long scanned = 0;
  struct cl_scan_options options = ScanOptions();
  const cl_error_t result = cl_scandesc(fd, a_path.c_str(), &name, &scanned, m_engine, &options);
  ScanVerdict verdict = Judge(result, name);
  ::close(fd);
  return verdict;
}

}  // namespace xrsm::services
