// What a URL-filter decision posts and writes, through the built library:
// the log record in both sizes with each kind of process part, the log
// line with its delimiters escaped, the notice by transaction flags, the
// verdict block of the record and the verdict copy of the event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flows_support.h"
#include "xrsm/settings.h"

namespace xrsm::hosttest {
namespace {

// Some tests create a transaction without naming a URL and still compare with this one, so it has
// to equal the default of FlowTransaction.
constexpr const char* kUrl = "http://shop.example/a/index.html";

// Copies char by char, which is enough for the ASCII texts of these tests.
std::u16string Wide(std::string_view a_text) { return std::u16string(a_text.begin(), a_text.end()); }

// Reads up to the first zero unit, so the field must be terminated within its array; what follows
// the terminator is not looked at.
template <size_t N>
std::u16string WideField(const xrsm_u16 (&a_field)[N]) {
  const auto* text = reinterpret_cast<const char16_t*>(a_field);
  return std::u16string(text, std::char_traits<char16_t>::length(text));
}

// The record keeps its 64-bit values as plain bytes, so they are copied out and not read through a
// pointer that might be misaligned.
uint64_t Read64(const uint8_t (&a_bytes)[8]) {
  uint64_t value = 0;
  std::memcpy(&value, a_bytes, sizeof(value));
  return value;
}

// Apart from the URL and the refused mark, the expected values are those of the stock rating. A
// test that changes its group, level, score or address cannot use this check.
void ExpectCommonPart(const UrlFilterLogCommon& a_common, const std::u16string& a_displayUrl, bool a_refused) {
  EXPECT_EQ(WideField(a_common.displayUrl), a_displayUrl);
  EXPECT_EQ(a_common.logNumber, 7u);
  EXPECT_EQ(WideField(a_common.groupCode), u"AB");
  EXPECT_EQ(WideField(a_common.groupName), u"Group <AB>");
  EXPECT_EQ(a_common.credibilityLevel, 3);
  EXPECT_EQ(a_common.score, 42);
  EXPECT_STREQ(a_common.urlIp, "192.0.2.7");
  EXPECT_EQ(a_common.refused, a_refused ? 1u : 0u);
  for (uint8_t byte : a_common.reserved1572) ASSERT_EQ(byte, 0);
}

// Leaves the start to each test, because the log options must be in the settings before the
// context exists.
class RatingReports : public FlowsTest {
 protected:
  void StartWithLogOptions(uint32_t a_logOptions) {
    hostkit::ModuleSettings settings = FilterSettings();
    settings.main.logOptions = a_logOptions;
    Start(settings);
  }
  // The one log record the decision posted, as (slot, kind, record kind, size, bytes).
  fakehost::HostCall OnlyLogRecord() const {
    // A log record goes out through one of two slots, depending on the source and its kind marks.
    // Both are gathered, so a record posted twice through different slots is noticed too.
    std::vector<fakehost::HostCall> posts = fake.Calls("PostRecord");
    for (const auto& call : fake.Calls("PostKindRecord")) posts.push_back(call);
    EXPECT_EQ(posts.size(), 1u);
    // The count check above does not stop the test, so an empty list must not reach front().
    return posts.empty() ? fakehost::HostCall{} : posts.front();
  }
};

// A stand-in for the host's list of the transaction; the module passes the
// pointer on and never reads through it.
void* kHostList[3] = {};

// The flags decide three things at once: the slot, the record kind and whether the process part is
// filled. The second source never gets the ids or the list, though the transaction offers them in
// every row.
TEST_F(RatingReports, ShortLogRecordCarriesIdsAndListOrNothingForTheSecondSource) {
  StartWithLogOptions(0);
  AnswerRating(Rating());
  struct Row {
    const char* name;
    uint32_t flags;
    const char* slot;
    std::vector<int64_t> leadingArgs;
    uint32_t processPart;
    std::u16string displayUrl;
  };
  // A kind mark takes effect only together with the second-source flag, as the last row shows.
  // With the kind 9 mark the record shows "shop.example" in place of the full URL.
  const Row rows[] = {
      {"first source", 0, "PostKindRecord", {XRSM_KIND_CONTEXT, 4, XRSM_RECORD_URLF_LOG, 2568}, 1, Wide(kUrl)},
      {"second source", XRSM_TXN_SECOND_SOURCE, "PostKindRecord",
       {XRSM_KIND_CONTEXT, 4, XRSM_RECORD_URLF_LOG_SECOND_SOURCE, 2568}, 0, Wide(kUrl)},
      {"second source to kind 8", XRSM_TXN_SECOND_SOURCE | XRSM_TXN_URLF_KIND_8, "PostRecord",
       {XRSM_KIND_URLF_SECOND, 4, 2568}, 0, Wide(kUrl)},
      {"second source to kind 9 shows the host only", XRSM_TXN_SECOND_SOURCE | XRSM_TXN_URLF_KIND_9, "PostRecord",
       {XRSM_KIND_URLF_SECOND_ALT, 4, 2568}, 0, u"shop.example"},
      {"kind marks without the second source change nothing", XRSM_TXN_URLF_KIND_8, "PostKindRecord",
       {XRSM_KIND_CONTEXT, 4, XRSM_RECORD_URLF_LOG, 2568}, 1, Wide(kUrl)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlowTransaction transaction(kUrl, "GET /a/index.html HTTP/1.1\r\n\r\n", XRSM_TXN_HEADER_PHASE | row.flags);
    // Set for every row, so the zeros expected for the second source prove that the list was left
    // out and not just absent.
    transaction.record().listCount = 3;
    transaction.record().list = kHostList;
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), 0);
    const fakehost::HostCall post = OnlyLogRecord();
    EXPECT_EQ(post.slot, row.slot);
    EXPECT_EQ(post.args, row.leadingArgs);
    // The size is checked before the bytes are read as the record structure.
    ASSERT_EQ(post.data.size(), sizeof(UrlFilterLogRecord));
    const auto log = post.As<UrlFilterLogRecord>();
    ExpectCommonPart(log.common, row.displayUrl, false);
    EXPECT_EQ(log.common.processPartKind, row.processPart);
    const bool ids = row.processPart == XRSM_LOG_PROCESS_IDS;
    EXPECT_EQ(log.common.processId, ids ? kFlowClient : 0u);
    EXPECT_EQ(log.common.threadId, ids ? kFlowThread : 0u);
    EXPECT_EQ(Read64(log.list.listCount), ids ? 3u : 0u);
    // The pointer value itself is compared: the record hands on the host's address, not a copy of
    // the list.
    EXPECT_EQ(Read64(log.list.listPointer), ids ? reinterpret_cast<uint64_t>(kHostList) : 0u);
  }
}

// The log option fixes the size of the record, not its content: all four rows post the long form,
// even where the host cannot give a path and the list takes its place.
TEST_F(RatingReports, LongLogRecordCarriesTheImagePathWhenTheHostOffersOne) {
  StartWithLogOptions(XRSM_LOG_OPTION_PROCESS_PATH);
  AnswerRating(Rating());
  fake.SetProcessPath(kFlowClient, u"/opt/browser/bin/browser");
  struct Row {
    const char* name;
    uint32_t flags;
    // What a script does to the fake host lasts into the following rows. Removing the slot
    // therefore has to come last, and the row before it expects no path in any case.
    std::function<void(fakehost::FakeHost&)> script;  // the last row takes the slot away
    uint32_t processPart;
    std::u16string imagePath;
  };
  // A host that has the slot but gives no answer still yields part kind 2 with an empty path; only
  // a host without the slot falls back to kind 1 and the list.
  const Row rows[] = {
      {"host with the path", 0, [](fakehost::FakeHost&) {}, 2, u"/opt/browser/bin/browser"},
      {"host without an answer leaves the path empty", 0,
       [](fakehost::FakeHost& a_fake) { a_fake.FailProcessPath(kFlowClient); }, 2, u""},
      {"second source has no process part", XRSM_TXN_SECOND_SOURCE, [](fakehost::FakeHost&) {}, 0, u""},
      {"host without the slot keeps the list", 0,
       [](fakehost::FakeHost& a_fake) { a_fake.RemoveSlot(&HostInterface::GetProcessPath); }, 1, u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.script(fake);
    FlowTransaction transaction(kUrl, "GET /a/index.html HTTP/1.1\r\n\r\n", XRSM_TXN_HEADER_PHASE | row.flags);
    transaction.record().listCount = 3;
    transaction.record().list = kHostList;
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), 0);
    const fakehost::HostCall post = OnlyLogRecord();
    ASSERT_EQ(post.data.size(), sizeof(UrlFilterLogRecordWithPath));
    EXPECT_EQ(post.Arg(3), static_cast<int64_t>(sizeof(UrlFilterLogRecordWithPath)));
    const auto log = post.As<UrlFilterLogRecordWithPath>();
    ExpectCommonPart(log.common, Wide(kUrl), false);
    EXPECT_EQ(log.common.processPartKind, row.processPart);
    // Kinds 1 and 2 both carry the process id; they differ in what follows it.
    EXPECT_EQ(log.common.processId, row.processPart != 0 ? kFlowClient : 0u);
    if (row.processPart == XRSM_LOG_PROCESS_IDS) {
      EXPECT_EQ(Read64(log.process.list.listCount), 3u);
      EXPECT_EQ(Read64(log.process.list.listPointer), reinterpret_cast<uint64_t>(kHostList));
    } else {
      EXPECT_EQ(WideField(log.process.imagePath), row.imagePath);
      const auto* bytes = reinterpret_cast<const uint8_t*>(log.process.imagePath);
      // Starts right behind the text, at byte 48 for the 24 characters of the browser path, and
      // runs to the end of the process part, so the terminator and the unused rest must all be
      // zero.
      for (size_t i = row.imagePath.size() * 2; i < sizeof(log.process); ++i) ASSERT_EQ(bytes[i], 0) << i;
    }
    for (uint8_t byte : log.reserved3070) ASSERT_EQ(byte, 0);
  }
}

