#include "recovery/navigation_retry_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kolvera {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view app = "https://app.kolvera.com";
const std::string page = "https://app.kolvera.com/chats/42?token=secret";

enum class Call { started, completed, resumed, timer, dropped };

struct Step {
  int atMs;
  Call call;
  std::uint64_t id = 0;
  std::string uri;  // started
  bool success = false;
  std::int32_t status = 0;  // completed
  RetryAction expected;
};

Step start(int atMs, std::uint64_t id, std::string uri, RetryAction expected) {
  return {atMs, Call::started,      id, std::move(uri), false,
          0,    std::move(expected)};
}
Step fail(int atMs, std::uint64_t id, std::int32_t status,
          RetryAction expected) {
  return {atMs, Call::completed, id, "", false, status, std::move(expected)};
}
Step succeed(int atMs, std::uint64_t id, RetryAction expected) {
  return {atMs, Call::completed, id, "", true, 0, std::move(expected)};
}
Step resume(int atMs, RetryAction expected) {
  return {atMs, Call::resumed, 0, "", false, 0, std::move(expected)};
}
Step timer(int atMs, RetryAction expected) {
  return {atMs, Call::timer, 0, "", false, 0, std::move(expected)};
}
Step dropped(int atMs, RetryAction expected) {
  return {atMs, Call::dropped, 0, "", false, 0, std::move(expected)};
}

const RetryAction none{};
const RetryAction cancel{RetryAction::cancel, "", milliseconds(0), ""};

RetryAction retryIn(int delaySeconds, int status = 12,
                    std::string_view name = "cannot connect") {
  return {RetryAction::schedule, "", seconds(delaySeconds),
          "Loading https://app.kolvera.com failed: status " +
              std::to_string(status) + " (" + std::string(name) +
              "); trying again in " + std::to_string(delaySeconds) + " s"};
}
RetryAction certificateFailed(int status = 2,
                              std::string_view name = "certificate expired") {
  return {RetryAction::nothing, "", milliseconds(0),
          "Loading https://app.kolvera.com failed: status " +
              std::to_string(status) + " (" + std::string(name) +
              "); trying again when the network comes back"};
}
RetryAction loadAfterCertificate(std::string uri = page) {
  return {RetryAction::navigate, std::move(uri), milliseconds(0),
          "Trying https://app.kolvera.com again after its certificate error"};
}
RetryAction loadNow(int attempt, std::string uri = page) {
  return {RetryAction::navigate, std::move(uri), milliseconds(0),
          "Trying https://app.kolvera.com again (attempt " +
              std::to_string(attempt) + ")"};
}

// Runs `steps` in order against one policy whose clock reads each step's
// time; a step's time must not go back.
void runSteps(const std::vector<Step>& steps) {
  const milliseconds origin{987'654'321};
  milliseconds now = origin;
  NavigationRetryPolicy policy(app, [&now] { return now; });
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    now = origin + milliseconds(s.atMs);
    RetryAction got;
    switch (s.call) {
      case Call::started:
        got = policy.started(s.id, s.uri);
        break;
      case Call::completed:
        got = policy.completed(s.id, s.success, s.status);
        break;
      case Call::resumed:
        got = policy.connectivityReturned();
        break;
      case Call::timer:
        got = policy.timerDue();
        break;
      case Call::dropped:
        got = policy.viewDropped();
        break;
    }
    EXPECT_EQ(got.step, s.expected.step) << "step " << i;
    EXPECT_EQ(got.uri, s.expected.uri) << "step " << i;
    EXPECT_EQ(got.delay, s.expected.delay) << "step " << i;
    EXPECT_EQ(got.logLine, s.expected.logLine) << "step " << i;
  }
}

