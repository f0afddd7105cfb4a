// The example templates as the example settings name them: they load, carry
// every placeholder and section the module fills on their kind of page,
// stay well-formed with any section cut, and reach nothing outside the page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "hostkit/settings.h"
#include "hostkit/settings_file.h"
#include "support/host.h"
#include "urlfilter/notification_pages.h"
#include "urlfilter/template_store.h"
#include "xrsm/constants.h"

namespace Vantle {
namespace {

namespace hk = xrsm::hostkit;

constexpr const char* kVoidElements[] = {"meta", "input", "br", "base", "link", "img", "hr"};

bool IsVoid(std::string_view a_name) {
  for (const char* name : kVoidElements) {
    if (a_name == name) return true;
  }
  return false;
}

// The elements left open or closed out of order, as "<name>" texts; empty
// when every element is closed in order (void elements need no closing).
std::string UnbalancedElements(const std::string& a_page) {
  std::vector<std::string> open;
  std::string problems;
  for (size_t at = a_page.find('<'); at != std::string::npos; at = a_page.find('<', at + 1)) {
    if (a_page.compare(at, 4, "<!--") == 0) {
      at = a_page.find("-->", at);
      if (at == std::string::npos) return problems + " unclosed comment";
      continue;
    }
    if (a_page.compare(at, 2, "<!") == 0) continue;
    const bool closing = a_page.compare(at, 2, "</") == 0;
    const size_t nameStart = at + (closing ? 2 : 1);
    const size_t nameEnd = a_page.find_first_of(" >\n", nameStart);
    if (nameEnd == std::string::npos) return problems + " cut tag";
    const std::string name = a_page.substr(nameStart, nameEnd - nameStart);
    if (IsVoid(name)) continue;
    if (!closing) {
      open.push_back(name);
    } else if (open.empty() || open.back() != name) {
      problems += " </" + name + ">";
    } else {
      open.pop_back();
    }
  }
  for (const std::string& name : open) problems += " <" + name + ">";
  return problems;
}

struct Section {
  std::string_view opening;
  std::string_view closing;
};
constexpr Section kSections[] = {
    {kContinueBrowseOpening, kContinueBrowseClosing},
    {kHighSecurityOpening, kHighSecurityClosing},
    {kLowSecurityOpening, kLowSecurityClosing},
};

class ExampleTemplates : public ::testing::Test {
 protected:
  void SetUp() override {
    const hk::ModuleSettings settings = hk::LoadSettingsFile(XRSM_SOURCE_DIR "/examples/settings/module.conf");
    const std::vector<uint8_t> bytes = hk::EncodeMain(settings.main);
    XrsmMainSettings block;
    std::memcpy(&block, bytes.data(), sizeof(block));
    ASSERT_EQ(m_store.LoadTemplates(Host(), block), XRSM_OK) << "the build copies examples/templates beside the tests";
  }

  // Every page of the example set with the placeholders its kind is filled
  // with; the URL-filter pages also with the approval sections.
  struct Page {
    const char* name;
    std::string text;
    std::vector<const char*> placeholders;
    bool approval;
  };
  std::vector<Page> Pages() const {
    const std::vector<const char*> rating = {
        kPlaceholderUrl,   kPlaceholderCategory,  kPlaceholderCategoryGroup,  kPlaceholderCredibilityLevel,
        kPlaceholderScore, kPlaceholderChallenge, kPlaceholderAddToWhiteList, kPlaceholderAllowOnce};
    return {
        {"group page", m_store.GetGroupPage("ZZ", false), rating, true},
        {"reason page by credibility", m_store.GetReasonPage("1", false), rating, true},
        {"default reason page", m_store.GetReasonPage(kDefaultPageKey, false), rating, true},
        {"destination page",
         m_store.GetDestinationPage(false, false),
         {kPlaceholderUrl, kPlaceholderDestinationAddress},
         false},
        {"destination page without address", m_store.GetDestinationPage(true, false), {kPlaceholderUrl}, false},
        {"form-data page", m_store.GetFormDataPage(false), {}, false},
        {"content-check page", m_store.GetContentCheckPage(false), {kPlaceholderUrl}, false},
    };
  }