// A context keeps its rating request and log record from one decision to
// the next: a decision after one that filled every text field to its end
// posts byte for byte what a new context posts for it.
class LaterDecisions : public RatingReports {
 protected:
  // The bytes one decision sends out: the request to the component and the log record to the host.
  struct Posted {
    std::vector<uint8_t> request;
    std::vector<uint8_t> log;
  };
  // Clears the recorded calls first, so both byte strings belong to this decision. The context is
  // a parameter so that a used one and a new one go through the same steps.
  Posted Decide(XrsmContext a_context, FlowTransaction& a_transaction) {
    fake.ClearCalls();
    EXPECT_EQ(a_transaction.Scan(module(), a_context), 0);
    const auto call = fake.Last("CallComponent");
    return {call ? call->data : std::vector<uint8_t>{}, OnlyLogRecord().data};
  }
  // Runs a decision with long texts and then an ordinary one on the same context, and repeats the
  // ordinary one on a new context. With equal input, a byte that differs can only be left over
  // from the first decision.
  void ExpectNothingOfTheDecisionBefore() {
    UrlRating wide = Rating();
    SetField(wide.groupName, std::string(200, 'g'));
    SetField(wide.urlIp, std::string(300, '9'));
    AnswerRating(wide);
    // An agent with a NUL byte inside is copied as it is, past its NUL.
    const std::string agent = std::string("agent\0", 6) + std::string(300, 'a');
    // The long URL, second URL and agent fill the request fields that the ordinary decision uses
    // for a few characters or not at all.
    FlowTransaction first("http://long.example/" + std::string(3000, 'u'),
                          "GET /x HTTP/1.1\r\nUser-Agent: " + agent + "\r\n\r\n");
    SetField(first.record().secondUrl, "http://second.example/" + std::string(3000, 's'));
    first.record().listCount = 3;
    first.record().list = kHostList;
    Decide(m_context, first);

    AnswerRating(Rating());
    // Builds the same transaction each time, without a list or a second URL, so what the first
    // decision put there must be gone.
    const auto next = [] {
      return std::make_unique<FlowTransaction>(kUrl, "GET /a/index.html HTTP/1.1\r\nUser-Agent: b\r\n\r\n");
    };
    const auto used = next();
    const Posted later = Decide(m_context, *used);
    const XrsmContext freshContext = CreateContext({XRSM_KIND_CONTEXT, XRSM_CONTEXT_URL_FILTER, 0});
    // A failed creation ends this helper, since the comparison would have nothing to compare with.
    ASSERT_NE(freshContext, 0u);
    const auto again = next();
    const Posted fresh = Decide(freshContext, *again);
    // Also rules out that two missing requests, both empty, count as equal.
    ASSERT_EQ(later.request.size(), sizeof(UrlRatingRequest));
    EXPECT_EQ(later.request, fresh.request) << "the rating request";
    EXPECT_EQ(later.log, fresh.log) << "the log record";
  }
};

