// What the fake host keeps of calls whose records point at module-owned
// texts, and the release faults it must catch beyond host memory: an
// answer released on another handle than the one it came from, and a
// platform handle never closed. Each test plays the module by calling
// through the table.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakehost/fake_host_test.h"
#include "xrsm/components.h"
#include "xrsm/download.h"

namespace xrsm::fakehost {
namespace {

class FakeHostRecords : public FakeHostTest {};

// The module releases both texts right after PostDigest returns, so the
// call must keep their characters, not only the record's pointers.
TEST_F(FakeHostRecords, DigestRecordKeepsCopiesOfItsTexts) {
  std::u16string url = u"http://example.test/setup.exe";
  std::u16string origin = u"http://example.test/start";
  DownloadFileRecord record{};
  record.url = url.c_str();
  record.originUrl = origin.c_str();
  record.size = 77;
  ASSERT_EQ(fake.Table()->PostDigest(3, XRSM_COMPONENT_DOWNLOAD_SCAN, 0, &record), 0);
  url.assign(url.size(), u'X');
  origin.assign(origin.size(), u'Y');

  const auto call = fake.Last("PostDigest");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->wide, u"http://example.test/setup.exe");
  EXPECT_EQ(call->originUrl, u"http://example.test/start");
  EXPECT_EQ(call->As<DownloadFileRecord>().size, 77u);

  // A text the module could not convert is passed as null and stays empty.
  DownloadFileRecord bare{};
  ASSERT_EQ(fake.Table()->PostDigest(3, XRSM_COMPONENT_DOWNLOAD_SCAN, 0, &bare), 0);
  const auto second = fake.Last("PostDigest");
  EXPECT_TRUE(second->wide.empty());
  EXPECT_TRUE(second->originUrl.empty());
  EXPECT_EQ(second->As<DownloadFileRecord>().url, nullptr);
}

TEST_F(FakeHostRecords, AnswerReleasedOnAnotherHandleIsAFault) {
  const HostInterface& host = *fake.Table();
  const XrsmHandle first = host.OpenComponent(3, XRSM_COMPONENT_CONTENT_CHECK);
  const XrsmHandle second = host.OpenComponent(3, XRSM_COMPONENT_CONTENT_CHECK);
  fake.SetAnswer(XRSM_COMPONENT_CONTENT_CHECK, XRSM_CONTENT_PIECE_URL, ComponentAnswer{0, {1, 2}});
  const uint32_t value = 0;
  ComponentRequest request{};
  request.type = XRSM_CONTENT_PIECE_URL;
  request.version = XRSM_REQUEST_VERSION;
  request.size = sizeof value;
  request.record = &value;
  ComponentOutput output{};
  host.CallComponent(first, &request, &output);
  host.FreeOutput(second, &output);
  EXPECT_TRUE(Mentions(fake.Problems(), "on another handle")) << ::testing::PrintToString(fake.Problems());
  fake.ResetProblems();

  // Released on its own handle, the same answer is sound.
  ComponentOutput again{};
  host.CallComponent(first, &request, &again);
  host.FreeOutput(first, &again);
  host.CloseComponent(first);
  host.CloseComponent(second);
  EXPECT_TRUE(fake.Problems().empty()) << ::testing::PrintToString(fake.Problems());
}

TEST_F(FakeHostRecords, PlatformHandleLeftOpenIsAFault) {
  const HostInterface& host = *fake.Table();
  const XrsmHandle handle =
      host.OpenPlatformHandle(XRSM_PLATFORM_PROCESS_VERDICT_ID, XRSM_PLATFORM_PROCESS_VERDICT_SUB_ID);
  ASSERT_NE(handle, 0u);
  EXPECT_NONFATAL_FAILURE(ExpectNoLeaks(), "ClosePlatformHandle never called");
  host.ClosePlatformHandle(handle);
  EXPECT_TRUE(fake.Problems().empty()) << ::testing::PrintToString(fake.Problems());
}

}  // namespace
}  // namespace xrsm::fakehost
