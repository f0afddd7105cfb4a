/*
 * Builds the one live set of host services from a policy folder and a runtime folder, and lets the
 * policy be replaced while other threads use it. Construction claims the process-wide pointer,
 * loads the first policy, opens logs and state, and then fills the slot table. The slots reach the
 * same Impl through Impl::Current and get the policy as a shared_ptr copy from CurrentPolicy, so a
 * caller that keeps its copy is untouched by a reload. Reloads run in Reload, called directly or
 * through ApplyPendingReload when a context is prepared.
 */
#include "host/host_services.h"

#include <cstring>

#include "host/file_digest.h"
#include "host/services_state.h"

namespace xrsm::services {

namespace {

// This is the claim as well as the address: the Impl that swaps null for its own pointer here is
// the live one.
std::atomic<HostServices::Impl*> g_current{nullptr};

// Makes the path independent of later changes of the working directory and folds "." and ".." by
// text alone, without resolving links. When the system cannot tell the absolute path, the path is
// used as given.
std::filesystem::path Absolute(const std::filesystem::path& a_path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(a_path, error);
  return error ? a_path : absolute.lexically_normal();
}

}  // namespace

HostServices::Impl* HostServices::Impl::Current() noexcept { return g_current.load(std::memory_order_acquire); }

// The pointer is claimed before anything touches the disk, so a second instance fails here without
// creating a folder or a log. Its exception leaves g_current alone, because the pointer belongs to
// the first.
HostServices::Impl::Impl(ServicesOptions a_options) : options(std::move(a_options)) {
  Impl* expected = nullptr;
  if (!g_current.compare_exchange_strong(expected, this, std::memory_order_acq_rel)) {
    throw std::logic_error("another HostServices is alive: the slots serve one at a time");
  }
  try {
    Start();
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the claim is given up here.
    // Otherwise g_current would dangle and no later HostServices could start.
    g_current.store(nullptr, std::memory_order_release);
    throw;
  }
}

// The order follows what each step needs: services.conf names the scratch folder that Policy::Load
// takes, the logs exist before the components and records built on them, and the table waits for
// the policy to say whether the platform is offered.
void HostServices::Impl::Start() {
  if (options.runtimeFolder.empty()) throw std::runtime_error("the host services need a runtime folder");
  policyFolder = Absolute(options.policyFolder.empty() ? DefaultPolicyFolder() : options.policyFolder);
  const std::filesystem::path runtime = Absolute(options.runtimeFolder);
  std::error_code error;
  std::filesystem::create_directories(runtime, error);
  if (error) throw std::runtime_error(runtime.string() + ": cannot be created: " + error.message());

  // The folders come from the first policy and stay for the services' life.
  const std::shared_ptr<const ServicesConfig> firstConfig = [&] {
    const std::filesystem::path path = policyFolder / "services.conf";
    return std::make_shared<const ServicesConfig>(Present(path) ? ServicesConfig::Load(path, "services.conf")
                                                                             : ServicesConfig());
  }();
  logFolder = runtime / firstConfig->logFolder;
  stateFolder = runtime / firstConfig->stateFolder;
  dataFolder = runtime / firstConfig->dataFolder;
  scratchFolder = runtime / firstConfig->scratchFolder;
  dataFolderText = dataFolder.string();
  // The added byte is the terminating NUL, which GetDataFolder copies along with the text.
  if (dataFolderText.size() + 1 > XRSM_DATA_FOLDER_SIZE) {
    throw std::runtime_error(dataFolderText + ": the module's data folder takes at most 259 bytes");
  }
  for (const auto& folder : {dataFolder, scratchFolder}) {
    std::filesystem::create_directories(folder, error);
    if (error) throw std::runtime_error(folder.string() + ": cannot be created: " + error.message());
  }

  // There is no earlier policy to pass, hence the null. Generations start at 1 and each applied
  // reload adds one.
  m_policy = Policy::Load(policyFolder, scratchFolder, nullptr, 1);
  logs = std::make_unique<xrsm::services::LogFolder>(logFolder);
  approved = std::make_unique<ApprovedLists>(stateFolder);
  components = std::make_unique<Components>(*logs, *approved);
  records = std::make_unique<RecordLog>(*logs, feedback);
  m_lastLook = Now();
  // Kept apart from the policy because the table is filled from it only once. Reload compares each
  // new policy with this value, so the restart entry is written again after every reload until the
  // two agree.
  platformOffered = m_policy->config().scanningPlatform;
  FillSlotTable(table, platformOffered);
  logs->Write(LogKind::kErrors, LogEntry("policy-loaded")
                                    .Text("policy", policyFolder.string())
                                    .Unsigned("generation", m_policy->generation()));
}

// The exchange clears the pointer only while it still names this object.
HostServices::Impl::~Impl() {
  Impl* expected = this;
  g_current.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

std::chrono::steady_clock::time_point HostServices::Impl::Now() const {
  return options.clock ? options.clock() : std::chrono::steady_clock::now();
}

// The lock covers just the copy of the pointer. A caller that holds the copy keeps that policy
// alive even if Reload replaces m_policy meanwhile.
std::shared_ptr<const Policy> HostServices::Impl::CurrentPolicy() const {
  std::lock_guard lock(m_policyMutex);
  return m_policy;
}

// Called from the slots' exception handlers too, so a failure to write the entry is swallowed:
// nothing may leave this function.
void HostServices::Impl::SlotFault(const char* a_slot, const std::string& a_problem) noexcept {
  try {
    logs->Write(LogKind::kErrors, LogEntry("host-call").Text("slot", a_slot).Text("problem", a_problem));
  } catch (...) {
  }
}

// m_reloadMutex lets one reload run at a time, so the generation read from the old policy cannot
// be overtaken. The files are loaded without m_policyMutex, and the slots go on with the old
// policy until the swap.
ReloadOutcome HostServices::Impl::Reload() {
  std::lock_guard reload(m_reloadMutex);
  const std::shared_ptr<const Policy> before = CurrentPolicy();
  // Set before the load, so the next timed look waits a full interval after a failed reload as
  // well.
  m_lastLook = Now();
  std::shared_ptr<const Policy> after;
  ReloadOutcome outcome;
  try {
    after = Policy::Load(policyFolder, scratchFolder, before.get(), before->generation() + 1);
  } catch (const std::exception& error) {
    // A failed load uses up no number: with generation 3 in force, 3 stays, and the next good load
    // becomes 4.
    outcome.problem = error.what();
    logs->Write(LogKind::kErrors, LogEntry("policy-reload-failed")
                                      .Text("problem", outcome.problem)
                                      .Unsigned("generationKept", before->generation()));
    return outcome;
  }
  // In force first, marked second: a context that hears of a change must
  // find the new policy when it asks for the blocks again.
  {
    std::lock_guard lock(m_policyMutex);
    m_policy = after;
  }
  changes.Compare(*before, *after);
  outcome.applied = true;
  // A reload is also when rotated logs are let go.
  logs->Reopen();
  logs->Write(LogKind::kErrors, LogEntry("policy-loaded")
                                    .Text("policy", policyFolder.string())
                                    .Unsigned("generation", after->generation()));
  for (const std::string& block : changes.TakeRestartNotes()) {
    logs->Write(LogKind::kErrors, LogEntry("policy-needs-restart")
                                      .Text("block", block)
                                      .Text("problem", "the module reads this block at start-up only"));
  }
  if (after->config().scanningPlatform != platformOffered.load()) {
    logs->Write(LogKind::kErrors, LogEntry("policy-needs-restart")
                                      .Text("setting", "scanning_platform")
                                      .Text("problem", "the slot table is fixed while the module runs"));
  }
  return outcome;
}

// Runs on the thread that prepares a context. The exchange clears the flag before the reload
// starts, so several requests made earlier share one reload, while a request arriving during it is
// kept for the next call.
void HostServices::Impl::ApplyPendingReload() {
  if (reloadRequested.exchange(false)) {
    Reload();
    return;
  }
  const std::shared_ptr<const Policy> policy = CurrentPolicy();
  const uint32_t interval = policy->config().reloadCheckSeconds;
  // Zero turns off the timed look at the files; a requested reload has been dealt with above.
  if (interval == 0) return;
  const auto now = Now();
  {
    // The first thread past the interval moves m_lastLook on, and the others then return, so one
    // thread looks at the files. With an interval of 30 and a last look at second 100, second 129
    // returns and second 130 looks. The scope ends before Reload, which takes the same mutex.
    std::lock_guard reload(m_reloadMutex);
    if (now - m_lastLook < std::chrono::seconds(interval)) return;
    m_lastLook = now;
  }
  if (policy->FilesChanged()) Reload();
}

// On entry *a_size is the room in the buffer, on return the bytes written. It is left unchanged
// when no block is found.
int32_t HostServices::Impl::ServeBlock(hostkit::ConfigSlot a_slot, int32_t a_kind, int32_t a_component, int32_t a_block,
                                       void* a_buffer, uint64_t* a_size) {
  if (a_buffer == nullptr || a_size == nullptr) {
    SlotFault(a_slot == hostkit::ConfigSlot::kQueryConfig ? "QueryConfig" : "QueryConfigEx", "no buffer or no size");
    return XRSM_E_INVALID;
  }
  const std::shared_ptr<const Policy> policy = CurrentPolicy();
  const hostkit::SettingsBlock* block = policy->FindBlock(a_slot, a_kind, a_component, a_block);
  // No such block: the module falls back to its defaults.
  if (block == nullptr) return XRSM_E_FAILED;
  // A block larger than the buffer is cut, and the call still succeeds: room for 64 bytes and a
  // block of 100 give 64 bytes and a size of 64.
  const uint64_t copied = std::min<uint64_t>(*a_size, block->bytes.size());
  std::memcpy(a_buffer, block->bytes.data(), static_cast<size_t>(copied));
  *a_size = copied;
  return XRSM_OK;
}

// --- HostServices -----------------------------------------------------------

std::filesystem::path HostServices::DefaultPolicyFolder() { return std::filesystem::path(XRSM_DEFAULT_POLICY_FOLDER); }

HostServices::HostServices(ServicesOptions a_options) : m_impl(std::make_unique<Impl>(std::move(a_options))) {}

HostServices::~HostServices() = default;

const HostInterface* HostServices::Table() const noexcept { return &m_impl->table; }

void HostServices::RequestReload() noexcept { m_impl->reloadRequested.store(true); }

ReloadOutcome HostServices::Reload() { return m_impl->Reload(); }

uint32_t HostServices::OfferedComponents() const {
  const std::shared_ptr<const Policy> policy = m_impl->CurrentPolicy();
  const hostkit::ModuleSettings& settings = policy->module->settings;
  // These two bits are set whatever the policy says; the four below follow its module settings.
  uint32_t components = XRSM_CONTEXT_POSTED_CONTENT | XRSM_CONTEXT_DESTINATION;
  if (settings.urlFilterOn) components |= XRSM_CONTEXT_URL_FILTER;
  if (settings.downloadScanOn) components |= XRSM_CONTEXT_DOWNLOAD_SCAN;
  if (settings.contentCheckOn) components |= XRSM_CONTEXT_CONTENT_CHECK;
  if (settings.headerRewriteOn) components |= XRSM_CONTEXT_HEADER_REWRITE;
  return components;
}

// The reload comes first so that both the component bits and the reload word reflect the new
// policy.
XrsmContextRecord HostServices::PrepareContext() {
  m_impl->ApplyPendingReload();
  return m_impl->ContextRecord(OfferedComponents());
}

XrsmContextRecord HostServices::PrepareContext(uint32_t a_components) {
  m_impl->ApplyPendingReload();
  return m_impl->ContextRecord(a_components);
}

XrsmContextRecord HostServices::Impl::ContextRecord(uint32_t a_components) {
  XrsmContextRecord record{};
  record.kind = XRSM_KIND_CONTEXT;
  record.components = a_components;
  record.reload = changes.TakeFullReread() ? 1 : 0;
  return record;
}

bool HostServices::ScansDownloadFiles() const { return m_impl->CurrentPolicy()->config().scanDownloadFiles; }

// One policy copy serves the whole call, so the list and the engine belong to the same generation
// even if a reload happens during the scan. A file that cannot be digested is not handed to the
// engine.
FileScanResult HostServices::ScanDownloadFile(const std::filesystem::path& a_file, std::string_view a_url) {
  const std::shared_ptr<const Policy> policy = m_impl->CurrentPolicy();
  FileScanResult result;
  if (!policy->config().scanDownloadFiles) return result;
  uint8_t digest[20] = {};
  uint64_t size = 0;
  std::string problem;
  if (Sha1OfFile(a_file, digest, &size, &problem)) {
    result.sha1 = HexOf(digest, sizeof(digest));
    // The list lookup is separate from the verdict: a listed file keeps its label even when the
    // engine finds it clean or is absent.
    if (const std::string* listed = policy->sha1->list != nullptr ? policy->sha1->list->Find(digest) : nullptr) {
      result.listed = *listed;
    }
    if (policy->engine->engine == nullptr) {
      result.kind = FileScanResult::Kind::kError;
      result.detail = "no content engine: services.conf names no content_databases";
    } else {
      const ScanVerdict verdict = policy->engine->engine->ScanFile(a_file);
      // Any verdict other than clean or infected counts as an error, so an unfinished scan is not
      // reported as clean.
      result.kind = verdict.kind == ScanVerdict::Kind::kClean      ? FileScanResult::Kind::kClean
                    : verdict.kind == ScanVerdict::Kind::kInfected ? FileScanResult::Kind::kInfected
                                                                   : FileScanResult::Kind::kError;
      result.detail = verdict.detail;
    }
  } else {
    result.kind = FileScanResult::Kind::kError;
    result.detail = problem;
  }
  // Indexed by FileScanResult::Kind, so the order must match that enum.
  static const char* const kVerdicts[] = {"clean", "infected", "error", "not-asked"};
  JsonObject entry = LogEntry("file-scan");
  entry.Text("url", a_url).Text("file", a_file.string()).Text("verdict", kVerdicts[static_cast<int>(result.kind)]);
  if (!result.detail.empty()) entry.Text("detail", result.detail);
  if (!result.sha1.empty()) entry.Text("sha1", result.sha1).Unsigned("size", size);
  if (!result.listed.empty()) entry.Text("listed", result.listed);
  m_impl->logs->Write(LogKind::kDownloads, entry);
  return result;
}

BlockBalance HostServices::Blocks() const noexcept { return m_impl->blocks.Balance(); }
size_t HostServices::OpenHandles() const { return m_impl->components->OpenHandles(); }
size_t HostServices::OutstandingOutputs() const { return m_impl->components->OutstandingOutputs(); }
const std::filesystem::path& HostServices::PolicyFolder() const noexcept { return m_impl->policyFolder; }
std::filesystem::path HostServices::LogFolder() const { return m_impl->logFolder; }
std::filesystem::path HostServices::DataFolder() const { return m_impl->dataFolder; }
uint64_t HostServices::PolicyGeneration() const { return m_impl->CurrentPolicy()->generation(); }

}  // namespace xrsm::services
