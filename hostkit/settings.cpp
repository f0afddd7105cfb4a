/*
 * Turns setting values into the byte blocks a host serves. Each encoder fills a fixed record and
 * copies its raw bytes with RecordBytes, so the record layout is the format.
 * ModuleSettings::Blocks calls the encoders and pairs each result with its address. Texts and
 * lists that exceed their fields throw std::length_error before a block is returned.
 */
#include "hostkit/settings.h"

#include <stdexcept>

namespace xrsm::hostkit {

namespace {

// Copies a text into a fixed field, keeping room for its NUL.
template <size_t N>
void PutText(char (&a_field)[N], std::string_view a_text, const char* a_what) {
  // Equality is refused as well, because the NUL needs a byte: a field of 6 takes 5 bytes and
  // throws at 6.
  if (a_text.size() >= N) {
    throw std::length_error(std::string(a_what) + " holds " + std::to_string(a_text.size()) +
                            " bytes; the field takes at most " + std::to_string(N - 1));
  }
  // Clearing the whole field supplies the NUL and leaves no old bytes behind a shorter text.
  std::memset(a_field, 0, N);
  std::memcpy(a_field, a_text.data(), a_text.size());
}

// The labels go into the exception text and are the same for the primary and the alternative set,
// so an error names the field but not the set.
void PutTemplateFiles(XrsmTemplateFileSet& a_set, const TemplateFiles& a_files) {
  PutText(a_set.groupPages, a_files.groupPages, "group page list");
  PutText(a_set.reasonPages, a_files.reasonPages, "reason page list");
  PutText(a_set.destinationPage, a_files.destinationPage, "destination page");
  PutText(a_set.destinationPageNoAddress, a_files.destinationPageNoAddress, "destination page without address");
  PutText(a_set.formDataPage, a_files.formDataPage, "form-data page");
  PutText(a_set.contentCheckPage, a_files.contentCheckPage, "content-check page");
}

// Fields an encoder does not set must be zero, since RecordBytes copies the whole record, padding
// included.
template <class Record>
Record Zeroed() {
  Record record;
  std::memset(&record, 0, sizeof(record));
  return record;
}

}  // namespace

std::vector<uint8_t> EncodeMain(const MainSettings& a_settings) {
  auto block = Zeroed<XrsmMainSettings>();
  PutText(block.historyFile, a_settings.historyFile, "history file name");
  // Checked before the loop, which writes slots by index and would otherwise run past the array.
  if (a_settings.excludedExtensions.size() > XRSM_EXCLUDED_EXTENSION_SLOTS) {
    throw std::length_error("more than 64 excluded extensions");
  }
  // Slots after the last given text stay zero and so read as empty. Each text must also fit its
  // slot, or PutText throws.
  for (size_t slot = 0; slot < a_settings.excludedExtensions.size(); ++slot) {
    PutText(block.excludedExtensions[slot], a_settings.excludedExtensions[slot], "excluded extension");
  }
  PutTemplateFiles(block.primary, a_settings.primary);
  PutTemplateFiles(block.alternative, a_settings.alternative);
  block.historyMaxEntries = a_settings.historyMaxEntries;
  block.logOptions = a_settings.logOptions;
  block.useAlternativeTemplates = a_settings.useAlternativeTemplates;
  return RecordBytes(block);
}

// The caller's record is copied as it stands, without checks on its values; the token key and
// download encoders do the same.
std::vector<uint8_t> EncodeApproval(const XrsmApprovalSettings& a_settings) { return RecordBytes(a_settings); }

std::vector<uint8_t> EncodeTokenKey(const XrsmTokenKeySettings& a_settings) { return RecordBytes(a_settings); }

// The braces zero every field not assigned below. ModuleSettings starts its download member from
// this result, so a caller can change single limits and keep the rest.
XrsmDownloadSettings DefaultDownloadSettings() {
  XrsmDownloadSettings settings{};
  settings.downloadScanTypeMask = XRSM_DEFAULT_DOWNLOAD_SCAN_TYPE_MASK;
  settings.maxScanFileSize = XRSM_DEFAULT_MAX_SCAN_FILE_SIZE;
  settings.maxCompressedContentSize = XRSM_DEFAULT_MAX_COMPRESSED_CONTENT_SIZE;
  settings.maxArchiveItems = XRSM_DEFAULT_MAX_ARCHIVE_ITEMS;
  settings.maxPendingScanTasks = XRSM_DEFAULT_MAX_PENDING_SCAN_TASKS;
  settings.unused20 = XRSM_DEFAULT_DOWNLOAD_UNUSED20;
  return settings;
}

std::vector<uint8_t> EncodeDownload(const XrsmDownloadSettings& a_settings) { return RecordBytes(a_settings); }

std::vector<uint8_t> EncodePending(uint32_t a_pendingAllowed) {
  auto block = Zeroed<XrsmPendingSettings>();
  block.pendingAllowed = a_pendingAllowed;
  return RecordBytes(block);
}

std::vector<uint8_t> EncodePostedContentTypes(uint32_t a_types) {
  XrsmPostedContentSettings block{a_types};
  return RecordBytes(block);
}

// The byte is passed on as given, unlike in EncodeSwitch, which reduces its value to 1 or 0.
std::vector<uint8_t> EncodeDownloadReportSwitch(uint8_t a_on) {
  XrsmDownloadReportSwitch block{a_on};
  return RecordBytes(block);
}

std::vector<uint8_t> EncodeUrlTraceCapacity(int32_t a_capacity) {
  XrsmUrlTraceSettings block{a_capacity};
  return RecordBytes(block);
}

// An empty text is valid and gives an all-zero block; the whole list must fit one field together
// with its NUL.
std::vector<uint8_t> EncodeDownloadReportList(std::string_view a_extensions) {
  auto block = Zeroed<XrsmDownloadReportList>();
  PutText(block.extensions, a_extensions, "download report list");
  return RecordBytes(block);
}

// Codes keep their order from slot 0: {200, 404} fills slots 0 and 1 and leaves the others zero.
// An empty span gives a block of zeros.
std::vector<uint8_t> EncodeScannedStatusCodes(std::span<const int32_t> a_codes) {
  if (a_codes.size() > XRSM_SCANNED_STATUS_SLOTS) {
    throw std::length_error("more than 16 scanned status codes");
  }
  auto block = Zeroed<XrsmScannedStatusCodes>();
  for (size_t slot = 0; slot < a_codes.size(); ++slot) block.codes[slot] = a_codes[slot];
  return RecordBytes(block);
}

// Serves the four component switches in Blocks, which share one record type and differ only in
// their address.
std::vector<uint8_t> EncodeSwitch(bool a_on) {
  auto block = Zeroed<XrsmSwitchBlock>();
  block.on = a_on ? 1 : 0;
  return RecordBytes(block);
}

std::vector<uint8_t> EncodeContentCheckFlags(uint8_t a_flags) {
  auto block = Zeroed<XrsmContentCheckFlags>();
  block.flags = a_flags;
  return RecordBytes(block);
}

std::vector<uint8_t> EncodeUrlFilterOptions(uint32_t a_options) {
  auto block = Zeroed<XrsmUrlFilterSettings>();
  block.options = a_options;
  return RecordBytes(block);
}

// The entries follow the order of kAllBlocks, and the two lists have to be changed together.
// Address and encoder are paired by hand: nothing here compares the size in the address with the
// number of bytes encoded. If one encoder throws, the caller gets no list at all.
std::vector<SettingsBlock> ModuleSettings::Blocks() const {
  return {
      {kMainBlock, EncodeMain(main)},
      {kApprovalBlock, EncodeApproval(approval)},
      {kUrlFilterSwitch, EncodeSwitch(urlFilterOn)},
      {kDownloadBlock, EncodeDownload(download)},
      {kDownloadReportSwitchBlock, EncodeDownloadReportSwitch(downloadReportOn)},
      {kDownloadReportListBlock, EncodeDownloadReportList(downloadReportList)},
      {kDownloadScanSwitch, EncodeSwitch(downloadScanOn)},
      {kContentCheckSwitch, EncodeSwitch(contentCheckOn)},
      {kContentCheckFlagsBlock, EncodeContentCheckFlags(contentCheckFlags)},
      {kPendingBlock, EncodePending(pendingAllowed)},
      {kHeaderRewriteSwitch, EncodeSwitch(headerRewriteOn)},
      {kPostedContentBlock, EncodePostedContentTypes(postedContentTypes)},
      {kUrlFilterSettingsBlock, EncodeUrlFilterOptions(urlFilterOptions)},
      {kUrlTraceBlock, EncodeUrlTraceCapacity(urlTraceCapacity)},
      {kTokenKeyBlock, EncodeTokenKey(tokenKey)},
      {kScannedStatusBlock, EncodeScannedStatusCodes(scannedStatusCodes)},
  };
}

}  // namespace xrsm::hostkit
