// One complete policy: everything the host services answer with, read from
// a policy folder. A policy never changes once loaded; a reload builds a
// new one beside it and puts it in place only when every part loaded, so a
// broken edit leaves the policy in force as it was. Parts whose files look
// as they did are taken over from the policy before, not read again.
//
// The parts and their files:
//   module.conf        the module's settings blocks (required)
//   services.conf      the services' own settings (ServicesConfig)
//   categories.conf, lists/<category>/{domains,urls}   the URL filter
//   destinations.conf  and its CIDR lists: the destination check
//   patterns.conf      the posted-content check
//   headers.conf       header rewriting
//   the databases services.conf names: the content engine
//   the SHA-1 list services.conf names: downloads
//
// Shared read-only through std::shared_ptr by every component handle and
// slot; a handle keeps the policy it was opened under.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hostkit/settings.h"
#include "host/content_engine.h"
#include "host/destinations.h"
#include "host/header_rules.h"
#include "host/policy_sources.h"
#include "host/posted_patterns.h"
#include "host/services_config.h"
#include "host/sha1_list.h"
#include "host/url_filter.h"

namespace xrsm::services {

struct ModulePart {
  hostkit::ModuleSettings settings;
  std::vector<hostkit::SettingsBlock> blocks;
  PolicySources sources{{}};
};

struct ServicesPart {
  ServicesConfig config;
  PolicySources sources{{}};
};

struct EnginePart {
  std::shared_ptr<const ContentEngine> engine;  // null when no database is named
  std::vector<std::string> databases;
  PolicySources sources{{}};
};

struct Sha1Part {
  std::shared_ptr<const Sha1List> list;  // null when none is named
  std::string name;
  PolicySources sources{{}};
};

class Policy {
 public:
  // Throws PolicyError. a_previous (may be null) lends the parts whose
  // files did not change. a_scratch is the content engine's scratch folder.
  static std::shared_ptr<const Policy> Load(const std::filesystem::path& a_folder,
                                            const std::filesystem::path& a_scratch, const Policy* a_previous,
                                            uint64_t a_generation);

  // The block a settings query asks for, or null.
  const hostkit::SettingsBlock* FindBlock(hostkit::ConfigSlot a_slot, int32_t a_kind, int32_t a_component,
                                          int32_t a_block) const;
  // Whether any file a part was read from looks different now.
  bool FilesChanged() const;

  const ServicesConfig& config() const noexcept { return services->config; }
  uint64_t generation() const noexcept { return m_generation; }
  // The filter version the URL ratings carry.
  const std::string& version() const noexcept { return m_version; }

  std::shared_ptr<const ModulePart> module;
  std::shared_ptr<const ServicesPart> services;
  std::shared_ptr<const UrlFilterPolicy> urlFilter;
  std::shared_ptr<const DestinationPolicy> destinations;
  std::shared_ptr<const PostedPatterns> patterns;
  std::shared_ptr<const HeaderRules> headers;
  std::shared_ptr<const EnginePart> engine;
  std::shared_ptr<const Sha1Part> sha1;

 private:
  uint64_t m_generation = 0;
  std::string m_version;
};

}  // namespace xrsm::services
