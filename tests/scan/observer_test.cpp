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
  std::vector<std::string>& m_log;
};

TEST(SubjectTest, AttachingTheSameObserverTwiceListsItOnce) {
  std::vector<std::string> log;
  TestSubject subject;
  auto first = std::make_shared<RecordingObserver>("first", log);
  auto second = std::make_shared<RecordingObserver>("second", log);
  subject.Attach(first);
  subject.Attach(second);
  subject.Attach(first);
  subject.Attach(nullptr);
  subject.Notify();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

TEST(SubjectTest, ExpiredEntryIsReusedInItsPlace) {
  std::vector<std::string> log;
  TestSubject subject;
  auto first = std::make_shared<RecordingObserver>("first", log);
  auto second = std::make_shared<RecordingObserver>("second", log);
  subject.Attach(first);
  subject.Attach(second);
  first.reset();
  // The new observer takes the expired first place, so it is notified first.
  auto third = std::make_shared<RecordingObserver>("third", log);
  subject.Attach(third);
  subject.Notify();
  EXPECT_EQ(log, (std::vector<std::string>{"third", "second"}));
}

TEST(SubjectTest, NotifySkipsExpiredObserversAndDoesNotKeepThemAlive) {
  std::vector<std::string> log;
  TestSubject subject;
  auto observer = std::make_shared<RecordingObserver>("gone", log);
  std::weak_ptr<RecordingObserver> watch = observer;
  subject.Attach(observer);
  observer.reset();
  EXPECT_TRUE(watch.expired());
  subject.Notify();
  EXPECT_TRUE(log.empty());
}

class StubCalculator : public FileSHA1Calculator {
 public:
  void Calculate() override {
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
  try {
    FileSHA1Observer observer(nullptr);
    FAIL() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "a_scanManager should not be nullptr");
  }
}

}  // namespace
}  // namespace Vantle
