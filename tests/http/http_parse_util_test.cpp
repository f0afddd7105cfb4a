/*
 * Checks how HTTP start lines are split into their parts, which version texts are accepted and
 * what a failed parse has already written. Tables feed one input per row to the free functions,
 * with the outputs preset to sentinel values, so that a row checks the verdict and the partial
 * writes together. Later tests send lines through CHttpParseUtil and the RequestLineSummary
 * overload, which must agree on what they take. The last ones capture trace records to tell one
 * rejection from another.
 */
#include "http/http_parse_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "support/trace_capture.h"

namespace Vantle {
namespace {

// Outputs start as this text so that a test sees which ones a parse wrote.
const std::string kUntouched = "<untouched>";
// A code of three characters is at most 999, so 77777 left in the output proves that no code was
// stored.
constexpr uint32_t kUntouchedCode = 77777;

// askVersion decides whether the parser gets a version output or null, and that changes the
// verdict itself: "GET / " fails when the version is asked for and passes when it is not. The
// three texts are what the outputs hold after the call, on failure too.
struct RequestLineCase {
  const char* name;
  std::string line;
  bool askVersion;
  bool ok;
  std::string method;
  std::string target;
  std::string version;
};

// Outputs are filled from left to right as the scan advances, so a failure keeps the parts stored
// before it. "GET / " has stored both method and target when it fails, while a leading blank stops
// the scan before the method is stored.
TEST(SplitRequestLine, CaseTable) {
  // The version is the rest of the line, not one token: "HTTP/1.1 extra" is stored whole and only
  // line end bytes are cut off. A line without a version is accepted for the exact method "GET"
  // alone and then reads as HTTP/0.9.
  const RequestLineCase cases[] = {
      {"plain", "GET /index.html HTTP/1.1", true, true, "GET", "/index.html", "HTTP/1.1"},
      {"line end trimmed from version", "GET /index.html HTTP/1.1\r\n", true, true, "GET", "/index.html", "HTTP/1.1"},
      {"simple request", "GET /only", true, true, "GET", "/only", "HTTP/0.9"},
      {"simple request, other method", "POST /only", true, false, "POST", kUntouched, kUntouched},
      {"simple request, method case matters", "get /only", true, false, "get", kUntouched, kUntouched},
      {"leading blank", " GET / HTTP/1.1", true, false, kUntouched, kUntouched, kUntouched},
      {"single token", "GET", true, false, kUntouched, kUntouched, kUntouched},
      {"empty line", "", true, false, kUntouched, kUntouched, kUntouched},
      {"only separators after method", "GET \t\r\n", true, false, "GET", kUntouched, kUntouched},
      {"blank after target, version asked", "GET / ", true, false, "GET", "/", kUntouched},
      {"blank after target, version not asked", "GET / ", false, true, "GET", "/", kUntouched},
      {"line end after target, version asked", "GET /a\r\n", true, false, "GET", "/a", kUntouched},
      {"runs of blanks and tabs", "GET \t  /a \t HTTP/1.0", true, true, "GET", "/a", "HTTP/1.0"},
      {"version text keeps inner blanks", "GET / HTTP/1.1 extra", true, true, "GET", "/", "HTTP/1.1 extra"},
      {"anything after target, version not asked", "GET /x whatever", false, true, "GET", "/x", kUntouched},
  };
  for (const RequestLineCase& c : cases) {
    // Fresh sentinels for each row keep a value written by one row from passing as the result of
    // the next.
    std::string method = kUntouched, target = kUntouched, version = kUntouched;
    const bool ok = SplitRequestLine(c.line, &method, &target, c.askVersion ? &version : nullptr);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(method, c.method) << c.name;
    EXPECT_EQ(target, c.target) << c.name;
    EXPECT_EQ(version, c.version) << c.name;
  }
}

// A null output skips the store but not the parse, so the simple request still reports its version
// when nothing else is asked for.
TEST(SplitRequestLine, AbsentOutputsAreNotWritten) {
  EXPECT_TRUE(SplitRequestLine("GET /index.html HTTP/1.1", nullptr, nullptr, nullptr));
  std::string version = kUntouched;
  EXPECT_TRUE(SplitRequestLine("GET /only", nullptr, nullptr, &version));
  EXPECT_EQ(version, "HTTP/0.9");
}

struct StatusLineCase {
  const char* name;
  std::string line;
  bool ok;
  std::string version;
  uint32_t code;
  std::string reason;
};

// A code that ends the line is a success without a reason, but a blank after it promises one:
// "HTTP/1.1 200" passes and "HTTP/1.1 200 " fails, with 200 stored in both. The code must have
// three characters and convert as a whole, so "+20" passes as 20, while "2x0" fails before
// anything is stored.
TEST(SplitStatusLine, CaseTable) {
  const StatusLineCase cases[] = {
      {"plain", "HTTP/1.1 200 OK", true, "HTTP/1.1", 200, "OK"},
      {"line end trimmed from reason", "HTTP/1.1 200 OK\r\n", true, "HTTP/1.1", 200, "OK"},
      {"code ends the line", "HTTP/1.1 200", true, "HTTP/1.1", 200, kUntouched},
      {"code then a blank: code already written", "HTTP/1.1 200 ", false, "HTTP/1.1", 200, kUntouched},
      {"code then line end ends the line", "HTTP/1.1 204\r\n", true, "HTTP/1.1", 204, kUntouched},
      {"code then a blank and line end", "HTTP/1.1 204 \r\n", false, "HTTP/1.1", 204, kUntouched},
      {"reason keeps inner and trailing blanks", "HTTP/1.1 404 Not  Found  ", true, "HTTP/1.1", 404, "Not  Found  "},
      {"two-digit code", "HTTP/1.1 20 OK", false, "HTTP/1.1", kUntouchedCode, kUntouched},
      {"four-digit code", "HTTP/1.1 2000 OK", false, "HTTP/1.1", kUntouchedCode, kUntouched},
      {"code not numeric", "HTTP/1.1 2x0 OK", false, "HTTP/1.1", kUntouchedCode, kUntouched},
      {"code with a sign, as the C conversion reads it", "HTTP/1.1 +20 OK", true, "HTTP/1.1", 20, "OK"},
      {"no separator", "HTTP/1.1", false, kUntouched, kUntouchedCode, kUntouched},
      {"leading blank", " HTTP/1.1 200 OK", false, kUntouched, kUntouchedCode, kUntouched},
      {"only separators after version", "HTTP/1.1 \t ", false, "HTTP/1.1", kUntouchedCode, kUntouched},
      {"runs of separators", "HTTP/1.0\t\t301 \t Moved", true, "HTTP/1.0", 301, "Moved"},
  };
  for (const StatusLineCase& c : cases) {
    std::string version = kUntouched, reason = kUntouched;
    uint32_t code = kUntouchedCode;
    const bool ok = SplitStatusLine(c.line, &version, &code, &reason);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(version, c.version) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
}

struct VersionCase {
  std::string text;
  bool ok;
  int32_t major;
  int32_t minor;
};

// The prefix is compared in any letter case, but the number must match to its last byte:
// "HTTP/1.10" and "HTTP/1.1 " fail because of what follows the known digits. The value -1 marks an
// output that was not written.
TEST(ParseHttpVersion, CaseTable) {
  const VersionCase cases[] = {
      {"HTTP/1.1", true, 1, 1},     {"HTTP/1.0", true, 1, 0},     {"HTTP/0.9", true, 0, 9},
      {"http/1.1", true, 1, 1},     {"Http/1.0", true, 1, 0},     {"HTTP/2.0", false, -1, -1},
      {"HTTP/1.10", false, -1, -1}, {"HTTP/1.1 ", false, -1, -1}, {"HTTP/1", false, -1, -1},
      {"HTTPS/1.1", false, -1, -1}, {"HTTP/", false, -1, -1},     {"HTTP", false, -1, -1},
      {"", false, -1, -1},
  };
  for (const VersionCase& c : cases) {
    int32_t major = -1, minor = -1;
    EXPECT_EQ(ParseHttpVersion(c.text, &major, &minor), c.ok) << c.text;
    EXPECT_EQ(major, c.major) << c.text;
    EXPECT_EQ(minor, c.minor) << c.text;
  }
}

// A number is one of the three as a whole: digits of two of them mixed,
// or another byte between the digits, are none.
TEST(ParseHttpVersion, MixedDigitsAreNoKnownVersion) {
  // "HTTP/1.9" takes its major digit from 1.1 and its minor digit from 0.9, so a parser that
  // checked the two digits separately would accept it.
  for (const char* text : {"HTTP/1.9", "HTTP/0.1", "HTTP/0.0", "HTTP/1-1", "HTTP/1:0", "HTTP/9.1"}) {
    int32_t major = -1, minor = -1;
    EXPECT_FALSE(ParseHttpVersion(text, &major, &minor)) << text;
    EXPECT_EQ(major, -1) << text;
  }
}

// Targets of every length up to past three 16-byte blocks end at their
// first separator, whichever of the four it is and wherever it falls.
TEST(SplitRequestLine, LongTargetsEndAtTheirFirstSeparator) {
  // Counted from the start of the target, a length of 16 puts the separator on the first byte of
  // the second block, and 52 reaches four bytes past the third. A hit missed at a block edge or in
  // the tail would show here.
  for (size_t length = 1; length <= 52; ++length) {
    const std::string target = "/" + std::string(length - 1, 'a');
    for (const char separator : {' ', '\t', '\r', '\n'}) {
      // A carriage return or line feed inside the line acts as a plain separator, so the version
      // behind it is still found.
      const std::string line = "GET " + target + separator + "HTTP/1.1\r\n";
      std::string method, foundTarget, version;
      EXPECT_TRUE(SplitRequestLine(line, &method, &foundTarget, &version)) << length << " " << int(separator);
      EXPECT_EQ(foundTarget, target) << length << " " << int(separator);
      EXPECT_EQ(version, "HTTP/1.1") << length << " " << int(separator);
    }
    // With no separator to find, the scan has to stop at the end of the line, whatever part of a
    // block is left there.
    std::string simpleTarget, version;
    EXPECT_TRUE(SplitRequestLine("GET " + target, nullptr, &simpleTarget, &version)) << length;
    EXPECT_EQ(simpleTarget, target) << length;
    EXPECT_EQ(version, "HTTP/0.9") << length;
  }
}

// A null minor is enough to switch off the number check and the writes: "HTTP/9.9" passes and
// major stays -1.
TEST(ParseHttpVersion, WithoutOutputsOnlyThePrefixCounts) {
  int32_t major = -1;
  EXPECT_TRUE(ParseHttpVersion("HTTP/9.9", &major, nullptr));
  EXPECT_TRUE(ParseHttpVersion("HTTP/9.9", nullptr, nullptr));
  EXPECT_EQ(major, -1);
  EXPECT_FALSE(ParseHttpVersion("HTXP/1.1", nullptr, nullptr));
}

// Line end bytes are cut only when another byte stands before them, so a text made of nothing else
// stays as it is. A blank or tab ends the cut, which is why "abc \t\r\n" keeps both.
TEST(TrimLineEnd, CaseTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc\r\n\r\n", "abc"}, {"abc", "abc"}, {"abc \t\r\n", "abc \t"}, {"\r\n\r\n", "\r\n\r\n"}, {"", ""},
      {"a\rb\n", "a\rb"},     {"\n", "\n"},
  };
  for (const auto& [input, expected] : cases) {
    std::string text = input;
    TrimLineEnd(text);
    EXPECT_EQ(text, expected) << "input of " << input.size() << " bytes";
  }
}

// The holder joins the split with the version check and keeps the version as two numbers, so a
// request without a version reads as 0 and 9.
TEST(CHttpParseUtil, ParsesRequestAndStatusLines) {
  CHttpParseUtil request;
  ASSERT_TRUE(request.ParseRequestLine("GET /index.html HTTP/1.1\r\n"));
  EXPECT_EQ(request.m_method, "GET");
  EXPECT_EQ(request.m_requestUri, "/index.html");
  EXPECT_EQ(request.m_majorVersion, 1);
  EXPECT_EQ(request.m_minorVersion, 1);

  CHttpParseUtil simple;
  ASSERT_TRUE(simple.ParseRequestLine("GET /old"));
  EXPECT_EQ(simple.m_majorVersion, 0);
  EXPECT_EQ(simple.m_minorVersion, 9);

  CHttpParseUtil mixedCase;
  ASSERT_TRUE(mixedCase.ParseStatusLine("Http/1.0 302 Found"));
  EXPECT_EQ(mixedCase.m_statusCode, 302u);
  EXPECT_EQ(mixedCase.m_reasonPhrase, "Found");
  EXPECT_EQ(mixedCase.m_majorVersion, 1);
  EXPECT_EQ(mixedCase.m_minorVersion, 0);
}

// The in-place parse of the flows takes exactly the lines the holder
// takes, with the same version, and tells GET and POST in any letter case.
TEST(RequestLineSummary, TakesWhatTheHolderTakes) {
  struct Case {
    const char* line;
    // Compared only when the holder takes the line; for a rejected one, such as the empty line,
    // this entry has no effect.
    RequestMethod method;
  };
  const Case cases[] = {
      {"GET /index.html HTTP/1.1\r\n", RequestMethod::kGet},
      {"get / HTTP/1.0", RequestMethod::kGet},
      {"Post /form HTTP/1.1", RequestMethod::kPost},
      {"PUT /x HTTP/1.1", RequestMethod::kOther},
      {"GETS /x HTTP/1.1", RequestMethod::kOther},
      {"GET /old", RequestMethod::kGet},
      {"POST /old", RequestMethod::kOther},
      {"GET / HTTP/2.0", RequestMethod::kGet},
      {"GET / http/1.1 extra", RequestMethod::kGet},
      {"GET / ", RequestMethod::kGet},
      {" GET / HTTP/1.1", RequestMethod::kOther},
      {"", RequestMethod::kOther},
  };
  for (const Case& c : cases) {
    CHttpParseUtil holder;
    RequestLineSummary summary;
    // The expected verdict comes from the holder, not from the table, so a change that shifts both
    // parsers alike goes unnoticed here and is left to the tables above.
    const bool taken = holder.ParseRequestLine(c.line);
    EXPECT_EQ(ParseRequestLine(c.line, summary), taken) << c.line;
    if (!taken) continue;
    EXPECT_EQ(summary.method, c.method) << c.line;
    EXPECT_EQ(summary.majorVersion, holder.m_majorVersion) << c.line;
    EXPECT_EQ(summary.minorVersion, holder.m_minorVersion) << c.line;
  }
}

// The version is judged last, after the split has stored 200 and "OK". A false return therefore
// does not mean that the members are unchanged.
TEST(CHttpParseUtil, UnknownVersionFailsAfterCodeAndReasonWereWritten) {
  CHttpParseUtil parse;
  EXPECT_FALSE(parse.ParseStatusLine("HTTP/2.0 200 OK"));
  EXPECT_EQ(parse.m_statusCode, 200u);
  EXPECT_EQ(parse.m_reasonPhrase, "OK");
  EXPECT_EQ(parse.m_majorVersion, 0);
  EXPECT_EQ(parse.m_minorVersion, 0);
}

// Each rejection writes one error record of its own under the message-model
// category; a version text too short to hold a version writes none.
TEST(HttpParseTracing, OneDistinctErrorRecordPerRejection) {
  using Trace::CapturedRecord;
  // Null outputs do for most entries, but two need real ones to fail at all: "GET / " passes
  // unless the version is asked for, and "HTTP/2.0" passes on its prefix unless both numbers are.
  const std::function<bool()> rejections[] = {
      [] { return SplitRequestLine(" GET", nullptr, nullptr, nullptr); },
      [] { return SplitRequestLine("GET ", nullptr, nullptr, nullptr); },
      [] { return SplitRequestLine("POST /x", nullptr, nullptr, nullptr); },
      [] {
        std::string version;
        return SplitRequestLine("GET / ", nullptr, nullptr, &version);
      },
      [] { return SplitStatusLine("HTTP/1.1", nullptr, nullptr, nullptr); },
      [] { return SplitStatusLine("HTTP/1.1  ", nullptr, nullptr, nullptr); },
      [] { return SplitStatusLine("HTTP/1.1 20 OK", nullptr, nullptr, nullptr); },
      [] { return SplitStatusLine("HTTP/1.1 2x0 OK", nullptr, nullptr, nullptr); },
      [] { return SplitStatusLine("HTTP/1.1 200 ", nullptr, nullptr, nullptr); },
      [] { return ParseHttpVersion("XTTP/1.1", nullptr, nullptr); },
      [] {
        int32_t major = 0, minor = 0;
        return ParseHttpVersion("HTTP/2.0", &major, &minor);
      },
  };
  std::set<uint16_t> numbers;
  for (size_t i = 0; i < std::size(rejections); ++i) {
    // A new capture for each rejection makes the count of one belong to that call alone.
    Trace::ScopedTraceCapture capture(Trace::kMessageModel, Trace::kError);
    EXPECT_FALSE(rejections[i]()) << "rejection " << i;
    const std::vector<CapturedRecord> records = capture.Records();
    ASSERT_EQ(records.size(), 1u) << "rejection " << i;
    EXPECT_EQ(records[0].unit, "http/http_parse_util") << "rejection " << i;
    numbers.insert(records[0].number);
  }
  // The set drops duplicates, so two rejections that share a record number would leave it smaller
  // than the table.
  EXPECT_EQ(numbers.size(), std::size(rejections));

  Trace::ScopedTraceCapture capture(Trace::kMessageModel, Trace::kError);
  EXPECT_FALSE(ParseHttpVersion("HTTP/", nullptr, nullptr));
  EXPECT_TRUE(capture.Records().empty());
}

// The failed split shows that a rejection did take place, so the empty capture comes from the
// other category and not from a lack of events.
TEST(HttpParseTracing, OtherCategoriesSeeNothing) {
  Trace::ScopedTraceCapture capture(Trace::kManager, Trace::kVerbose);
  EXPECT_FALSE(SplitRequestLine("GET", nullptr, nullptr, nullptr));
  EXPECT_TRUE(capture.Records().empty());
}

}  // namespace
}  // namespace Vantle
