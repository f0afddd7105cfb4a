/*
 * Asks the host for the module's settings block by block and keeps the values for the rest of the
 * module. Settings that are a single field share one table and one reader, ReadScalar, which
 * stores them in atomics. The larger blocks have their own methods, which query into a local
 * buffer and then copy into members guarded by m_mutex; the getters return copies made under that
 * mutex. ReadMainBlock has to come first, because TakeLogOptions and LoadExcludedExtensions work
 * on the stored main block and not on the host. Depending on the setting, a failed query keeps the
 * old value, takes a fallback or is returned to the caller.
 */
#include "module/settings.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <variant>

#include "module/settings_report_list.h"
#include "support/ascii_case.h"
#include "support/trace.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("module/settings")

namespace Vantle {
namespace {

// Where a block is asked for: QueryConfig (kind, component, block), except
// component 4's switch, which is QueryConfigEx (10003, 4, key 3).
struct BlockAddress {
  int32_t kind;
  int32_t component;
  int32_t block;
};

constexpr BlockAddress ComponentBlock(int32_t a_component, int32_t a_block) {
  return {XRSM_KIND_PROCESS, a_component, a_block};
}
constexpr BlockAddress ModuleBlock(int32_t a_block) { return ComponentBlock(XRSM_MODULE_COMPONENT, a_block); }
constexpr BlockAddress Switch(int32_t a_component) { return {XRSM_KIND_SWITCHES, a_component, XRSM_BLOCK_SWITCH}; }

// Every block buffer is zero-filled and its size word preset to the block
// size, so a host that writes less leaves zeros behind.
int32_t QueryBlock(const Host& a_host, const BlockAddress& a_address, void* a_buffer, uint64_t a_size) {
  std::memset(a_buffer, 0, a_size);
  // The host gets its own copy of the size to write to. What it leaves there is not looked at; the
  // zero-fill alone covers a short answer.
  uint64_t size = a_size;
  // Both conditions are needed: the other components' switches, and this component's own settings
  // block, go through QueryConfig.
  if (a_address.kind == XRSM_KIND_SWITCHES && a_address.component == XRSM_COMPONENT_URL_FILTER) {
    return a_host.QueryConfigEx(a_address.kind, a_address.component, XRSM_CONFIG_EX_KEY_SWITCH, a_buffer, &size);
  }
  return a_host.QueryConfig(a_address.kind, a_address.component, a_address.block, a_buffer, &size);
}

// The size is taken from the type, so buffer and size cannot disagree. Block has to be a plain
// structure, because QueryBlock fills it with memset.
template <typename Block>
int32_t QueryModuleBlock(const Host& a_host, int32_t a_block, Block& a_out) {
  return QueryBlock(a_host, ModuleBlock(a_block), &a_out, sizeof(Block));
}

// A module block the host could not serve is traced and reported to it.
void ReportFailedBlock(const Host& a_host, uint16_t a_traceNumber, int32_t a_result) {
  XRSM_TRACE(Trace::kManager, Trace::kError, a_traceNumber, a_result);
  a_host.ReportError(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, a_result);
}

// A fixed-size text field, cut at its terminator or at the field's end.
std::string_view FieldText(const char* a_field, size_t a_size) { return {a_field, strnlen(a_field, a_size)}; }

// The largest block a scalar setting is read from: every row's buffer.
constexpr size_t kLargestScalarBlock = sizeof(XrsmUrlFilterSettings);
// A row that reads a new block type needs its size added here; a block larger than the buffer
// would make QueryBlock write past its end.
static_assert(kLargestScalarBlock >= sizeof(XrsmSwitchBlock) && kLargestScalarBlock >= sizeof(XrsmContentCheckFlags) &&
                  kLargestScalarBlock >= sizeof(XrsmPendingSettings) &&
                  kLargestScalarBlock >= sizeof(XrsmPostedContentSettings) &&
                  kLargestScalarBlock >= sizeof(XrsmUrlTraceSettings) &&
                  kLargestScalarBlock >= sizeof(XrsmDownloadReportSwitch),
              "every scalar block fits the buffer");

// A failed query of a scalar setting is reported to the host and traced as
// an error, or only traced as a warning; the setting then keeps its value
// or takes its fallback.
enum class Failure : uint8_t { kReport, kWarn };
// With kKeep a failed re-read leaves a switch as it was last set; with kFallback the same failure
// overwrites it.
enum class Without : uint8_t { kKeep, kFallback };

}  // namespace

// One setting that is one field of one block.
struct CScanSettings::ScalarRead {
  using Target = std::variant<std::atomic<bool> CScanSettings::*, std::atomic<uint8_t> CScanSettings::*,
                              std::atomic<uint32_t> CScanSettings::*, std::atomic<int32_t> CScanSettings::*>;