TEST_F(LaterDecisions, ShortLogRecordAndRequestCarryNothingOfTheDecisionBefore) {
  StartWithLogOptions(0);
  ExpectNothingOfTheDecisionBefore();
}

TEST_F(LaterDecisions, LongLogRecordCarriesNothingOfTheImagePathBefore) {
  StartWithLogOptions(XRSM_LOG_OPTION_PROCESS_PATH);
  // 255 characters of path, far longer than the list fields that take its place once the slot is
  // gone.
  fake.SetProcessPath(kFlowClient, u"/opt/" + std::u16string(250, u'p'));
  UrlRating wide = Rating();
  AnswerRating(wide);
  {
    FlowTransaction withPath(kUrl);
    Decide(m_context, withPath);
  }
  // Must come after the decision with the path. From here on the record holds the short list where
  // the path was, and any rest of the path behind it would differ from the new context's record.
  fake.RemoveSlot(&HostInterface::GetProcessPath);
  ExpectNothingOfTheDecisionBefore();
}

// Three texts are compared for each URL: the record has it shortened but not escaped, the log line
// has it shortened and then escaped, and the transaction keeps it whole.
TEST_F(RatingReports, RefusalLogLineEscapesTheDelimitersOfTheShortenedUrl) {
  StartWithLogOptions(0);
  AnswerRating(Refusal());
  // With four characters in the middle the URL has 255 + 4 + 254 = 513 and is shortened: the first
  // 255 and the last 254 stay around three dots, 512 in all. With three in the middle it has
  // exactly 512 and stays whole.
  const std::string head = "http://shop.example/" + std::string(235, 'h');  // 255 characters
  const std::string tail = std::string(250, 't') + "|%|x";                  // 254 characters
  struct Row {
    const char* name;
    std::string url;
    std::u16string displayUrl;
    std::u16string line;
  };
  // Escaping comes after shortening, so it may make the line longer than the shortened URL. The
  // tail "|%|x" turns into "%I%%%Ix": a bar, a percent sign, a bar and the x.
  const Row rows[] = {
      {"delimiters in a short URL", "http://shop.example/a|b%c?q=%7C", u"http://shop.example/a|b%c?q=%7C",
       u"7|http://shop.example/a%Ib%%c?q=%%7C|LA|LB"},
      {"513 characters keep both ends", head + "mmmm" + tail, Wide(head) + u"..." + Wide(tail),
       u"7|" + Wide(head) + u"..." + Wide(std::string(250, 't')) + u"%I%%%Ix|LA|LB"},
      {"512 characters stay whole", head + "mmm" + tail, Wide(head + "mmm" + tail),
       u"7|" + Wide(head) + u"mmm" + Wide(std::string(250, 't')) + u"%I%%%Ix|LA|LB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlowTransaction transaction(row.url, "GET / HTTP/1.1\r\n\r\n");
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), 2);
    const auto log = OnlyLogRecord().As<UrlFilterLogRecord>();
    ExpectCommonPart(log.common, row.displayUrl, true);
    const auto lines = fake.Calls("PostLogLine");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].args, (std::vector<int64_t>{XRSM_KIND_CONTEXT, XRSM_COMPONENT_URL_FILTER, 77}));
    EXPECT_EQ(lines[0].wide, row.line);
    // The record's own URL stays as the host wrote it.
    EXPECT_EQ(std::string(transaction.record().url), row.url);
  }
}

