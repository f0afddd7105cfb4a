// Values a host must agree on, and the few layout facts that need running
// code: unions whose members share bytes, and the text object's two forms.
#include <gtest/gtest.h>

#include <cstring>

#include "xrsm/xrsm.h"

namespace {

// Both values are widened to long long, so signed and unsigned 32-bit constants compare by value.
struct ConstantRow {
  const char* name;
  long long actual;
  long long expected;
};

// #value keeps the constant's name as written, before macro expansion, so a failing row prints the
// name and not its number.
#define XRSM_ROW(value, expected) \
  ConstantRow { #value, static_cast<long long>(value), static_cast<long long>(expected) }

TEST(AbiConstants, HostAgreedValues) {
  const ConstantRow rows[] = {
      XRSM_ROW(XRSM_MODULE_COMPONENT, 0x20000),
      XRSM_ROW(XRSM_KIND_SWITCHES, 10003),
      XRSM_ROW(XRSM_CONFIG_EX_KEY_SWITCH, 3),
      XRSM_ROW(XRSM_BLOCK_MAIN, 0),
      XRSM_ROW(XRSM_BLOCK_APPROVAL, 2),
      XRSM_ROW(XRSM_BLOCK_DOWNLOAD, 3),
      XRSM_ROW(XRSM_BLOCK_PENDING, 5),
      XRSM_ROW(XRSM_BLOCK_POSTED_CONTENT, 6),
      XRSM_ROW(XRSM_BLOCK_DOWNLOAD_REPORT_SWITCH, 7),
      XRSM_ROW(XRSM_BLOCK_URL_TRACE, 8),
      XRSM_ROW(XRSM_BLOCK_DOWNLOAD_REPORT_LIST, 9),
      XRSM_ROW(XRSM_BLOCK_SCANNED_STATUS, 9527),
      XRSM_ROW(XRSM_BLOCK_URLF_APPROVED_LIST, 1),
      XRSM_ROW(XRSM_BLOCK_URLF_SETTINGS, 7),
      XRSM_ROW(XRSM_RATING_REFUSE, 1),
      XRSM_ROW(XRSM_RATING_PENDING, 2),
      XRSM_ROW(XRSM_DESTINATION_REFUSE, 1),
      XRSM_ROW(XRSM_POSTED_CONTENT_REFUSE, 101),
      XRSM_ROW(XRSM_CONTENT_ANSWER_REFUSE, 3),
      XRSM_ROW(XRSM_CONTENT_ANSWER_REPORT, 104),
      XRSM_ROW(XRSM_CONTENT_PIECE_REQUEST_BODY, 12),
      XRSM_ROW(XRSM_CONTENT_PIECE_RESPONSE_HEADERS, 13),
      XRSM_ROW(XRSM_CONTENT_END_CONTEXT, 1),
      XRSM_ROW(XRSM_CONTENT_START_VALUE, 2),
      XRSM_ROW(XRSM_CONTENT_OPTION_ALTERNATIVE, 0x80),
      XRSM_ROW(XRSM_CONTENT_OPTION_REPORT, 0x40),
      XRSM_ROW(XRSM_CONTENT_OPTION_PAGE, 0x20),
      XRSM_ROW(XRSM_CONTENT_OPTION_REPORT_VALUE, 0x10),
      XRSM_ROW(XRSM_DEFAULT_CONTENT_CHECK_FLAGS,
               XRSM_CONTENT_OPTION_BINARY_TYPE | XRSM_CONTENT_OPTION_REDIRECT),
      XRSM_ROW(XRSM_FEEDBACK_URL_FILTER, 1),
      XRSM_ROW(XRSM_LINK_ADD_TO_LIST_2, 3),
      XRSM_ROW(XRSM_LINK_ADD_TO_LIST_3, 4),
      XRSM_ROW(XRSM_APPROVED_LIST_2, 2),
      XRSM_ROW(XRSM_APPROVED_LIST_3, 3),
      XRSM_ROW(XRSM_PROCESS_VERDICT_SELECTOR, 1087),
      XRSM_ROW(XRSM_IMAGE_DIGEST_SELECTOR, 2),
      XRSM_ROW(XRSM_PLATFORM_RESULT_OUTPUT_TOO_SMALL, static_cast<int32_t>(XRSM_PLATFORM_OUTPUT_TOO_SMALL)),
  };
  // EXPECT, not ASSERT: one run reports each wrong row.
  for (const ConstantRow& row : rows) {
    EXPECT_EQ(row.actual, row.expected) << row.name;
  }
  // A string does not fit the numeric table, so its text is compared here.
  EXPECT_STREQ(XRSM_FEEDBACK_URLF_RECORD_NAME, "QDR_XrProxy_URLF_002");
}

// The posted-content request names the first bytes of the reserved area;
// a host reading the area as raw bytes sees the same values.
TEST(AbiComponents, PostedUrlSharesTheReservedArea) {
  // EXPECT_EQ on const char* compares addresses, not text, so the very pointer stored must come
  // back.
  static const char kUrl[] = "http://example.test/form";
  ComponentRequest request;
  std::memset(&request, 0, sizeof request);
  request.posted.urlSize = sizeof kUrl;
  request.posted.url = kUrl;

  uint32_t size = 0;
  const char* url = nullptr;
  // The size is read from bytes 0 to 3 and the pointer from byte 8 on; memcpy avoids reading
  // through a pointer of the wrong type or alignment.
  std::memcpy(&size, request.reserved + 0, sizeof size);
  std::memcpy(&url, request.reserved + 8, sizeof url);
  EXPECT_EQ(size, sizeof kUrl);
  EXPECT_EQ(url, kUrl);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&request);
  // The same pointer must appear at byte 32 of the whole request, which places the reserved area
  // at 32 - 8 = 24.
  std::memcpy(&url, bytes + 32, sizeof url);
  EXPECT_EQ(url, kUrl);
}

// A host fills the text object one of two ways; both leave the bytes where
// the module reads them.
TEST(AbiHeaderRewrite, TextObjectInlineAndOutOfLine) {
  XrsmHeaderRewriteAnswer answer;
  std::memset(&answer, 0, sizeof answer);
  // The 14 characters go in without a NUL; the memset above left a zero behind them.
  std::memcpy(answer.headers.storage.inlineText, "GET / HTTP/1.1", 14);
  answer.headers.length = 14;
  answer.headers.capacity = 15;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&answer);
  EXPECT_EQ(0, std::memcmp(bytes, "GET / HTTP/1.1", 14));

  static const char kLong[] = "GET /a/long/path HTTP/1.1\r\nHost: h\r\n";
  // The pointer shares its storage with the inline text and overwrites the first bytes of it, so
  // offset 0 of the answer now holds an address where it held characters before.
  answer.headers.storage.pointer = kLong;
  // sizeof counts the closing NUL: the length is 36 and the capacity 37.
  answer.headers.length = sizeof kLong - 1;
  answer.headers.capacity = sizeof kLong;
  const char* pointer = nullptr;
  std::memcpy(&pointer, bytes, sizeof pointer);
  EXPECT_EQ(pointer, kLong);
  EXPECT_GE(answer.headers.capacity, static_cast<uint64_t>(XRSM_TEXT_INLINE_CAPACITY));
}

}  // namespace