TEST(NavigationRetryPolicy, EveryStatusRetriedOnlyWhenTheNetworkFailed) {
  // What follows a failed load: nothing, the schedule, or (a certificate
  // error, as a captive portal gives) one more load on the next signal.
  enum Then { nothingMore, schedule, onSignal };
  struct Case {
    std::int32_t status;
    Then then;
    std::string_view name;
  };
  const Case cases[] = {
      {0, nothingMore, "unknown"},
      {1, onSignal, "certificate common name is incorrect"},
      {2, onSignal, "certificate expired"},
      {3, onSignal, "client certificate contains errors"},
      {4, onSignal, "certificate revoked"},
      {5, onSignal, "certificate is invalid"},
      {6, schedule, "server unreachable"},
      {7, schedule, "timeout"},
      {8, nothingMore, "invalid server response"},
      {9, schedule, "connection aborted"},
      {10, schedule, "connection reset"},
      {11, schedule, "disconnected"},
      {12, schedule, "cannot connect"},
      {13, schedule, "host name not resolved"},
      {14, nothingMore, "operation canceled"},
      {15, nothingMore, "redirect failed"},
      {16, nothingMore, "unexpected error"},
      {17, nothingMore, "authentication required"},
      {18, nothingMore, "proxy authentication required"},
      {19, nothingMore, "unknown status"},
      {-1, nothingMore, "unknown status"},
      {1000, nothingMore, "unknown status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const RetryAction notAgain{
        RetryAction::nothing, "", milliseconds(0),
        "Loading https://app.kolvera.com failed: status " +
            std::to_string(c.status) + " (" + std::string(c.name) +
            "); not trying again"};
    const RetryAction failed = c.then == schedule ? retryIn(2, c.status, c.name)
                               : c.then == onSignal
                                   ? certificateFailed(c.status, c.name)
                                   : notAgain;
    runSteps({
        start(0, 7, page, none),
        fail(100, 7, c.status, failed),
        // Only a scheduled attempt is made when the timer goes off, and a
        // certificate error is never loaded again by the clock.
        timer(2100, c.then == schedule ? loadNow(2) : none),
        resume(2200, c.then == onSignal ? loadAfterCertificate() : none),
    });
  }
}

TEST(NavigationRetryPolicy, ACertificateErrorIsLoadedOnceMoreOnEachSignal) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one load per signal, checked anew: a second error waits for the "
       "next signal, a success ends it",
       {start(0, 1, page, none), fail(10, 1, 2, certificateFailed()),
        timer(60'000, none), resume(70'000, loadAfterCertificate()),
        resume(70'001, none), start(70'010, 2, page, none),
        fail(70'100, 2, 4, certificateFailed(4, "certificate revoked")),
        resume(80'000, loadAfterCertificate()), start(80'010, 3, page, none),
        succeed(80'100, 3, none), resume(90'000, none)}},
      {"the load after the portal failing for want of a network starts the "
       "schedule at 2 s",
       {start(0, 1, page, none),
        fail(10, 1, 1,
             certificateFailed(1,
                               "certificate common name is "
                               "incorrect")),
        resume(500, loadAfterCertificate()), start(510, 2, page, none),
        fail(600, 2, 12, retryIn(2)), timer(2600, loadNow(2))}},
      {"what the load replaces reports an abort, which decides nothing",
       {start(0, 1, page, none), fail(10, 1, 2, certificateFailed()),
        resume(500, loadAfterCertificate()), fail(505, 1, 9, none),
        start(510, 2, page, none), fail(600, 2, 2, certificateFailed())}},
      {"another navigation after the error ends it",
       {start(0, 1, page, none), fail(10, 1, 2, certificateFailed()),
        start(500, 2, "https://help.example/", none), resume(600, none)}},
      {"a success under any id ends it",
       {start(0, 1, page, none), fail(10, 1, 2, certificateFailed()),
        succeed(500, 99, none), resume(600, none)}},
      {"a view dropped in a recovery ends it",
       {start(0, 1, page, none), fail(10, 1, 2, certificateFailed()),
        dropped(500, none), resume(600, none)}},
      {"an error of another origin is not the app's",
       {start(0, 1, "https://portal.example/login", none), fail(10, 1, 2, none),
        resume(600, none)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runSteps(c.steps);
  }
}

