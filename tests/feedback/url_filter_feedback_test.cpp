/*
 * Runs the URL filter feedback against a fake host and checks the records the host receives after
 * decoding them from the submitted bytes. A test prepares the client's path, the platform's
 * answers and the host's features as it needs them, makes a transaction of the client process, and
 * then either builds one record directly or lets the refusal rules decide which are sent. The fake
 * host logs the calls and the checks read that log, so the tables of rows clear it before each
 * row. A record goes out through SubmitFeedback, or through SubmitFeedbackEx when the client's
 * path goes along with it.
 */
#include "feedback/url_filter_feedback.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "feedback_test_support.h"
#include "support/module_info.h"
#include "xrsm/platform.h"

namespace Vantle::feedback_test {
namespace {

using xrsm::fakehost::PlatformAnswer;

// Twenty bytes, the length of a SHA-1, counting up from a_first: Digest(0x40) runs from 0x40 to
// 0x53. Different first values let a test see which source a digest came from.
std::string Digest(uint8_t a_first) {
  std::string digest(20, '\0');
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<char>(a_first + i);
  return digest;
}

// A platform answer of a_size bytes carrying the digest at offset 24.
PlatformAnswer DigestAnswer(const std::string& a_digest, size_t a_size = sizeof(XrsmImageDigestAnswer)) {
  // The filler makes a digest read from any other offset come out wrong. a_size must be at least
  // 44, since the copy of 20 bytes to offset 24 is not checked against it.
  PlatformAnswer answer;
  answer.output.assign(a_size, 0xEE);
  std::memcpy(answer.output.data() + 24, a_digest.data(), a_digest.size());
  return answer;
}

// Each 32-bit half holds two 16-bit numbers, the upper one first: a high half of 0x00020005 would
// start the version with 2.5.
std::string ExpectedVersion() {
  uint32_t high = 0;
  uint32_t low = 0;
  GetModuleVersion(&high, &low);
  char text[64];
  std::snprintf(text, sizeof(text), "EE_Vantle_%u.%u.%u.%u", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
  return text;
}

class UrlFilterFeedbackTest : public FeedbackTest {
 protected:
  // A client image file of a_size bytes, served as the client's path.
  std::string ClientImage(size_t a_size) {
    const std::string path = (dataFolder() / "client-app").string();
    std::ofstream(path, std::ios::binary) << std::string(a_size, 'x');
    // The path is widened char by char, which is right only while the folder's name is plain
    // ASCII.
    fake.SetProcessPath(kClientProcess, std::u16string(path.begin(), path.end()));
    return path;
  }
};

TEST_F(UrlFilterFeedbackTest, EveryFieldDecodesFromTheSentBytes) {
  const std::string path = ClientImage(1234);
  fake.SetPlatformAnswer(XRSM_PLATFORM_IMAGE_DIGEST_COMMAND, DigestAnswer(Digest(0x40)));
  UrlRating rating = RefusedRating();
  rating.credibilityLevel = -2;  // signed values travel as their 32 bits
  std::strcpy(rating.urlIp, "10.1.2.3");
  auto message = Transaction();

  // The last argument false asks for the plain submission, without the client's path beside the
  // record. The URL ends in U+00FC, which has to arrive as the two UTF-8 bytes C3 BC.
  EXPECT_EQ(BuildUrlFilterFeedback(host(), rating, *message, u"http://refused.example/\u00FC", false), 0);

  EXPECT_EQ(fake.Count("SubmitFeedbackEx"), 0u);
  const auto sent = Sent("SubmitFeedback");
  ASSERT_EQ(sent.size(), 1u);
  const UrlFilterFeedback& record = sent[0];
  EXPECT_EQ(record.moduleid(), 6u);
  EXPECT_EQ(record.moduleversion(), ExpectedVersion());
  EXPECT_EQ(record.url(), "http://refused.example/\xC3\xBC");
  EXPECT_EQ(record.urlip(), "10.1.2.3");
  EXPECT_EQ(record.processimagesize(), 1234u);
  EXPECT_EQ(record.processimagesha1(), Digest(0x40));
  EXPECT_EQ(record.processimagefilepath(), path);
  EXPECT_EQ(record.processid(), kClientProcess);
  EXPECT_EQ(record.blockreason(), 0x10u);
  EXPECT_EQ(record.categorycode(), "AB");
  EXPECT_EQ(record.ksvscore(), 81u);
  EXPECT_EQ(record.ksvscorethreshold(), 60u);
  // The field is an unsigned fixed32, so -2 arrives as 4294967294 and a reader has to cast it
  // back.
  EXPECT_EQ(record.credlevel(), static_cast<uint32_t>(-2));
  EXPECT_EQ(record.threadid(), kClientThread);
  EXPECT_EQ(record.xrufever(), "2.7.1");
  EXPECT_FALSE(record.has_hitcount()) << "no HitCount while the host does not queue";

  // The digest came from the platform, asked for the client process.
  const auto open = fake.Last("OpenPlatformHandle");
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->args, (std::vector<int64_t>{XRSM_PLATFORM_IMAGE_DIGEST_ID, XRSM_PLATFORM_IMAGE_DIGEST_SUB_ID}));
  const auto control = fake.Last("PlatformControl");
  ASSERT_TRUE(control.has_value());
  EXPECT_EQ(control->Arg(1), static_cast<int64_t>(XRSM_PLATFORM_IMAGE_DIGEST_COMMAND));
  const auto query = control->As<XrsmImageDigestQuery>();
  EXPECT_EQ(query.processId, kClientProcess);
  EXPECT_EQ(query.selector, XRSM_IMAGE_DIGEST_SELECTOR);
  EXPECT_EQ(fake.Count("ClosePlatformHandle"), 1u);
}

TEST_F(UrlFilterFeedbackTest, AddressComesFromTheRatingElseFromTheTransaction) {
  struct Row {
    const char* name;
    const char* rated;
    XrsmAddressBlock destination;
    const char* expected;
  };
  // The rating leaves its text empty in the first three rows, so the transaction's address is
  // written out, four bytes for IPv4 and sixteen for IPv6. Family 5 is neither and gives an empty
  // field, though a record is still sent.
  const Row rows[] = {
      {"IPv4 of the transaction", "", {XRSM_AF_INET, {192, 0, 2, 7}}, "192.0.2.7"},
      {"IPv6 of the transaction",
       "",
       {XRSM_AF_INET6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
       "2001:db8::1"},
      {"another family", "", {5, {192, 0, 2, 7}}, ""},
      {"the rating's text wins", "203.0.113.9", {XRSM_AF_INET, {192, 0, 2, 7}}, "203.0.113.9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Sent returns every record since the last clearing, so without this the second row would find
    // two.
    fake.ClearCalls();
    UrlRating rating = RefusedRating();
    std::strcpy(rating.urlIp, row.rated);
    auto message = Transaction(row.destination);
    BuildUrlFilterFeedback(host(), rating, *message, u"http://refused.example/", false);
    const auto sent = Sent("SubmitFeedback");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].urlip(), row.expected);
  }
}

// The platform table decides the source: when it is there, a failure leaves twenty zero bytes and
// the host is not asked to hash instead. Without it the host's digest is used, provided the
// client's path is known, the host may hash the file and the hashing succeeds. A record is sent in
// all these cases.
TEST_F(UrlFilterFeedbackTest, ImageDigestSources) {
  struct Row {
    const char* name;
    bool platform;
    std::optional<PlatformAnswer> platformAnswer;
    bool refuseHandle;
    bool canHash;
    int32_t hostResult;
    bool knownPath;
    std::string expected;
    size_t controls;
    size_t hostDigests;
  };
  const std::string zeros(20, '\0');
  const PlatformAnswer failed{-5, {}};
  // A 64-byte answer is more than the first buffer holds and costs a second control call; one of 1
  // << 20 bytes is given up after the first. The two failing platform rows set canHash and a host
  // result of 0, so a fallback to the host would show.
  const Row rows[] = {
      {"platform", true, DigestAnswer(Digest(1)), false, false, -1, true, Digest(1), 1, 0},
      {"platform asks for a larger buffer", true, DigestAnswer(Digest(2), 64), false, false, -1, true, Digest(2), 2, 0},
      {"platform answer too large to offer", true, DigestAnswer(Digest(2), 1 << 20), false, false, -1, true, zeros, 1,
       0},
      {"platform command fails", true, failed, false, true, 0, true, zeros, 1, 0},
      {"platform refuses the handle", true, DigestAnswer(Digest(3)), true, true, 0, true, zeros, 0, 0},
      {"host digest", false, std::nullopt, false, true, 0, true, Digest(4), 0, 1},
      {"host may not hash the file", false, std::nullopt, false, false, 0, true, zeros, 0, 0},
      {"host digest fails", false, std::nullopt, false, true, -1, true, zeros, 0, 1},
      {"no path known", false, std::nullopt, false, true, 0, false, zeros, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake.Deactivate();
    fake.Activate();  // all slots back
    fake.ClearCalls();
    const std::string path = ClientImage(10);
    if (!row.knownPath) fake.FailProcessPath(kClientProcess);
    if (!row.platform) fake.RemovePlatformTable();
    if (row.platformAnswer) fake.SetPlatformAnswer(XRSM_PLATFORM_IMAGE_DIGEST_COMMAND, *row.platformAnswer);
    fake.FailPlatformOpen(XRSM_PLATFORM_IMAGE_DIGEST_ID, XRSM_PLATFORM_IMAGE_DIGEST_SUB_ID, row.refuseHandle);
    fake.SetResult("CanHashFile", row.canHash ? 1 : 0);
    const std::string hostDigest = Digest(4);
    fake.SetSha1Answer(row.hostResult, std::vector<uint8_t>(hostDigest.begin(), hostDigest.end()));
    auto message = Transaction();

    BuildUrlFilterFeedback(host(), RefusedRating(), *message, u"http://refused.example/", false);
    const auto sent = Sent("SubmitFeedback");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].processimagesha1(), row.expected);
    // The size depends on the path alone: it stays 10 in the rows where the digest fails and is 0
    // only where no path is known.
    EXPECT_EQ(sent[0].processimagesize(), row.knownPath ? 10u : 0u);
    EXPECT_EQ(fake.Count("PlatformControl"), row.controls);
    EXPECT_EQ(fake.Count("ComputeFileSha1"), row.hostDigests);
    if (row.hostDigests > 0) {
      EXPECT_EQ(fake.Last("ComputeFileSha1")->wide, std::u16string(path.begin(), path.end()));
    }
    // A refused open is counted as a call but yields no handle, so that row has one open and no
    // close; elsewhere the two counts agree.
    EXPECT_EQ(fake.Count("OpenPlatformHandle"), fake.Count("ClosePlatformHandle") + (row.refuseHandle ? 1 : 0));
  }
}

// POSIX paths have no length limit to work around: a long path is asked
// for again with the size the host reports and passed on as it is.
TEST_F(UrlFilterFeedbackTest, LongClientPathIsAskedAgainAndSentWithoutPrefix) {
  // Five characters and 295 more make 300, over the 261 units of the first request. The second
  // asks for 301, the length plus the terminator.
  const std::u16string path = u"/opt/" + std::u16string(295, u'p');
  ASSERT_EQ(path.size(), 300u);
  fake.SetProcessPath(kClientProcess, path);
  auto message = Transaction();

  BuildUrlFilterFeedback(host(), RefusedRating(), *message, u"http://refused.example/", true);

  const auto asked = fake.Calls("GetProcessPath");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].args, (std::vector<int64_t>{kClientProcess, 261}));
  EXPECT_EQ(asked[1].args, (std::vector<int64_t>{kClientProcess, 301}));
  EXPECT_EQ(fake.Count("SubmitFeedback"), 0u);
  const auto sentEx = fake.Calls("SubmitFeedbackEx");
  ASSERT_EQ(sentEx.size(), 1u);
  EXPECT_EQ(sentEx[0].wide, path);
  const auto records = Sent("SubmitFeedbackEx");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].processimagefilepath(), std::string(path.begin(), path.end()));
}