// A log line belongs to a refusal, a log record to any rating with a category. In all three rows
// the request passes, but it is still marked as decided.
TEST_F(RatingReports, AllowedRatingPostsNoLogLineAndRatingWithoutCategoryLogsNothing) {
  StartWithLogOptions(0);
  struct Row {
    const char* name;
    UrlRating rating;
    size_t records;
    size_t lines;
  };
  // An empty category outweighs the refusal: nothing is logged, the flow returns 0 and no page
  // replaces the request.
  UrlRating uncategorised = Refusal();
  SetField(uncategorised.categoryCode, "");
  const Row rows[] = {
      {"allowed", Rating(), 1, 0},
      {"any status other than refuse or pending allows", Rating(5), 1, 0},
      {"refusal without a category", uncategorised, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AnswerRating(row.rating);
    FlowTransaction transaction;
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), 0);
    EXPECT_EQ(fake.Count("PostKindRecord") + fake.Count("PostRecord"), row.records);
    EXPECT_EQ(fake.Count("PostLogLine"), row.lines);
    EXPECT_EQ(transaction.Lines()[0], "GET /a/index.html HTTP/1.1") << "the request is not replaced";
    EXPECT_NE(transaction.flags() & XRSM_TXN_URLF_DECIDED, 0u);
  }
}

