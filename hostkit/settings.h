// Settings blocks as a host serves them: the address of every block the
// module asks for, encoders that turn values into the exact bytes of each
// block, and ModuleSettings, one complete set of blocks.
//
// The encoders refuse a text that does not fit its field with its NUL
// (std::length_error) instead of cutting it: a host that sends a cut name
// would load the wrong file. Tests that need malformed bytes edit the
// encoded vector directly.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xrsm/constants.h"
#include "xrsm/settings.h"

namespace xrsm::hostkit {

// Which host slot answers a block.
enum class ConfigSlot { kQueryConfig, kQueryConfigEx };

// Where the module finds one block: the slot and its arguments, and the
// size the module presets the size word to.
struct BlockAddress {
  ConfigSlot slot;
  int32_t kind;
  int32_t component;
  int32_t block;  // block id; the key for QueryConfigEx
  uint32_t size;
  const char* name;

  friend bool operator==(const BlockAddress& a_left, const BlockAddress& a_right) {
    return a_left.slot == a_right.slot && a_left.kind == a_right.kind && a_left.component == a_right.component &&
           a_left.block == a_right.block;
  }
};

// The module's own blocks: QueryConfig (0, 0x20000, block).
constexpr BlockAddress ModuleBlock(int32_t a_block, uint32_t a_size, const char* a_name) {
  return {ConfigSlot::kQueryConfig, XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, a_block, a_size, a_name};
}
// A component's block: QueryConfig (0, component, block).
constexpr BlockAddress ComponentBlock(int32_t a_component, int32_t a_block, uint32_t a_size, const char* a_name) {
  return {ConfigSlot::kQueryConfig, XRSM_KIND_PROCESS, a_component, a_block, a_size, a_name};
}
// A component's switch: QueryConfig (10003, component, 0).
constexpr BlockAddress SwitchBlock(int32_t a_component, const char* a_name) {
  return {ConfigSlot::kQueryConfig, XRSM_KIND_SWITCHES, a_component, XRSM_BLOCK_SWITCH, XRSM_BLOCK_SWITCH_SIZE, a_name};
}

// clang-format off
inline constexpr BlockAddress kMainBlock = ModuleBlock(XRSM_BLOCK_MAIN, XRSM_BLOCK_MAIN_SIZE, "main settings (block 0)");
inline constexpr BlockAddress kApprovalBlock = ModuleBlock(XRSM_BLOCK_APPROVAL, XRSM_BLOCK_APPROVAL_SIZE, "approval (block 2)");
inline constexpr BlockAddress kTokenKeyBlock = ModuleBlock(XRSM_BLOCK_TOKEN_KEY, XRSM_BLOCK_TOKEN_KEY_SIZE, "token key material (block 10)");
inline constexpr BlockAddress kDownloadBlock = ModuleBlock(XRSM_BLOCK_DOWNLOAD, XRSM_BLOCK_DOWNLOAD_SIZE, "download limits (block 3)");
inline constexpr BlockAddress kPendingBlock = ModuleBlock(XRSM_BLOCK_PENDING, XRSM_BLOCK_PENDING_SIZE, "pending rating (block 5)");
inline constexpr BlockAddress kPostedContentBlock = ModuleBlock(XRSM_BLOCK_POSTED_CONTENT, XRSM_BLOCK_POSTED_CONTENT_SIZE, "posted content types (block 6)");
inline constexpr BlockAddress kDownloadReportSwitchBlock = ModuleBlock(XRSM_BLOCK_DOWNLOAD_REPORT_SWITCH, XRSM_BLOCK_DOWNLOAD_REPORT_SWITCH_SIZE, "download report switch (block 7)");
inline constexpr BlockAddress kUrlTraceBlock = ModuleBlock(XRSM_BLOCK_URL_TRACE, XRSM_BLOCK_URL_TRACE_SIZE, "URL trace capacity (block 8)");
inline constexpr BlockAddress kDownloadReportListBlock = ModuleBlock(XRSM_BLOCK_DOWNLOAD_REPORT_LIST, XRSM_BLOCK_DOWNLOAD_REPORT_LIST_SIZE, "download report list (block 9)");
inline constexpr BlockAddress kScannedStatusBlock = ModuleBlock(XRSM_BLOCK_SCANNED_STATUS, XRSM_BLOCK_SCANNED_STATUS_SIZE, "scanned status codes (block 9527)");
// Component 4's switch is the one block asked through QueryConfigEx.
inline constexpr BlockAddress kUrlFilterSwitch{ConfigSlot::kQueryConfigEx, XRSM_KIND_SWITCHES, XRSM_COMPONENT_URL_FILTER, XRSM_CONFIG_EX_KEY_SWITCH, XRSM_BLOCK_SWITCH_SIZE, "URL filter switch (component 4)"};
inline constexpr BlockAddress kDownloadScanSwitch = SwitchBlock(XRSM_COMPONENT_DOWNLOAD_SCAN, "download scan switch (component 256)");
inline constexpr BlockAddress kContentCheckSwitch = SwitchBlock(XRSM_COMPONENT_CONTENT_CHECK, "content check switch (component 512)");
inline constexpr BlockAddress kHeaderRewriteSwitch = SwitchBlock(XRSM_COMPONENT_HEADER_REWRITE, "header rewrite switch (component 1024)");
inline constexpr BlockAddress kContentCheckFlagsBlock = ComponentBlock(XRSM_COMPONENT_CONTENT_CHECK, XRSM_BLOCK_COMPONENT_DEFAULT, XRSM_BLOCK_CONTENT_CHECK_FLAGS_SIZE, "content check flags (component 512)");
inline constexpr BlockAddress kUrlFilterSettingsBlock = ComponentBlock(XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_SETTINGS, XRSM_BLOCK_URLF_SETTINGS_SIZE, "URL filter settings (component 4, block 7)");
// clang-format on

// Every block the module reads, in start-up order.
inline constexpr BlockAddress kAllBlocks[] = {kMainBlock,
                                              kApprovalBlock,
                                              kUrlFilterSwitch,
                                              kDownloadBlock,
                                              kDownloadReportSwitchBlock,
                                              kDownloadReportListBlock,
                                              kDownloadScanSwitch,
                                              kContentCheckSwitch,
                                              kContentCheckFlagsBlock,
                                              kPendingBlock,
                                              kHeaderRewriteSwitch,
                                              kPostedContentBlock,
                                              kUrlFilterSettingsBlock,
                                              kUrlTraceBlock,
                                              kTokenKeyBlock,
                                              kScannedStatusBlock};

// The bytes of a fixed record.
template <class Record>
std::vector<uint8_t> RecordBytes(const Record& a_record) {
  std::vector<uint8_t> bytes(sizeof(Record));
  std::memcpy(bytes.data(), &a_record, sizeof(Record));
  return bytes;
}

// The names of one template set (block 0). Page lists are comma-separated
// "file<KEY:KEY>" entries with one default entry without keys.
struct TemplateFiles {
  std::string groupPages;
  std::string reasonPages;
  std::string destinationPage;
  std::string destinationPageNoAddress;
  std::string formDataPage;
  std::string contentCheckPage;
};

// Block 0.
struct MainSettings {
  std::string historyFile;
  // Slot texts in order, at most 64 of at most 5 bytes; an empty text is an
  // empty slot, which ends the list for the module.
  std::vector<std::string> excludedExtensions;
  TemplateFiles primary;
  TemplateFiles alternative;
  uint32_t historyMaxEntries = 0;
  uint32_t logOptions = 0;
  uint32_t useAlternativeTemplates = 0;
};

std::vector<uint8_t> EncodeMain(const MainSettings& a_settings);
std::vector<uint8_t> EncodeApproval(const XrsmApprovalSettings& a_settings);
std::vector<uint8_t> EncodeTokenKey(const XrsmTokenKeySettings& a_settings);
// Block 3 with the defaults a host sends when nothing is configured.
XrsmDownloadSettings DefaultDownloadSettings();
std::vector<uint8_t> EncodeDownload(const XrsmDownloadSettings& a_settings);
std::vector<uint8_t> EncodePending(uint32_t a_pendingAllowed);
std::vector<uint8_t> EncodePostedContentTypes(uint32_t a_types);
std::vector<uint8_t> EncodeDownloadReportSwitch(uint8_t a_on);
std::vector<uint8_t> EncodeUrlTraceCapacity(int32_t a_capacity);
std::vector<uint8_t> EncodeDownloadReportList(std::string_view a_extensions);
// At most 16 codes; the rest of the block stays zero.
std::vector<uint8_t> EncodeScannedStatusCodes(std::span<const int32_t> a_codes);
std::vector<uint8_t> EncodeSwitch(bool a_on);
std::vector<uint8_t> EncodeContentCheckFlags(uint8_t a_flags);
std::vector<uint8_t> EncodeUrlFilterOptions(uint32_t a_options);

struct SettingsBlock {
  BlockAddress address;
  std::vector<uint8_t> bytes;
};

// One complete set of settings as a host would keep it. The defaults are
// the values the module itself falls back to, except that every switch
// is off and the main block names no templates.
struct ModuleSettings {
  MainSettings main;
  XrsmApprovalSettings approval{0, XRSM_DEFAULT_APPROVAL_LIFETIME, 0, 0, {}};
  // Zero-filled: every part keeps the module's built-in key material.
  XrsmTokenKeySettings tokenKey{};
  XrsmDownloadSettings download = DefaultDownloadSettings();
  uint32_t pendingAllowed = 0;
  uint32_t postedContentTypes = XRSM_DEFAULT_POSTED_CONTENT_TYPES;
  uint8_t downloadReportOn = 0;
  int32_t urlTraceCapacity = XRSM_DEFAULT_URL_TRACE_CAPACITY;
  std::string downloadReportList;
  std::vector<int32_t> scannedStatusCodes{200};
  bool urlFilterOn = false;
  bool downloadScanOn = false;
  bool contentCheckOn = false;
  uint8_t contentCheckFlags = XRSM_DEFAULT_CONTENT_CHECK_FLAGS;
  bool headerRewriteOn = false;
  uint32_t urlFilterOptions = 0;

  // Every block of kAllBlocks, encoded.
  std::vector<SettingsBlock> Blocks() const;
};

}  // namespace xrsm::hostkit