  BlockAddress address;
  // Passed to the host as the block size and used to zero the buffer, so it must be the size of
  // the whole block and not of the field.
  uint32_t blockSize;
  uint32_t fieldOffset;
  uint32_t fieldSize;  // 1 or 4 bytes, read as an unsigned value
  Failure onFailure;
  // Used for warnings only; a failure with kReport is traced under the manager category.
  uint32_t traceCategory;
  uint16_t traceNumber;
  Without without;
  // Read only when the row says kFallback; in a kKeep row it has no effect.
  uint32_t fallback;
  // The alternative held here decides the type, and so the width, that the value is converted to
  // when stored.
  Target target;
};

// Expands to three initialisers, blockSize, fieldOffset and fieldSize, so it has to stand second
// in a row and follow the member order of ScalarRead.
#define XRSM_SETTINGS_FIELD(Block, member) \
  sizeof(Block), static_cast<uint32_t>(offsetof(Block, member)), sizeof(Block::member)

// In the order of CScanSettings::Scalar.
const CScanSettings::ScalarRead CScanSettings::kScalarReads[] = {
    {Switch(XRSM_COMPONENT_URL_FILTER), XRSM_SETTINGS_FIELD(XrsmSwitchBlock, on), Failure::kWarn, Trace::kManager, 4,
     Without::kKeep, 0, &CScanSettings::m_urlFilterOn},
    {ModuleBlock(XRSM_BLOCK_DOWNLOAD_REPORT_SWITCH), XRSM_SETTINGS_FIELD(XrsmDownloadReportSwitch, downloadReportOn),
     Failure::kWarn, Trace::kManager, 7, Without::kKeep, 0, &CScanSettings::m_downloadReportOn},
    {Switch(XRSM_COMPONENT_DOWNLOAD_SCAN), XRSM_SETTINGS_FIELD(XrsmSwitchBlock, on), Failure::kWarn, Trace::kManager, 9,
     Without::kKeep, 0, &CScanSettings::m_downloadScanOn},
    {Switch(XRSM_COMPONENT_CONTENT_CHECK), XRSM_SETTINGS_FIELD(XrsmSwitchBlock, on), Failure::kWarn, Trace::kManager, 10,
     Without::kFallback, 0, &CScanSettings::m_contentCheckOn},
    {ComponentBlock(XRSM_COMPONENT_CONTENT_CHECK, XRSM_BLOCK_COMPONENT_DEFAULT),
     XRSM_SETTINGS_FIELD(XrsmContentCheckFlags, flags), Failure::kWarn, Trace::kManager, 11, Without::kFallback,
     XRSM_DEFAULT_CONTENT_CHECK_FLAGS, &CScanSettings::m_contentCheckFlags},
    {ModuleBlock(XRSM_BLOCK_PENDING), XRSM_SETTINGS_FIELD(XrsmPendingSettings, pendingAllowed), Failure::kReport,
     Trace::kManager, 12, Without::kFallback, 0, &CScanSettings::m_pendingAllowed},
    {Switch(XRSM_COMPONENT_HEADER_REWRITE), XRSM_SETTINGS_FIELD(XrsmSwitchBlock, on), Failure::kWarn, Trace::kManager,
     13, Without::kFallback, 0, &CScanSettings::m_headerRewriteOn},
    {ModuleBlock(XRSM_BLOCK_POSTED_CONTENT), XRSM_SETTINGS_FIELD(XrsmPostedContentSettings, postedContentTypes),
     Failure::kReport, Trace::kManager, 14, Without::kFallback, XRSM_DEFAULT_POSTED_CONTENT_TYPES,
     &CScanSettings::m_postedContentTypes},
    {ComponentBlock(XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_SETTINGS), XRSM_SETTINGS_FIELD(XrsmUrlFilterSettings, options),
     Failure::kWarn, Trace::kFeedback, 15, Without::kFallback, 0, &CScanSettings::m_urlFilterOptions},
    {ModuleBlock(XRSM_BLOCK_URL_TRACE), XRSM_SETTINGS_FIELD(XrsmUrlTraceSettings, capacity), Failure::kReport,
     Trace::kManager, 16, Without::kFallback, static_cast<uint32_t>(XRSM_DEFAULT_URL_TRACE_CAPACITY),
     &CScanSettings::m_urlTraceCapacity},
};

#undef XRSM_SETTINGS_FIELD

// Queries the row's block into a raw buffer, picks the one field out by offset and size, and
// stores it through the row's member pointer. The host is called without m_mutex.
void CScanSettings::ReadScalar(const Host& a_host, Scalar a_setting) {
  // The enumerator's value is the row index, so kUrlTraceCapacity must stay the last one. The
  // check covers the number of rows only; their order has to be kept by hand.
  static_assert(std::size(kScalarReads) == static_cast<size_t>(Scalar::kUrlTraceCapacity) + 1,
                "one row per scalar setting");
  const ScalarRead& row = kScalarReads[static_cast<size_t>(a_setting)];
  // A switch is non-zero for on; a narrower setting takes the low bits.
  const auto store = [this, &row](uint32_t a_value) {
    // The visitor is instantiated for each atomic type. A field value of 256, for example, becomes
    // true in a bool setting but 0 in a uint8_t one.
    std::visit(
        [this, a_value](auto a_member) {
          auto& setting = this->*a_member;
          // Relaxed order is enough for a value that stands alone and announces no other data.
          setting.store(static_cast<typename std::remove_reference_t<decltype(setting)>::value_type>(a_value),
                        std::memory_order_relaxed);
        },
        row.target);
  };
  // The host fills these bytes as if they were the row's block, hence the alignment for members of
  // up to 8 bytes.
  alignas(8) unsigned char buffer[kLargestScalarBlock];
  const int32_t result = QueryBlock(a_host, row.address, buffer, row.blockSize);
  if (result == 0) {
    uint32_t value = 0;
    if (row.fieldSize == 1) {
      value = buffer[row.fieldOffset];
    } else {
      // memcpy reads the field out of the byte buffer without breaking the aliasing rules. Sizes
      // other than 1 also take this path, so a row's field must then have 4 bytes.
      std::memcpy(&value, buffer + row.fieldOffset, sizeof(value));
    }
    store(value);
    return;
  }
  if (row.onFailure == Failure::kReport) {
    ReportFailedBlock(a_host, row.traceNumber, result);
  } else {
    XRSM_TRACE(row.traceCategory, Trace::kWarning, row.traceNumber, result);
  }
  // Reached only after a failed query, since success has returned above. Without a fallback the
  // setting is left untouched.
  if (row.without == Without::kFallback) store(row.fallback);
}

// Zeroes the main block, so a getter called before the first ReadMainBlock returns zeros instead
// of random bytes.
CScanSettings::CScanSettings() : m_main{} {}

int32_t CScanSettings::ReadMainBlock(const Host& a_host) {
  // Read into a local block first: a failed query leaves the stored one intact, and the host is
  // not called while m_mutex is held.
  XrsmMainSettings block;
  const int32_t result = QueryModuleBlock(a_host, XRSM_BLOCK_MAIN, block);
  if (result != 0) {
    ReportFailedBlock(a_host, 1, result);
    return result;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_main = block;
  return 0;
}

// Takes effect separately from ReadMainBlock: until this is called, a newly read main block does
// not change the log options in force.
void CScanSettings::TakeLogOptions() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_logOptions.store(m_main.logOptions, std::memory_order_relaxed);
}

void CScanSettings::LoadExcludedExtensions() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_excludedExtensions.clear();
  for (const auto& slot : m_main.excludedExtensions) {
    const std::string_view text = FieldText(slot, sizeof(slot));
    // The first empty slot ends the list: "exe", "", "zip" yields only "exe".
    if (text.empty()) break;
    // Stored in lower case to match the look-up in IsExcludedExtension; "EXE" and "exe" become one
    // entry.
    m_excludedExtensions.insert(LowerAscii(text));
  }
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 2, static_cast<uint64_t>(m_excludedExtensions.size()));
}