// The host's notice text lives in its answer's output; a static text stands
// in for it.
const std::string kNoticeText = std::string(300, 'n');

// The notice follows the same flags as the log record, with one difference: a second source
// without a kind mark gets a log record but no notice.
TEST_F(RatingReports, NoticeGoesToTheKindTheTransactionReportsTo) {
  StartWithLogOptions(0);
  UrlRating rating = Rating();
  rating.hasNotice = 1;
  rating.noticeValue = 0x51;
  // The rating stores a pointer, not the text, so the text must outlive every scan of the loop.
  rating.noticeText = kNoticeText.c_str();
  SetField(rating.categoryCode, "");  // the notice does not depend on a decision to log
  AnswerRating(rating);
  struct Row {
    const char* name;
    uint32_t flags;
    std::vector<int64_t> args;  // empty: no notice
  };
  // With both marks set, kind 8 is tried first and wins.
  const Row rows[] = {
      {"first source", 0, {XRSM_KIND_CONTEXT, 4, 0}},
      {"a kind mark alone is not the second source", XRSM_TXN_URLF_KIND_9, {XRSM_KIND_CONTEXT, 4, 0}},
      {"second source to kind 8", XRSM_TXN_SECOND_SOURCE | XRSM_TXN_URLF_KIND_8, {XRSM_KIND_URLF_SECOND, 4, 0}},
      {"second source to kind 9", XRSM_TXN_SECOND_SOURCE | XRSM_TXN_URLF_KIND_9, {XRSM_KIND_URLF_SECOND_ALT, 4, 0}},
      {"both marks: kind 8", XRSM_TXN_SECOND_SOURCE | XRSM_TXN_URLF_KIND_8 | XRSM_TXN_URLF_KIND_9,
       {XRSM_KIND_URLF_SECOND, 4, 0}},
      {"second source without a mark: nobody", XRSM_TXN_SECOND_SOURCE, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlowTransaction transaction(kUrl, "GET / HTTP/1.1\r\n\r\n", XRSM_TXN_HEADER_PHASE | row.flags);
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), 0);
    const auto notices = fake.Calls("PostNotice");
    ASSERT_EQ(notices.size(), row.args.empty() ? 0u : 1u);
    // The empty category keeps the log record away in every row, which shows that the notice does
    // not hang on it.
    EXPECT_EQ(fake.Count("PostKindRecord") + fake.Count("PostRecord"), 0u);
    if (row.args.empty()) continue;
    EXPECT_EQ(notices[0].args, row.args);
    const auto notice = notices[0].As<UrlFilterNotice>();
    EXPECT_EQ(notice.noticeValue, 0x51u);
    // The 300 characters are cut to 259, and the text read back must end there.
    EXPECT_EQ(std::string(notice.noticeText), kNoticeText.substr(0, 259));
  }
}

