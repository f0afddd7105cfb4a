/*
 * Assembles a policy from its folder part by part. Load() takes over a part of the previous policy
 * when its recorded files look the same, and otherwise reads it again. The services part is
 * settled before the URL filter, engine and SHA-1 parts, because its config says what they read.
 * When a loader throws, Load() ends before it returns anything, and the previous policy, which it
 * only reads, stays as it was.
 */
#include "host/policy.h"

#include "hostkit/settings_file.h"
#include "host/policy_error.h"

namespace xrsm::services {

namespace {

constexpr const char* kModuleFile = "module.conf";
constexpr const char* kServicesFile = "services.conf";

std::shared_ptr<const ModulePart> LoadModulePart(const std::filesystem::path& a_folder) {
  auto part = std::make_shared<ModulePart>();
  part->sources = PolicySources(a_folder);
  // Recorded before the file is read, so an edit made during the read differs from the stamp and
  // shows up as a change. Recording it afterwards could hide such an edit.
  const std::filesystem::path path = part->sources.Record(kModuleFile);
  if (!Present(path)) throw PolicyError(kModuleFile, 0, "is missing: the module's settings live there");
  try {
    part->settings = hostkit::LoadSettingsFile(path);
    // Kept beside the settings so that FindBlock() can hand out pointers that stay valid as long
    // as this part lives.
    part->blocks = part->settings.Blocks();
  } catch (const hostkit::SettingsFileError& error) {
    throw PolicyError(kModuleFile, error.line(), error.problem());
  } catch (const std::length_error& error) {
    throw PolicyError(kModuleFile, 0, error.what());
  }
  return part;
}

std::shared_ptr<const ServicesPart> LoadServicesPart(const std::filesystem::path& a_folder) {
  auto part = std::make_shared<ServicesPart>();
  part->sources = PolicySources(a_folder);
  const std::filesystem::path path = part->sources.Record(kServicesFile);
  // Without the file the config keeps its defaults. The absent file is recorded all the same, so
  // creating it later counts as a change.
  if (Present(path)) part->config = ServicesConfig::Load(path, kServicesFile);
  return part;
}

std::shared_ptr<const EnginePart> LoadEnginePart(const std::filesystem::path& a_folder, const ServicesConfig& a_config,
                                                 const std::filesystem::path& a_scratch) {
  auto part = std::make_shared<EnginePart>();
  part->sources = PolicySources(a_folder);
  // Set before the early return, because Policy::Load() compares these names with the new config
  // to decide whether the part can be reused.
  part->databases = a_config.contentDatabases;
  if (part->databases.empty()) return part;
  std::vector<ContentEngine::Database> databases;
  for (const std::string& name : part->databases) {
    const std::filesystem::path path = part->sources.Resolve(name);
    std::error_code error;
    if (!Present(path)) throw PolicyError(name, 0, "is missing: services.conf names it in content_databases");
    if (std::filesystem::is_directory(path, error)) {
      // Adding or removing a database file changes the folder's time.
      part->sources.RecordPath(path, true);
      for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        // The files are recorded as well as the folder: rewriting one in place changes its own
        // time but not the folder's.
        if (entry.is_regular_file(error)) part->sources.RecordPath(entry.path());
      }
    } else {
      part->sources.RecordPath(path);
    }
    databases.push_back({path, name});
  }
  part->engine = ContentEngine::Load(databases, a_scratch);
  return part;
}

std::shared_ptr<const Sha1Part> LoadSha1Part(const std::filesystem::path& a_folder, const ServicesConfig& a_config) {
  auto part = std::make_shared<Sha1Part>();
  part->sources = PolicySources(a_folder);
  part->name = a_config.downloadSha1List;
  // With no list named, no file is recorded, so the empty part never looks changed and is reused
  // until a name is set.
  if (part->name.empty()) return part;
  const std::filesystem::path path = part->sources.Record(part->name);
  part->list = Sha1List::Load(path, part->name);
  return part;
}

// A part of the previous policy, when its files look as they did.
template <class Part>
std::shared_ptr<const Part> Reusable(const std::shared_ptr<const Part>& a_part) {
  // Null covers both a missing part and a changed one; either way the caller loads it.
  return a_part != nullptr && !a_part->sources.Changed() ? a_part : nullptr;
}
// The same test for parts that offer their sources through a method rather than a member.
template <class Part>
std::shared_ptr<const Part> ReusableList(const std::shared_ptr<const Part>& a_part) {
  return a_part != nullptr && !a_part->sources().Changed() ? a_part : nullptr;
}

}  // namespace