// Which refusals are reported, with or without the client's path.
TEST_F(UrlFilterFeedbackTest, RefusalFeedbackRules) {
  // kOff removes the platform table altogether. With kNoAnswer the table is there and the handle
  // opens, but the verdict command fails.
  enum class Platform { kOff, kNoAnswer, kRefusesHandle, kVerdict1, kVerdict2, kVerdict3 };
  struct Row {
    const char* name;
    int32_t status;
    uint32_t blockReason;
    bool plainFeature;
    bool processFeature;
    Platform platform;
    std::u16string clientPath;
    size_t withPath;
    size_t plain;
  };
  const std::u16string app = u"/usr/bin/client-app";
  // A plain record needs its feature and a bit of 0x7a: 0x40 and 0x20 are in that mask, 0x04 is
  // not. The process record follows the platform where it gives a verdict, and only verdict 2 asks
  // for one. With no platform the client's file name decides, compared whole and without regard to
  // case, so CHROME.EXE is left out and xchrome.exe is reported.
  const Row rows[] = {
      {"not refused", 0, 0x30, true, true, Platform::kOff, app, 0, 0},
      {"process record: platform gives no verdict", 1, 0x20, false, true, Platform::kNoAnswer, app, 1, 0},
      {"process record: platform refuses the handle", 1, 0x20, false, true, Platform::kRefusesHandle, app, 1, 0},
      {"platform verdict 1 needs none", 1, 0x20, false, true, Platform::kVerdict1, app, 0, 0},
      {"platform verdict 3 needs none", 1, 0x20, false, true, Platform::kVerdict3, app, 0, 0},
      {"platform verdict 2 asks for one", 1, 0x20, false, true, Platform::kVerdict2, app, 1, 0},
      {"no platform: a program", 1, 0x20, false, true, Platform::kOff, app, 1, 0},
      {"no platform: a browser in capitals", 1, 0x20, false, true, Platform::kOff, u"/opt/b/CHROME.EXE", 0, 0},
      {"no platform: another browser", 1, 0x20, false, true, Platform::kOff, u"/opt/b/MicrosoftEdgeCP.exe", 0, 0},
      {"no platform: a browser name inside a longer one", 1, 0x20, false, true, Platform::kOff,
       u"/opt/b/xchrome.exe", 1, 0},
      {"process feature off", 1, 0x20, false, false, Platform::kOff, app, 0, 0},
      {"plain record", 1, 0x40, true, false, Platform::kOff, app, 0, 1},
      {"plain record needs a bit of 0x7a", 1, 0x04, true, true, Platform::kOff, app, 0, 0},
      {"both records", 1, 0x20, true, true, Platform::kOff, app, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake.Deactivate();
    fake.Activate();
    fake.ClearCalls();
    fake.SetFeature(XRSM_FEATURE_URLF_FEEDBACK, row.plainFeature);
    fake.SetFeature(XRSM_FEATURE_URLF_PROCESS_FEEDBACK, row.processFeature);
    fake.SetProcessPath(kClientProcess, row.clientPath);
    if (row.platform == Platform::kOff) fake.RemovePlatformTable();
    fake.FailPlatformOpen(XRSM_PLATFORM_PROCESS_VERDICT_ID, XRSM_PLATFORM_PROCESS_VERDICT_SUB_ID,
                          row.platform == Platform::kRefusesHandle);
    // Zero stands for the rows without a verdict; below, it turns into a failing answer with
    // result -1.
    const uint32_t verdict = row.platform == Platform::kVerdict1   ? 1
                             : row.platform == Platform::kVerdict2 ? 2
                             : row.platform == Platform::kVerdict3 ? 3
                                                                   : 0;
    XrsmProcessVerdictAnswer answer{};
    answer.verdict = verdict;
    fake.SetPlatformAnswer(XRSM_PLATFORM_PROCESS_VERDICT_COMMAND,
                           verdict != 0 ? PlatformAnswer{0, xrsm::hostkit::RecordBytes(answer)}
                                        : PlatformAnswer{-1, {}});
    UrlRating rating = RefusedRating();
    rating.status = row.status;
    rating.blockReason = row.blockReason;
    auto message = Transaction();

    SendRefusalFeedback(host(), rating, *message, u"http://refused.example/");

    EXPECT_EQ(Sent("SubmitFeedbackEx").size(), row.withPath);
    EXPECT_EQ(Sent("SubmitFeedback").size(), row.plain);
    if (row.withPath == 1) {
      EXPECT_EQ(fake.Last("SubmitFeedbackEx")->wide, row.clientPath);
    }
    // Building a record asks the platform for the image digest through the same slot, so the loop
    // picks out the verdict command by its code.
    for (const auto& call : fake.Calls("PlatformControl")) {
      if (call.Arg(1) != static_cast<int64_t>(XRSM_PLATFORM_PROCESS_VERDICT_COMMAND)) continue;
      EXPECT_EQ(call.Arg(2), static_cast<int64_t>(sizeof(XrsmProcessVerdictQuery)));
      EXPECT_EQ(call.Arg(3), static_cast<int64_t>(sizeof(XrsmProcessVerdictAnswer)));
      const auto query = call.As<XrsmProcessVerdictQuery>();
      EXPECT_EQ(query.processId, kClientProcess);
      EXPECT_EQ(query.selector, XRSM_PROCESS_VERDICT_SELECTOR);
    }
  }
}

}  // namespace
}  // namespace Vantle::feedback_test