// Exclusion touches the verdict block alone: the excluded request is still refused with result 2.
TEST_F(RatingReports, VerdictBlockIsWrittenUnlessTheTransactionIsExcluded) {
  StartWithLogOptions(0);
  struct Row {
    const char* name;
    UrlRating rating;
    uint32_t flags;
    bool written;
    int32_t result;
  };
  // A block reason and a score unlike those of the stock rating, so the check shows that they were
  // copied from this answer.
  UrlRating reasoned = Refusal(0x24);
  reasoned.score = -3;
  const Row rows[] = {
      {"allowed", Rating(), 0, true, 0},
      {"refused", reasoned, 0, true, 2},
      {"excluded", reasoned, XRSM_TXN_EXCLUDED, false, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AnswerRating(row.rating);
    FlowTransaction transaction(kUrl, "GET / HTTP/1.1\r\n\r\n", XRSM_TXN_HEADER_PHASE | row.flags);
    // A fill pattern tells written bytes from untouched ones; zeros could not show whether the
    // module had cleared the block.
    std::memset(&transaction.record().verdict, 0x5A, sizeof(XrsmVerdictBlock));
    EXPECT_EQ(Scan(transaction), row.result);
    const XrsmVerdictBlock& verdict = transaction.record().verdict;
    // The block is written field by field and not cleared first, unlike the verdict copy, whose
    // reserved bytes become zero.
    EXPECT_EQ(verdict.reserved278[0], 0x5A) << "the host's bytes stay";
    if (!row.written) {
      std::vector<uint8_t> untouched(sizeof(XrsmVerdictBlock), 0x5A);
      EXPECT_EQ(std::memcmp(&verdict, untouched.data(), untouched.size()), 0);
      continue;
    }
    const bool refused = row.rating.status == XRSM_RATING_REFUSE;
    EXPECT_EQ(verdict.result, row.result) << "the flow result is attached over the decision's word";
    EXPECT_EQ(verdict.refused, refused ? 1u : 0u);
    EXPECT_EQ(verdict.blockReason, row.rating.blockReason);
    EXPECT_EQ(verdict.score, row.rating.score);
    EXPECT_EQ(WideField(verdict.groupCode), u"AB");
    EXPECT_EQ(WideField(verdict.groupName), u"Group <AB>");
  }
}

// The buffer is passed to every scan, but the module may write to it for the second source alone;
// for the first it must stay as it was to the last byte.
TEST_F(RatingReports, VerdictCopyIsFilledForTheSecondSourceOnly) {
  StartWithLogOptions(0);
  UrlRating rating = Refusal(0x40);
  rating.approvalMode = 2;
  AnswerRating(rating);
  struct Row {
    const char* name;
    uint32_t flags;
    bool filled;
  };
  const Row rows[] = {
      {"second source", XRSM_TXN_SECOND_SOURCE, true},
      {"first source", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlowTransaction transaction(kUrl, "GET / HTTP/1.1\r\n\r\n", XRSM_TXN_HEADER_PHASE | row.flags);
    // One byte more than the copy needs, so a write past its end changes the last byte and is
    // caught.
    std::vector<char> buffer(XRSM_VERDICT_COPY_SIZE + 1, '\xCC');
    EXPECT_EQ(Scan(transaction, buffer.data()), 2);
    EXPECT_EQ(buffer.back(), '\xCC') << "nothing past the 2084 bytes";
    if (!row.filled) {
      EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '\xCC'), static_cast<long>(buffer.size()));
      continue;
    }
    XrsmVerdictCopy copy;
    // Copied into a structure of its own, because a char buffer need not be aligned for it.
    std::memcpy(&copy, buffer.data(), sizeof(copy));
    EXPECT_EQ(WideField(copy.displayUrl), Wide(kUrl));
    EXPECT_EQ(copy.reserved1026[0], 0) << "zero-filled first";
    EXPECT_EQ(copy.logNumber, 7u);
    EXPECT_EQ(copy.credibilityLevel, 3);
    EXPECT_EQ(copy.score, 42);
    EXPECT_EQ(copy.blockReason, 0x40u);
    EXPECT_EQ(copy.refused, 1u);
    EXPECT_EQ(WideField(copy.categoryName), u"Shops & more");
    EXPECT_EQ(WideField(copy.groupCode), u"AB");
    EXPECT_EQ(WideField(copy.groupName), u"Group <AB>");
    EXPECT_EQ(WideField(copy.credibilityText), u"Low \"trust\"");
    EXPECT_STREQ(copy.urlIp, "192.0.2.7");
    EXPECT_EQ(copy.reserved2079[0], 0);
    EXPECT_EQ(copy.approvalMode, 2u);
  }
}