std::shared_ptr<const Policy> Policy::Load(const std::filesystem::path& a_folder, const std::filesystem::path& a_scratch,
                                           const Policy* a_previous, uint64_t a_generation) {
  std::error_code error;
  // The overload with an error code returns false when the path cannot be examined, so that case
  // ends in a PolicyError too.
  if (!std::filesystem::is_directory(a_folder, error)) {
    throw PolicyError(a_folder.string(), 0, "is not a policy folder");
  }
  auto policy = std::make_shared<Policy>();
  policy->m_generation = a_generation;
  // Follows the generation, not the contents: generation 7 gives xrsm-policy-7 even when every
  // part was reused.
  policy->m_version = "xrsm-policy-" + std::to_string(a_generation);
  const Policy* previous = a_previous;

  // A reused part is shared, not copied, so it lives on when the previous policy is released.
  policy->module = previous != nullptr ? Reusable(previous->module) : nullptr;
  if (policy->module == nullptr) policy->module = LoadModulePart(a_folder);
  policy->services = previous != nullptr ? Reusable(previous->services) : nullptr;
  if (policy->services == nullptr) policy->services = LoadServicesPart(a_folder);
  // Refers into the services part just settled, so the parts below follow the new settings even
  // when they were loaded under older ones.
  const ServicesConfig& config = policy->services->config;

  // Unchanged files are not enough here: they belong to the lists folder of the previous config.
  // If the config now names another folder, the old files may look the same and still be the wrong
  // ones.
  if (previous != nullptr && previous->urlFilter->listsFolder() == config.categoryLists) {
    policy->urlFilter = ReusableList(previous->urlFilter);
  }
  if (policy->urlFilter == nullptr) policy->urlFilter = UrlFilterPolicy::Load(a_folder, config.categoryLists);
  policy->destinations = previous != nullptr ? ReusableList(previous->destinations) : nullptr;
  if (policy->destinations == nullptr) policy->destinations = DestinationPolicy::Load(a_folder);
  policy->patterns = previous != nullptr ? ReusableList(previous->patterns) : nullptr;
  if (policy->patterns == nullptr) policy->patterns = PostedPatterns::Load(a_folder);
  policy->headers = previous != nullptr ? ReusableList(previous->headers) : nullptr;
  if (policy->headers == nullptr) policy->headers = HeaderRules::Load(a_folder);

  // The comparison includes the order of the names, so merely reordering the databases loads the
  // engine again.
  if (previous != nullptr && previous->engine->databases == config.contentDatabases) {
    policy->engine = Reusable(previous->engine);
  }
  if (policy->engine == nullptr) policy->engine = LoadEnginePart(a_folder, config, a_scratch);
  if (previous != nullptr && previous->sha1->name == config.downloadSha1List) policy->sha1 = Reusable(previous->sha1);
  if (policy->sha1 == nullptr) policy->sha1 = LoadSha1Part(a_folder, config);
  return policy;
}

const hostkit::SettingsBlock* Policy::FindBlock(hostkit::ConfigSlot a_slot, int32_t a_kind, int32_t a_component,
                                                int32_t a_block) const {
  // The first block that matches all four parts of the address wins. The pointer belongs to the
  // module part, so the caller must keep the policy while using it.
  for (const hostkit::SettingsBlock& block : module->blocks) {
    const hostkit::BlockAddress& address = block.address;
    if (address.slot == a_slot && address.kind == a_kind && address.component == a_component && address.block == a_block) {
      return &block;
    }
  }
  return nullptr;
}

bool Policy::FilesChanged() const {
  // Looks at the recorded files on disk again at each call and stops at the first part that
  // changed.
  return module->sources.Changed() || services->sources.Changed() || urlFilter->sources().Changed() ||
         destinations->sources().Changed() || patterns->sources().Changed() || headers->sources().Changed() ||
         engine->sources.Changed() || sha1->sources.Changed();
}

}  // namespace xrsm::services
