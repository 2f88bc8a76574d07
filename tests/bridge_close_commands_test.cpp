// The held close: when the window closes at once, when it waits for the page, and when it closes
// without the page, over a timer the test moves by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge/close_commands.h"
#include "bridge/dispatcher.h"
#include "common/identity.h"

namespace quillon::bridge {
namespace {

using std::chrono::milliseconds;

// Runs what is due when the test moves time on; cancelled work never runs.
class ManualTimer {
 public:
  CloseGuard::Timer timer() {
    return [this](milliseconds delay, std::function<void()> work) {
      auto task = std::make_shared<Task>(Task{now_ + delay, std::move(work), false});
      tasks_.push_back(task);
      return [task] { task->cancelled = true; };
    };
  }

  void advance(milliseconds by) {
    now_ += by;
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
      auto task = tasks_[i];
      if (task->cancelled || task->done || task->due > now_) continue;
      task->done = true;
      task->work();
    }
  }

  std::size_t pending() const {
    std::size_t count = 0;
    for (const auto& task : tasks_) count += !task->cancelled && !task->done;
    return count;
  }

 private:
  struct Task {
    milliseconds due;
    std::function<void()> work;
    bool cancelled;
    bool done = false;
  };
  milliseconds now_{0};
  std::vector<std::shared_ptr<Task>> tasks_;
};

class CloseGuardTest : public ::testing::Test {
 protected:
  CloseGuardTest()
      : guard_({timer_.timer(),
                [this](std::string_view payload) {
                  ++events_;
                  payloads_.emplace_back(payload);
                },
                [this] { ++closes_; }}),
        dispatcher_({std::string(kAppOrigin)}) {
    register_close_commands(dispatcher_, guard_);
  }

  Answer call(std::string_view command, const nlohmann::json& args) {
    std::vector<Answer> answers;
    dispatcher_.dispatch(command, args.dump(), kAppOrigin,
                         [&](Answer answer) { answers.push_back(std::move(answer)); });
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? Answer{false, "no answer"} : answers.front();
  }
  void page_says_unsaved(bool unsaved) {
    EXPECT_TRUE(call("set_unsaved_changes", {{"unsaved", unsaved}}).ok);
  }
  void page_answers(const std::string& answer, std::optional<std::uint64_t> request = {}) {
    nlohmann::json args = {{"answer", answer}};
    if (request) args["id"] = *request;
    Answer answered = call("answer_close_request", args);
    EXPECT_TRUE(answered.ok) << answered.json;
    EXPECT_EQ(answered.json, "null");
  }

