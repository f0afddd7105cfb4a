/*
 * Checks how a subject lists and notifies observers that it holds only weakly, and then how a
 * finished calculation travels from the calculator through Notify and a FileSHA1Observer to a
 * sink. Whoever attaches an observer must keep a shared pointer to it for as long as updates are
 * wanted. The recorded names show the order of notification as well as its count.
 */
#include "scan/observer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scan/file_sha1_calculator.h"
#include "scan/file_sha1_observer.h"

namespace Vantle {
namespace {

class TestSubject : public Subject {};

// Records every update in a log shared by all observers of a test.
class RecordingObserver : public Observer {
 public:
  RecordingObserver(std::string a_name, std::vector<std::string>& a_log) : m_name(std::move(a_name)), m_log(a_log) {}
  void Update(Subject&) override { m_log.push_back(m_name); }

 private:
  std::string m_name;
  // Borrowed, so the log must outlive the observers that write to it.
  std::vector<std::string>& m_log;
};

// A subject and the log its recording observers write to.
class SubjectTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingObserver> Make(const std::string& a_name) {
    return std::make_shared<RecordingObserver>(a_name, m_log);
  }

  std::vector<std::string> m_log;
  TestSubject m_subject;
};

TEST_F(SubjectTest, AttachingTheSameObserverTwiceListsItOnce) {
  auto first = Make("first");
  auto second = Make("second");
  m_subject.Attach(first);
  m_subject.Attach(second);
  m_subject.Attach(first);
  // A null observer must be harmless, both here and in the Notify that follows.
  m_subject.Attach(nullptr);
  m_subject.Notify();
  EXPECT_EQ(m_log, (std::vector<std::string>{"first", "second"}));
}

TEST_F(SubjectTest, ExpiredEntryIsReusedInItsPlace) {
  auto first = Make("first");
  auto second = Make("second");
  m_subject.Attach(first);
  m_subject.Attach(second);
  // This pointer is the only owner, so the observer is destroyed and its entry in the subject
  // expires.
  first.reset();
  // The new observer takes the expired first place, so it is notified first.
  auto third = Make("third");
  m_subject.Attach(third);
  m_subject.Notify();
  EXPECT_EQ(m_log, (std::vector<std::string>{"third", "second"}));
}

TEST_F(SubjectTest, NotifySkipsExpiredObserversAndDoesNotKeepThemAlive) {
  auto observer = Make("gone");
  std::weak_ptr<RecordingObserver> watch = observer;
  m_subject.Attach(observer);
  observer.reset();
  // Already expired before Notify, which shows that Attach kept no owning reference.
  EXPECT_TRUE(watch.expired());
  m_subject.Notify();
  EXPECT_TRUE(m_log.empty());
}

class StubCalculator : public FileSHA1Calculator {
 public:
  void Calculate() override {
    // The result is stored before Notify because the sink reads it through GetScanInfo during the
    // call.
    m_info.size = 3;
    Notify();
  }
  FileScanInfo& GetScanInfo() override { return m_info; }

 private:
  FileScanInfo m_info;
};

class RecordingSink : public FileSHA1Sink {
 public:
  void OnFileSHA1Calculated(FileSHA1Calculator& a_calculator) override {
    // The address is kept for comparison only, while the size is copied at the moment of the call.
    calls.push_back(&a_calculator);
    sizes.push_back(a_calculator.GetScanInfo().size);
  }
  std::vector<FileSHA1Calculator*> calls;
  std::vector<int64_t> sizes;
};

TEST(FileSHA1ObserverTest, ForwardsTheTypedCalculatorToTheSink) {
  RecordingSink sink;
  StubCalculator calculator;
  calculator.Attach(std::make_shared<FileSHA1Observer>(&sink));
  // The subject holds the observer only weakly: it is gone already.
  calculator.Calculate();
  EXPECT_TRUE(sink.calls.empty());

  auto observer = std::make_shared<FileSHA1Observer>(&sink);
  calculator.Attach(observer);
  calculator.Calculate();
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0], &calculator);
  EXPECT_EQ(sink.sizes[0], 3);
}

TEST(FileSHA1ObserverTest, NullSinkIsALogicError) {
  // Only a logic_error is caught; any other exception leaves the test body and is reported by the
  // framework as a failure.
  try {
    FileSHA1Observer observer(nullptr);
    FAIL() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "a_scanManager should not be nullptr");
  }
}

}  // namespace
}  // namespace Vantle