// The verdict is attached before the report goes out, so a refusal and an allowed request differ
// in the result and in both marks of the report.
TEST_F(RatingReports, TransactionReportCarriesTheAttachedVerdict) {
  StartWithLogOptions(0);
  // The reports are scripted as wanted before the first scan; the setting holds for both rows.
  fake.SetResult("WantsMonitoring", 1);
  struct Row {
    const char* name;
    UrlRating rating;
    int32_t result;
    // A factor of 0 or 1 for the two mark constants: the report carries both of them for a refusal
    // and neither for an allowed request.
    uint32_t marks;
  };
  const Row rows[] = {
      {"allowed", Rating(), 0, 0},
      {"refused", Refusal(), 2, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AnswerRating(row.rating);
    FlowTransaction transaction;
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), row.result);
    const auto report = fake.Last("ReportTransaction")->As<XrsmTransactionReport>();
    EXPECT_EQ(report.flowResult, row.result);
    EXPECT_EQ(report.verdictSize, sizeof(XrsmVerdictBlock));
    // The report points at the block inside the transaction record itself, so that block must
    // still exist when the report is read.
    EXPECT_EQ(report.verdict, &transaction.record().verdict);
    // The total adds the URL with its terminator, 32 + 1 = 33 bytes here, and the verdict block to
    // the fixed part, although the verdict is reached through a pointer.
    EXPECT_EQ(report.totalSize, sizeof(XrsmTransactionReport) + std::strlen(kUrl) + 1 + sizeof(XrsmVerdictBlock));
    EXPECT_EQ(report.urlFilterMark, row.marks * XRSM_REPORT_URLF_MARK);
    EXPECT_EQ(report.urlFilterMark2, row.marks * XRSM_REPORT_URLF_MARK2);
  }
}

}  // namespace
}  // namespace xrsm::hosttest
