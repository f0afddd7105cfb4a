// A policy folder with a fault does not start: the message names the file
// and the line. Lists are read in bounded steps, so a huge line or a
// binary file is reported, not swallowed.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "services_fixture.h"

namespace xrsm::servicestest {
namespace {

class PolicyErrorsTest : public ServicesTest {
 protected:
  // The message the start fails with; empty when it starts.
  std::string StartFailure() {
    try {
      services::HostServices started(Options());
    } catch (const services::PolicyError& error) {
      return error.what();
    }
    return "";
  }
};

TEST_F(PolicyErrorsTest, EachFaultNamesItsFileAndLine) {
  struct Row {
    const char* file;
    std::string text;
    const char* message;
    bool prefix = false;  // the message goes on with a library's own words
  };
  const Row rows[] = {
      {"module.conf", "url_filter = on\nurl_filter = sometimes\n",
       "module.conf:2: url_filter is given twice (first on line 1)"},
      {"module.conf", "no_such_key = 1\n", "module.conf:1: unknown key 'no_such_key'"},
      {"services.conf", "monitoring = maybe\n", "services.conf:1: monitoring expects on or off, not 'maybe'"},
      {"services.conf", "log_folder = /var/log\n",
       "services.conf:1: log_folder names a folder inside the runtime folder, not '/var/log'"},
      {"services.conf", "[x]\n", "services.conf:1: services.conf has no sections"},
      {"categories.conf", "[ads]\naction = block\ncategory_code = AD\n",
       "categories.conf:2: action expects refuse, refuse-with-approval, monitor or allow, not 'block'"},
      {"categories.conf", "[ads]\naction = refuse\n", "categories.conf:1: [ads] needs a category_code of one or two characters"},
      {"categories.conf", "[ads]\naction = refuse\ncategory_code = ADS\n",
       "categories.conf:3: category_code takes at most 2 bytes, this value has 3"},
      {"categories.conf", "[ads]\naction = refuse\ncategory_code = AD\nscore = high\n",
       "categories.conf:4: score expects a number from -2147483648 to 2147483647, not 'high'"},
      {"categories.conf", "[ads]\naction = refuse\ncategory_code = AD\ncolour = red\n",
       "categories.conf:4: unknown key 'colour' in [ads]"},
      {"categories.conf", "[news]\naction = monitor\ncategory_code = NW\n\n[weather]\naction = allow\n",
       "categories.conf:5: unknown category 'weather': lists/weather is not a folder"},
      {"categories.conf", "[../news]\naction = allow\n",
       "categories.conf:1: '../news' is no category folder name (letters, digits, - _ . only)"},
      {"categories.conf", "action = allow\n", "categories.conf:1: settings must follow a [category] line"},
      {"categories.conf", "[news]\naction = monitor\ncategory_code = NW\nanswer_later = soon\n",
       "categories.conf:4: answer_later expects on or off, not 'soon'"},
      {"lists/ads/domains", "ads.example\n\nexa mple.test\n", "lists/ads/domains:3: 'exa mple.test' is not a domain name"},
      {"lists/ads/urls", "news.test/ok\nnews test/bad\n",
       "lists/ads/urls:2: a URL entry holds no blanks or control characters"},
      {"destinations.conf", "[private]\naction = refuse\nnetwork = 10.0.0.0/33\n",
       "destinations.conf:3: '10.0.0.0/33' is not a CIDR network: the prefix length must be 0 to 32"},
      {"destinations.conf", "[private]\naction = refuse\nnetwork = 10.0.0.1/8\n",
       "destinations.conf:3: '10.0.0.1/8' has address bits set beyond its /8 prefix"},
      {"destinations/private.cidr", "192.168.0.0/16\n\n300.1.1.1/8\n",
       "destinations/private.cidr:3: '300.1.1.1' is not an IPv4 or IPv6 address"},
      {"destinations/private.cidr", "fd00::/129\n",
       "destinations/private.cidr:1: 'fd00::/129' is not a CIDR network: the prefix length must be 0 to 128"},
      {"patterns.conf", "[ids]\nmatch = regex\nregex = EMP-([0-9]\n", "patterns.conf:3: bad regular expression 'EMP-([0-9]': ", true},
      {"patterns.conf", "[ids]\nmatch = glob\n", "patterns.conf:2: match expects words, regex or card-number, not 'glob'"},
      {"patterns.conf", "[a-name-that-is-longer-than-thirty-five]\nmatch = card-number\n",
       "patterns.conf:1: the pattern name 'a-name-that-is-longer-than-thirty-five' is longer than 35 characters"},
      {"headers.conf", "[x]\nhosts = *\nset = No colon here\n", "headers.conf:3: set expects 'Name: value', not 'No colon here'"},
      {"headers.conf", "[x]\nhosts = bad host\nremove = Cookie\n", "headers.conf:2: 'bad host' is not a domain name"},
      {"headers.conf", "[x]\nhosts = *\n", "headers.conf:1: [x] sets, adds or removes nothing"},
      {"downloads.sha1", "6e221f48c6906955f469ee81988b18d3e8e089c6\nnot-a-digest\n",
       "downloads.sha1:2: 'not-a-digest' is not a SHA-1 digest of 40 hexadecimal digits"},
      {"categories.conf", "[ads]\naction = refuse\ncategory_code = AD\n\n[ads]\naction = allow\n",
       "categories.conf:5: section [ads] is given twice (first on line 1)"},
      {"patterns.conf", "[ids]\nmatch = card-number\nmatch = words\n",
       "patterns.conf:3: match is given twice in [ids] (first on line 2)"},
      {"patterns.conf", "[ids]\nmatch = card-number\naction = drop\n",
       "patterns.conf:3: action expects refuse or report, not 'drop'"},
      {"services.conf", "reload_check_seconds = -1\n",
       "services.conf:1: reload_check_seconds expects a number from 0 to 86400, not '-1'"},
      {"services.conf", "reload_check_seconds = 0x\n",
       "services.conf:1: reload_check_seconds expects a number from 0 to 86400, not '0x'"},
      {"services.conf", "reload_check_seconds = 86401\n",
       "services.conf:1: reload_check_seconds expects a number from 0 to 86400, not '86401'"},
      {"services.conf", "content_check_answer = maybe\n",
       "services.conf:1: content_check_answer expects refuse or report, not 'maybe'"},
      {"lists/ads/urls", "news.test/ok\nhttps://:80/x\n", "lists/ads/urls:2: ':80/x' does not start with a host name"},
      {"lists/ads/urls", "HTTP://news.test:http/x\n", "lists/ads/urls:1: 'http' is not a port"},
      {"lists/ads/urls", "news.test:123456/x\n", "lists/ads/urls:1: '123456' is not a port"},
      {"lists/ads/domains", std::string(254, 'a') + "\n", "lists/ads/domains:1: the domain is longer than 253 bytes"},
      {"module.conf", "# " + std::string(1 << 16, 'c') + "\n", "module.conf: is larger than 65536 bytes"},
      {"services.conf", "# " + std::string(1 << 20, 'c') + "\n",
       "services.conf: is 1048579 bytes, more than the 1048576 bytes such a file may hold"},
      {"signatures/test.ndb", "Broken:0:*:zz\n", "signatures: cannot be loaded: ", true},
      {"services.conf", "content_databases = nowhere\n",
       "nowhere: is missing: services.conf names it in content_databases"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file + std::string(": ") + row.text);
    CopyPolicy(TestPolicy("policy"));
    WritePolicyFile(row.file, row.text);
    const std::string failure = StartFailure();
    if (row.prefix) {
      EXPECT_EQ(failure.rfind(row.message, 0), 0u) << failure;
      EXPECT_GT(failure.size(), std::string(row.message).size()) << failure;
    } else {
      EXPECT_EQ(failure, row.message);
    }
    std::filesystem::remove_all(policy());
  }
}

TEST_F(PolicyErrorsTest, ListsThatAreNoTextFilesAreRefused) {
  struct Row {
    const char* what;
    void (*make)(const std::filesystem::path&);
    const char* message;
  };
  const Row rows[] = {
      {"a huge line",
       [](const std::filesystem::path& a_path) { std::ofstream(a_path) << "ads.example\n" << std::string(1 << 20, 'a'); },
       "lists/ads/domains:2: the line is longer than 4096 bytes"},
      {"a binary file",
       [](const std::filesystem::path& a_path) {
         std::ofstream(a_path, std::ios::binary) << "ads.example\n" << std::string("\x7f" "ELF\0\0\1", 7);
       },
       "lists/ads/domains:2: holds a NUL byte: this is not a text file"},
      {"a folder in its place",
       [](const std::filesystem::path& a_path) {
         std::filesystem::remove(a_path);
         std::filesystem::create_directory(a_path);
       },
       "lists/ads/domains: is not a regular file"},
      {"a pipe in its place",
       [](const std::filesystem::path& a_path) {
         std::filesystem::remove(a_path);
         ::mkfifo(a_path.c_str(), 0600);
       },
       "lists/ads/domains: is not a regular file"},
      {"a link to nowhere",
       [](const std::filesystem::path& a_path) {
         std::filesystem::remove(a_path);
         std::filesystem::create_symlink("/nonexistent/xrsm-list", a_path);
       },
       "lists/ads/domains: cannot be opened: No such file or directory"},
  };
  for (const Row& row : rows) {
    CopyPolicy(TestPolicy("policy"));
    row.make(policy() / "lists/ads/domains");
    EXPECT_EQ(StartFailure(), row.message) << row.what;
    std::filesystem::remove_all(policy());
  }
}

TEST_F(PolicyErrorsTest, ACategoryFolderWithoutListsAndAMissingModuleConfAreRefused) {
  CopyPolicy(TestPolicy("policy"));
  std::filesystem::remove(policy() / "lists/news/domains");
  EXPECT_EQ(StartFailure(), "categories.conf:22: lists/news holds neither a domains nor a urls file");
  std::filesystem::remove_all(policy());

  CopyPolicy(TestPolicy("policy"));
  RemovePolicyFile("module.conf");
  EXPECT_EQ(StartFailure(), "module.conf: is missing: the module's settings live there");
}

TEST_F(PolicyErrorsTest, AMinimalPolicyStartsWithEveryComponentEmpty) {
  CopyPolicy(TestPolicy("minimal"));
  EXPECT_EQ(StartFailure(), "");
}

}  // namespace
}  // namespace xrsm::servicestest