void CScanSettings::ReadApprovalBlock(const Host& a_host) {
  XrsmApprovalSettings block;
  const int32_t result = QueryModuleBlock(a_host, XRSM_BLOCK_APPROVAL, block);
  // If the query fails, these defaults replace the values of an earlier read; the old approval
  // settings are not kept.
  ApprovalSettings values;
  if (result != 0) {
    ReportFailedBlock(a_host, 3, result);
  } else {
    values.approvalEnabled = block.approvalEnabled;
    values.approvalLifetime = block.approvalLifetime;
    values.challengeEnabled = block.challengeEnabled;
    values.challengeDigits = block.challengeDigits;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_approval = values;
}

void CScanSettings::ReadUrlFilterSwitch(const Host& a_host) { ReadScalar(a_host, Scalar::kUrlFilterSwitch); }

// The limits are exchanged one by one, not as a unit, so a reader on another thread may briefly
// see new limits beside old ones.
void CScanSettings::ApplyDownloadLimits(const XrsmDownloadSettings& a_block) noexcept {
  m_downloadScanTypeMask.exchange(a_block.downloadScanTypeMask);
  m_maxScanFileSize.exchange(a_block.maxScanFileSize);
  m_maxCompressedContentSize.exchange(static_cast<uint64_t>(a_block.maxCompressedContentSize));
  m_maxArchiveItems.exchange(a_block.maxArchiveItems);
  m_maxPendingScanTasks.exchange(a_block.maxPendingScanTasks);
}

// The parts fail independently: a missing limits block does not stop the switches and the report
// list from being read.
void CScanSettings::ReadDownloadScanSettings(const Host& a_host) {
  XrsmDownloadSettings limits;
  const int32_t limitsResult = QueryModuleBlock(a_host, XRSM_BLOCK_DOWNLOAD, limits);
  if (limitsResult != 0) {
    ReportFailedBlock(a_host, 5, limitsResult);
    // All five fields are set, because the failed query may have left zeros or part of an answer
    // in the block. Limits from an earlier read are replaced as well.
    limits.downloadScanTypeMask = XRSM_DEFAULT_DOWNLOAD_SCAN_TYPE_MASK;
    limits.maxScanFileSize = XRSM_DEFAULT_MAX_SCAN_FILE_SIZE;
    limits.maxCompressedContentSize = XRSM_DEFAULT_MAX_COMPRESSED_CONTENT_SIZE;
    limits.maxArchiveItems = XRSM_DEFAULT_MAX_ARCHIVE_ITEMS;
    limits.maxPendingScanTasks = XRSM_DEFAULT_MAX_PENDING_SCAN_TASKS;
  }
  ApplyDownloadLimits(limits);
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 6, limits.downloadScanTypeMask, limits.maxScanFileSize,
             limits.maxCompressedContentSize, limits.maxArchiveItems, limits.maxPendingScanTasks);

  ReadScalar(a_host, Scalar::kDownloadReportSwitch);

  XrsmDownloadReportList reportList;
  const int32_t listResult = QueryModuleBlock(a_host, XRSM_BLOCK_DOWNLOAD_REPORT_LIST, reportList);
  if (listResult == 0) {
    // The list goes into the process-wide CDownloadReportList, where IsReportedDownload looks it
    // up. If the query fails, the previous list stays.
    CDownloadReportList::Instance().Replace(FieldText(reportList.extensions, sizeof(reportList.extensions)));
  } else {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 8, listResult);
  }

  ReadScalar(a_host, Scalar::kDownloadScanSwitch);
}