  ManualTimer timer_;
  int events_ = 0;
  std::vector<std::string> payloads_;
  int closes_ = 0;
  CloseGuard guard_;
  Dispatcher dispatcher_;
};

TEST_F(CloseGuardTest, ClosesAtOnceWhenThePageNeverReportedUnsavedChanges) {
  EXPECT_TRUE(guard_.close_requested());
  EXPECT_EQ(events_, 0);
  EXPECT_EQ(timer_.pending(), 0u);
  EXPECT_EQ(closes_, 0) << "the caller closes; the guard does not close twice";
}

TEST_F(CloseGuardTest, ClosesAtOnceOnceThePageClearedItsFlag) {
  page_says_unsaved(true);
  page_says_unsaved(false);
  EXPECT_TRUE(guard_.close_requested());
  EXPECT_EQ(events_, 0);
}

TEST_F(CloseGuardTest, HoldsTheCloseUntilThePageConfirms) {
  page_says_unsaved(true);
  EXPECT_FALSE(guard_.close_requested());
  EXPECT_EQ(events_, 1);
  page_answers("asking");
  // The user may read the question for as long as they like.
  timer_.advance(std::chrono::minutes(10));
  EXPECT_EQ(closes_, 0);
  page_answers("close");
  EXPECT_EQ(closes_, 1);
  EXPECT_TRUE(guard_.close_requested()) << "nothing holds a window that is closing";
}

TEST_F(CloseGuardTest, StaysOpenWhenThePageDeclinesAndAsksAgainAtTheNextClose) {
  page_says_unsaved(true);
  EXPECT_FALSE(guard_.close_requested());
  page_answers("asking");
  page_answers("stay");
  EXPECT_FALSE(guard_.holding());
  timer_.advance(std::chrono::minutes(1));
  EXPECT_EQ(closes_, 0);

  EXPECT_FALSE(guard_.close_requested());
  EXPECT_EQ(events_, 2);
  page_answers("close");
  EXPECT_EQ(closes_, 1);
}

TEST_F(CloseGuardTest, ClosesWhenThePageDoesNotAnswerWithinTheDeadline) {
  page_says_unsaved(true);
  EXPECT_FALSE(guard_.close_requested());
  // A second press while the first waits sends nothing more and does not move the deadline.
  timer_.advance(milliseconds(3000));
  EXPECT_FALSE(guard_.close_requested());
  EXPECT_EQ(events_, 1);
  timer_.advance(milliseconds(1999));
  EXPECT_EQ(closes_, 0);
  timer_.advance(milliseconds(1));
  EXPECT_EQ(closes_, 1);
  page_answers("close");
  EXPECT_EQ(closes_, 1) << "a late answer closes nothing twice";
}

TEST_F(CloseGuardTest, APressWhileThePageAsksGoesOutAgainWithAFreshDeadline) {
  page_says_unsaved(true);
  EXPECT_FALSE(guard_.close_requested());
  page_answers("asking");
  // The page hangs while its question is open; the user presses close again.
  EXPECT_FALSE(guard_.close_requested());
  EXPECT_EQ(events_, 2);
  timer_.advance(kCloseAnswerDeadline);
  EXPECT_EQ(closes_, 1);
}

// The user pressed Cancel, then close again before the "stay" reached the core: that answer
// belongs to the first request and must not end the second, whose "Don't save" closes.
TEST_F(CloseGuardTest, AnAnswerToAnEarlierRequestIsIgnored) {
  page_says_unsaved(true);
  EXPECT_FALSE(guard_.close_requested());
  page_answers("asking", 1);
  EXPECT_FALSE(guard_.close_requested());
  EXPECT_EQ(payloads_, (std::vector<std::string>{R"({"id":1})", R"({"id":2})"}));

  page_answers("stay", 1);
  EXPECT_TRUE(guard_.holding());
  page_answers("asking", 2);
  page_answers("close", 1);
  EXPECT_EQ(closes_, 0);
  page_answers("close", 2);
  EXPECT_EQ(closes_, 1);
}

// An earlier request's "asking" does not stop the deadline of the latest: a page that hangs
// after it does not keep the window open.
TEST_F(CloseGuardTest, TheLatestRequestKeepsItsDeadlineWhateverEarlierOnesAnswer) {
  page_says_unsaved(true);
  EXPECT_FALSE(guard_.close_requested());
  page_answers("asking", 1);
  EXPECT_FALSE(guard_.close_requested());
  page_answers("asking", 1);
  page_answers("stay", 1);
  timer_.advance(kCloseAnswerDeadline);
  EXPECT_EQ(closes_, 1);
}

TEST_F(CloseGuardTest, ClosesWhenTheFlagIsClearedWhileHeld) {
  page_says_unsaved(true);
  EXPECT_FALSE(guard_.close_requested());
  page_answers("asking");
  // The question's Save wrote the file: nothing is left to ask about.
  page_says_unsaved(false);
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(timer_.pending(), 0u);
  page_answers("close");
  EXPECT_EQ(closes_, 1);
}

TEST_F(CloseGuardTest, ANewDocumentDropsTheFlagAndLetsAHeldCloseGoOn) {
  page_says_unsaved(true);
  guard_.page_replaced();
  EXPECT_FALSE(guard_.unsaved());
  EXPECT_TRUE(guard_.close_requested());

  CloseGuard held({timer_.timer(), [](std::string_view) {}, [this] { ++closes_; }});
  held.set_unsaved_changes(true);
  EXPECT_FALSE(held.close_requested());
  held.page_replaced();
  EXPECT_EQ(closes_, 1);
}

TEST_F(CloseGuardTest, AnswersWithoutAHeldCloseChangeNothing) {
  page_answers("close");
  page_answers("asking");
  page_answers("stay");
  EXPECT_EQ(closes_, 0);
  page_says_unsaved(true);
  EXPECT_FALSE(guard_.close_requested());
  EXPECT_EQ(events_, 1);
}

TEST_F(CloseGuardTest, RefusesMalformedArgumentsWithTheArgumentText) {
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string text;
  };
  const Case cases[] = {
      {"set_unsaved_changes", nlohmann::json::object(),
       "invalid args `unsaved` for command `set_unsaved_changes`: command set_unsaved_changes "
       "missing required key unsaved"},
      {"set_unsaved_changes",
       {{"unsaved", "yes"}},
       "invalid args `unsaved` for command `set_unsaved_changes`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"set_unsaved_changes",
       {{"unsaved", 1}},
       "invalid args `unsaved` for command `set_unsaved_changes`: invalid type: integer `1`, "
       "expected a boolean"},
      {"answer_close_request",
       {{"answer", "later"}},
       "invalid args `answer` for command `answer_close_request`: unknown variant `later`, "
       "expected one of `asking`, `close`, `stay`"},
      {"answer_close_request",
       {{"answer", "close"}, {"id", "1"}},
       "invalid args `id` for command `answer_close_request`: invalid type: string \"1\", "
       "expected a non-negative integer"},
      {"answer_close_request",
       {{"answer", true}},
       "invalid args `answer` for command `answer_close_request`: invalid type: boolean `true`, "
       "expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, nlohmann::json(c.text).dump());
  }
  EXPECT_FALSE(guard_.unsaved());
}

}  // namespace
}  // namespace quillon::bridge