TEST(NavigationRetryPolicy, AwaitsASignalWhileOneWouldStartALoad) {
  milliseconds now{0};
  NavigationRetryPolicy policy(app, [&now] { return now; });
  EXPECT_FALSE(policy.awaitsSignal());
  (void)policy.started(1, page);
  (void)policy.completed(1, false, 12);
  EXPECT_TRUE(policy.awaitsSignal());  // an attempt is pending
  (void)policy.started(2, page);
  (void)policy.completed(2, false, 3);
  EXPECT_TRUE(policy.awaitsSignal());  // a certificate error
  (void)policy.connectivityReturned();
  EXPECT_FALSE(policy.awaitsSignal());
  (void)policy.started(3, page);
  (void)policy.completed(3, false, 17);
  EXPECT_FALSE(policy.awaitsSignal());
}

TEST(NavigationRetryPolicy, OnlyLoadsOfTheApplicationsOriginAreRetried) {
  struct Case {
    std::string uri;
    bool retried;
  };
  const Case cases[] = {
      {"https://app.kolvera.com", true},
      {"https://app.kolvera.com/", true},
      {"HTTPS://App.Kolvera.com:443/deep/page?q=1#part", true},
      {"https://user:pw@app.kolvera.com/x", true},
      {"http://app.kolvera.com/", false},
      {"https://app.kolvera.com:8443/", false},
      {"https://kolvera.com/", false},
      {"https://other.app.kolvera.com/", false},
      {"https://app.kolvera.com.evil.example/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"not an address", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    runSteps({
        start(0, 1, c.uri, none),
        fail(50, 1, 12, c.retried ? retryIn(2) : none),
        timer(2050, c.retried ? loadNow(2, c.uri) : none),
    });
  }
}

TEST(NavigationRetryPolicy, KeepsFailingBacksOffToFiveMinutesForever) {
  std::vector<Step> steps = {start(0, 1, page, none)};
  int at = 10;
  steps.push_back(fail(at, 1, 13, retryIn(2, 13, "host name not resolved")));
  const int delays[] = {5, 15, 30, 60, 300, 300, 300, 300};
  int previous = 2;
  std::uint64_t id = 1;
  for (size_t i = 0; i < std::size(delays); ++i) {
    at += previous * 1000;
    const int attempt = static_cast<int>(i) + 2;
    steps.push_back(timer(at, loadNow(attempt)));
    // The retry's own start continues the schedule.
    steps.push_back(start(at + 1, ++id, page, none));
    at += 500;
    steps.push_back(
        fail(at, id, 13, retryIn(delays[i], 13, "host name not resolved")));
    previous = delays[i];
  }
  runSteps(steps);
}

