// The example policy of examples/policy loads, and its components answer
// as its README says.
#include <arpa/inet.h>

#include <cstring>

#include "services_fixture.h"

namespace xrsm::servicestest {
namespace {

class ExamplePolicyTest : public ServicesTest {
 protected:
  // The base SetUp has to run before Start. Starting here gives each test freshly started services
  // with the example policy.
  void SetUp() override {
    ServicesTest::SetUp();
    Start(ExamplePolicy());
  }

  UrlRating Rate(const char* a_url) {
    UrlRatingRequest request{};
    // At most one byte less than the field is copied into a zeroed request, so the URL stays
    // terminated and a longer one is cut.
    std::strncpy(request.url, a_url, sizeof(request.url) - 1);
    const std::vector<uint8_t> answer = Ask(XRSM_COMPONENT_URL_FILTER, XRSM_REQUEST_URL_RATING, &request, sizeof(request));
    UrlRating rating{};
    // An answer of any other size is not decoded; the rating then stays zeroed, with status 0 and
    // an empty code.
    if (answer.size() == sizeof(rating)) std::memcpy(&rating, answer.data(), sizeof(rating));
    return rating;
  }
};

TEST_F(ExamplePolicyTest, EveryActionHasAnExample) {
  struct Row {
    const char* url;
    int32_t status;
    const char* categoryCode;
    uint32_t blockReason;
  };
  // The path can decide as well as the host: files.test is refused below /malware/ and passes
  // below /docs/. A listed subdomain overrides its parent, as help.casino.test does, and
  // social.test shows that a category alone does not refuse.
  const Row rows[] = {
      {"http://www.malware.test/", XRSM_RATING_REFUSE, "MW", 2},
      {"http://files.test/malware/tool.exe", XRSM_RATING_REFUSE, "MW", 2},
      {"http://adult.test/", XRSM_RATING_REFUSE, "AD", 0},
      {"http://casino.test/", XRSM_RATING_REFUSE, "GB", XRSM_BLOCK_REASON_PAGE_GROUP},
      {"http://help.casino.test/", 0, "", 0},
      {"http://social.test/", 0, "SN", 0},
      {"http://files.test/docs/", 0, "", 0},
  };
  for (const Row& row : rows) {
    const UrlRating rating = Rate(row.url);
    EXPECT_EQ(rating.status, row.status) << row.url;
    EXPECT_STREQ(rating.categoryCode, row.categoryCode) << row.url;
    EXPECT_EQ(rating.blockReason, row.blockReason) << row.url;
  }
}

TEST_F(ExamplePolicyTest, DocumentationAddressesAreRefused) {
  XrsmDestinationRequest request{};
  std::strcpy(request.url, "http://docs.test/");
  request.destination.family = XRSM_AF_INET;
  // inet_pton takes the system's AF_INET and writes four bytes in network order, while the request
  // names its family by the interface's own constant.
  ASSERT_EQ(::inet_pton(AF_INET, "192.0.2.10", request.destination.address), 1);
  const std::vector<uint8_t> answer =
      Ask(XRSM_COMPONENT_DESTINATION, XRSM_REQUEST_DESTINATION, &request, sizeof(request));
  // The size must match before the copy below, which reads a whole answer structure from the
  // buffer.
  ASSERT_EQ(answer.size(), sizeof(XrsmDestinationAnswer));
  XrsmDestinationAnswer decoded;
  std::memcpy(&decoded, answer.data(), sizeof(decoded));
  EXPECT_EQ(decoded.status, XRSM_DESTINATION_REFUSE);
  EXPECT_EQ(decoded.noPage, 0);
  EXPECT_TRUE(services().ScansDownloadFiles());
}

}  // namespace
}  // namespace xrsm::servicestest