  CTemplateStore m_store;
};

TEST_F(ExampleTemplates, EachPageCarriesWhatItsKindIsFilledWith) {
  const char* every[] = {
      kPlaceholderUrl,      kPlaceholderCategory,           kPlaceholderCategoryGroup, kPlaceholderCredibilityLevel,
      kPlaceholderScore,    kPlaceholderDestinationAddress, kPlaceholderChallenge,     kPlaceholderAddToWhiteList,
      kPlaceholderAllowOnce};
  for (const Page& page : Pages()) {
    ASSERT_FALSE(page.text.empty()) << page.name;
    for (const char* placeholder : every) {
      bool wanted = false;
      for (const char* own : page.placeholders) wanted = wanted || std::strcmp(own, placeholder) == 0;
      // A placeholder the module does not fill on this kind of page would
      // reach the browser as it is.
      EXPECT_EQ(page.text.find(placeholder) != std::string::npos, wanted) << page.name << ": " << placeholder;
    }
    for (const Section& section : kSections) {
      EXPECT_EQ(page.text.find(section.opening) != std::string::npos, page.approval) << page.name;
      EXPECT_EQ(page.text.find(section.closing) != std::string::npos, page.approval) << page.name;
    }
  }
}

TEST_F(ExampleTemplates, StayWellFormedWithAnySectionCut) {
  for (const Page& page : Pages()) {
    EXPECT_EQ(page.text.rfind("<!DOCTYPE html>", 0), 0u) << page.name;
    EXPECT_NE(page.text.find("name=\"viewport\""), std::string::npos) << page.name;
    EXPECT_EQ(UnbalancedElements(page.text), "") << page.name;
    for (const Section& section : kSections) {
      std::string cut = page.text;
      RemoveSections(cut, section.opening, section.closing);
      EXPECT_EQ(UnbalancedElements(cut), "") << page.name << " without " << section.opening;
    }
  }
}

TEST_F(ExampleTemplates, ReachNothingOutsideThePage) {
  for (const Page& page : Pages()) {
    for (const char* outside : {"http:", "https:", "//", "<script", "<link", "<img", "src=", "@import", "url("}) {
      // The inserted base tag is the one "//" the module itself adds.
      const size_t base = page.text.find("<base href=\"file://");
      std::string text = page.text;
      if (base != std::string::npos) text.erase(base, text.find('>', base) + 1 - base);
      EXPECT_EQ(text.find(outside), std::string::npos) << page.name << ": " << outside;
    }
  }
}

// The challenge answer must come back as "?Response=" and the answer right
// after the token: a GET form whose action is the approval link, with one
// field named Response, gives exactly that.
TEST_F(ExampleTemplates, ChallengeAnswerReturnsAsTheResponseOfTheApprovalLink) {
  for (const Page& page : Pages()) {
    if (!page.approval) continue;
    const size_t start = page.text.find(kHighSecurityOpening);
    const size_t end = page.text.find(kHighSecurityClosing);
    ASSERT_LT(start, end) << page.name;
    const std::string section = page.text.substr(start, end - start);
    EXPECT_NE(section.find("<form method=\"get\" action=\"%AllowOnce%\">"), std::string::npos) << page.name;
    EXPECT_NE(section.find("formaction=\"%AddToWhiteList%\""), std::string::npos) << page.name;
    EXPECT_NE(section.find("name=\"Response\""), std::string::npos) << page.name;
    EXPECT_EQ(section.find("name=\"", section.find("name=\"Response\"") + 1), std::string::npos)
        << page.name << ": a second field would follow the answer";
    EXPECT_NE(section.find(kPlaceholderChallenge), std::string::npos) << page.name;
  }
}

}  // namespace
}  // namespace Vantle