// The two reads are independent: a failed switch query turns the check off, while failed flags
// take their default.
void CScanSettings::ReadContentCheckSettings(const Host& a_host) {
  ReadScalar(a_host, Scalar::kContentCheckSwitch);
  ReadScalar(a_host, Scalar::kContentCheckFlags);
}

// A failed query is reported to the host and sets the value to 0, even if an earlier read had
// allowed it.
void CScanSettings::ReadPendingBlock(const Host& a_host) { ReadScalar(a_host, Scalar::kPendingAllowed); }

void CScanSettings::ReadHeaderRewriteSwitch(const Host& a_host) { ReadScalar(a_host, Scalar::kHeaderRewriteSwitch); }

void CScanSettings::ReadPostedContentBlock(const Host& a_host) { ReadScalar(a_host, Scalar::kPostedContentTypes); }

void CScanSettings::ReadUrlFilterSettings(const Host& a_host) { ReadScalar(a_host, Scalar::kUrlFilterOptions); }

void CScanSettings::ReadUrlTraceBlock(const Host& a_host) { ReadScalar(a_host, Scalar::kUrlTraceCapacity); }

void CScanSettings::ReadTokenKeyBlock(const Host& a_host) {
  XrsmTokenKeySettings block;
  const int32_t result = QueryModuleBlock(a_host, XRSM_BLOCK_TOKEN_KEY, block);
  // The block is optional: most hosts leave the built-in key material.
  if (result != 0) {
    XRSM_TRACE(Trace::kManager, Trace::kInformation, 50, result);
    // The failed call may have written part of the block, so it is reset before it is stored.
    block = XrsmTokenKeySettings{};
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tokenKey = block;
}

// Unlike the scalar settings, a failed query has no fallback: the stored list stays as it was and
// the code is returned, which makes Init fail.
int32_t CScanSettings::ReadScannedStatusCodes(const Host& a_host) {
  XrsmScannedStatusCodes block;
  const int32_t result = QueryModuleBlock(a_host, XRSM_BLOCK_SCANNED_STATUS, block);
  if (result != 0) {
    ReportFailedBlock(a_host, 17, result);
    return result;
  }
  std::vector<int32_t> codes;
  for (int32_t code : block.codes) {
    // Zero entries are skipped wherever they stand, so 200, 0, 404 gives 200 and 404. This also
    // drops the zeros left by a host that writes less than the block.
    if (code != 0) codes.push_back(code);
  }
  // An answer without any code means that only 200 is scanned, so the list is not empty after a
  // successful read.
  if (codes.empty()) codes.push_back(200);
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 18, static_cast<uint64_t>(codes.size()));
  // The list is built before the lock is taken. After the swap the old one sits in codes, which is
  // destroyed after the lock, so it is freed outside it.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scannedStatusCodes.swap(codes);
  return 0;
}

// Returns the whole block by value, so callers can read several fields of one consistent state
// without holding the lock.
XrsmMainSettings CScanSettings::MainBlock() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_main;
}

uint32_t CScanSettings::HistorySetting() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_main.historyMaxEntries;
}

ApprovalSettings CScanSettings::Approval() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_approval;
}

XrsmTokenKeySettings CScanSettings::TokenKey() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tokenKey;
}

bool CScanSettings::IsExcludedExtension(std::string_view a_extension) const {
  // Lower-cased before the lock is taken, which keeps the string work out of the guarded section.
  const std::string lower = LowerAscii(a_extension);
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_excludedExtensions.count(lower) != 0;
}

std::set<std::string> CScanSettings::ExcludedExtensions() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_excludedExtensions;
}

std::vector<int32_t> CScanSettings::ScannedStatusCodes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_scannedStatusCodes;
}

// Codes match exactly: 206 counts only if it is listed itself, not because 200 is.
bool CScanSettings::IsScannedStatusCode(int32_t a_code) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::find(m_scannedStatusCodes.begin(), m_scannedStatusCodes.end(), a_code) != m_scannedStatusCodes.end();
}

}  // namespace Vantle