TEST(NavigationRetryPolicy, WhatEndsOrShortensTheSchedule) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"another navigation starting (F5, a link, the page) ends it",
       {start(0, 1, page, none), fail(10, 1, 12, retryIn(2)),
        start(1000, 2, page, cancel), timer(2010, none),
        fail(2100, 2, 12, retryIn(2))}},
      {"a navigation started while the retry's load is awaited, to another "
       "origin, is not that load",
       {start(0, 1, page, none), fail(10, 1, 12, retryIn(2)),
        timer(2010, loadNow(2)), start(2020, 2, "https://help.example/", none),
        fail(2100, 2, 12, none), start(3000, 3, page, none),
        fail(3100, 3, 12, retryIn(2))}},
      {"a late success of the same navigation cancels the retry",
       {start(0, 1, page, none),
        fail(10, 1, 9, retryIn(2, 9, "connection aborted")),
        succeed(1000, 1, cancel), timer(2010, none), resume(2500, none)}},
      {"a success under another id ends it too",
       {start(0, 1, page, none),
        fail(10, 1, 9, retryIn(2, 9, "connection aborted")),
        succeed(1000, 99, cancel), timer(2010, none)}},
      {"the success of a retry ends it: the next failure starts again at 2 s",
       {start(0, 1, page, none), fail(10, 1, 12, retryIn(2)),
        timer(2010, loadNow(2)), start(2020, 2, page, none),
        fail(2100, 2, 12, retryIn(5)), timer(7100, loadNow(3)),
        start(7110, 3, page, none), succeed(7200, 3, none),
        start(9000, 4, page, none), fail(9100, 4, 12, retryIn(2))}},
      {"resume brings the attempt forward; the backoff goes on from there",
       {start(0, 1, page, none), fail(10, 1, 12, retryIn(2)),
        timer(2010, loadNow(2)), start(2020, 2, page, none),
        fail(2100, 2, 12, retryIn(5)), resume(3000, loadNow(3)),
        timer(7100, none), start(3010, 3, page, none),
        fail(3100, 3, 12, retryIn(15))}},
      {"resume without a pending attempt does nothing",
       {resume(0, none), start(10, 1, page, none), resume(20, none),
        succeed(30, 1, none), resume(40, none)}},
      {"a redirect is the same navigation; the address it reached is retried",
       {start(0, 1, "https://app.kolvera.com", none), start(5, 1, page, none),
        fail(10, 1, 12, retryIn(2)), timer(2010, loadNow(2, page))}},
      {"the abort of a navigation that a later one replaced is not retried",
       {start(0, 1, page, none), start(5, 2, page, none), fail(10, 1, 9, none),
        fail(20, 2, 12, retryIn(2))}},
      {"what the retry's load replaces reports an abort: no second schedule",
       {start(0, 1, page, none), fail(10, 1, 12, retryIn(2)),
        timer(2010, loadNow(2)), fail(2015, 1, 9, none),
        start(2020, 2, page, none), fail(2030, 1, 9, none),
        fail(2100, 2, 12, retryIn(5))}},
      {"a second failure report of a scheduled load changes nothing",
       {start(0, 1, page, none),
        fail(10, 1, 9, retryIn(2, 9, "connection aborted")),
        fail(900, 1, 12, none), timer(2010, loadNow(2))}},
      {"a retry's load failing for a reason a retry cannot mend ends it",
       {start(0, 1, page, none), fail(10, 1, 12, retryIn(2)),
        timer(2010, loadNow(2)), start(2020, 2, page, none),
        fail(2100, 2, 17,
             {RetryAction::nothing, "", milliseconds(0),
              "Loading https://app.kolvera.com failed: status 17 "
              "(authentication required); not trying again"}),
        timer(7100, none), start(8000, 3, page, none),
        fail(8100, 3, 12, retryIn(2))}},
      {"a view dropped in a recovery ends it; the new view's ids start over",
       {start(0, 1, page, none), fail(10, 1, 12, retryIn(2)),
        dropped(500, cancel), timer(2010, none), start(2500, 1, page, none),
        fail(2600, 1, 12, retryIn(2))}},
      {"a timer a tick early waits out the rest",
       {start(0, 1, page, none), fail(10, 1, 12, retryIn(2)),
        timer(1995, {RetryAction::schedule, "", milliseconds(15), ""}),
        timer(2010, loadNow(2))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runSteps(c.steps);
  }
}

TEST(NavigationRetryPolicy, NothingIsRetriedWhenTheAppAddressDoesNotParse) {
  milliseconds now{0};
  NavigationRetryPolicy policy("no address", [&now] { return now; });
  EXPECT_EQ(policy.started(1, "no address"), RetryAction{});
  EXPECT_EQ(policy.completed(1, false, 12), RetryAction{});
}

}  // namespace
}  // namespace kolvera
