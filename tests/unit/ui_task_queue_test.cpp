#include "window/ui_task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace kolvera {
namespace {

// A queue whose wake-ups are only counted; the test plays the UI loop.
struct CountedQueue {
  int wakeUps = 0;
  UiTaskQueue queue{[this] { ++wakeUps; }};
};

TEST(UiTaskQueue, RunsEachTaskOnceInPostingOrder) {
  CountedQueue q;
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) q.queue.postTask([&ran, i] { ran.push_back(i); });
  EXPECT_EQ(q.wakeUps, 5);   // one wake-up per task
  EXPECT_TRUE(ran.empty());  // nothing runs before the loop drains

  q.queue.runQueuedTasks();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  q.queue.runQueuedTasks();
  EXPECT_EQ(ran.size(), 5u);
}

TEST(UiTaskQueue, FirstWakeUpRunsAllLaterWakeUpsRunNothing) {
  CountedQueue q;
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) q.queue.postTask([&ran, i] { ran.push_back(i); });
  ASSERT_EQ(q.wakeUps, 3);

  std::vector<std::size_t> countAfterEachWakeUp;
  for (int w = 0; w < q.wakeUps; ++w) {
    q.queue.runQueuedTasks();
    countAfterEachWakeUp.push_back(ran.size());
  }
  EXPECT_EQ(countAfterEachWakeUp, (std::vector<std::size_t>{3, 3, 3}));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(UiTaskQueue, TaskPostedByTaskRunsAtNextWakeUp) {
  CountedQueue q;
  std::vector<const char*> ran;
  q.queue.postTask([&] {
    q.queue.postTask([&] { ran.push_back("inner"); });
    ran.push_back("outer");  // after posting: the inner must not have run
  });
  q.queue.postTask([&] { ran.push_back("second"); });

  q.queue.runQueuedTasks();
  EXPECT_EQ(ran, (std::vector<const char*>{"outer", "second"}));
  EXPECT_EQ(q.wakeUps, 3);
  q.queue.runQueuedTasks();
  EXPECT_EQ(ran, (std::vector<const char*>{"outer", "second", "inner"}));
}

// The list of a drained batch is kept for its capacity: its tasks (and
// what they hold) must still be gone once they ran, and a task that drains
// the queue itself must neither lose nor repeat a task.
TEST(UiTaskQueue, DrainedTasksAreReleasedAndNestedDrainsRunEachTaskOnce) {
  CountedQueue q;
  const auto held = std::make_shared<int>(0);
  std::vector<const char*> ran;
  q.queue.postTask([&, held] {
    q.queue.postTask([&] { ran.push_back("inner"); });
    q.queue.runQueuedTasks();
    ran.push_back("outer");
  });
  q.queue.postTask([&] { ran.push_back("second"); });
  q.queue.runQueuedTasks();
  EXPECT_EQ(ran, (std::vector<const char*>{"inner", "outer", "second"}));
  EXPECT_EQ(held.use_count(), 1);

  q.queue.postTask([&] { ran.push_back("later"); });
  q.queue.runQueuedTasks();
  q.queue.runQueuedTasks();
  EXPECT_EQ(ran,
            (std::vector<const char*>{"inner", "outer", "second", "later"}));
}

// A burst of tasks is drained without its list being kept for the next
// batch, and the queue serves the batches after it as before.
TEST(UiTaskQueue, BurstsListIsNotKept) {
  CountedQueue q;
  int ran = 0;
  const std::size_t burst = 4 * UiTaskQueue::keptSpareCapacity;
  for (std::size_t i = 0; i < burst; ++i) q.queue.postTask([&] { ++ran; });
  q.queue.runQueuedTasks();
  EXPECT_EQ(ran, static_cast<int>(burst));
  EXPECT_LE(q.queue.spareCapacity(), UiTaskQueue::keptSpareCapacity);

  q.queue.postTask([&] { ran += 10; });
  q.queue.runQueuedTasks();
  EXPECT_EQ(ran, static_cast<int>(burst) + 10);
  EXPECT_LE(q.queue.spareCapacity(), UiTaskQueue::keptSpareCapacity);
}

// What was queued before a discard never runs, whether it waits for the
// next wake-up or stands later in the batch being run; what is posted after
// it runs as usual, and the dropped tasks let go of what they hold.
TEST(UiTaskQueue, DiscardDropsQueuedTasksAndTheRestOfTheBatch) {
  CountedQueue q;
  const auto held = std::make_shared<int>(0);
  std::vector<const char*> ran;
  q.queue.postTask([&] { ran.push_back("before"); });
  q.queue.postTask([&] {
    ran.push_back("discarding");
    q.queue.postTask([&] { ran.push_back("posted before the discard"); });
    q.queue.discardQueued();
    q.queue.postTask([&] { ran.push_back("posted after the discard"); });
  });
  q.queue.postTask([&, held] { ran.push_back("rest of the batch"); });
  q.queue.runQueuedTasks();
  q.queue.runQueuedTasks();
  EXPECT_EQ(ran, (std::vector<const char*>{"before", "discarding",
                                           "posted after the discard"}));
  EXPECT_EQ(held.use_count(), 1);

  q.queue.postTask([&] { ran.push_back("next batch"); });
  q.queue.runQueuedTasks();
  EXPECT_EQ(ran.back(), std::string_view("next batch"));
}

TEST(UiTaskQueue, LostWakeUpDelaysTaskToNextOne) {
  // The first wake-up never reaches the loop (swallowed by a modal loop);
  // the second does.
  int delivered = 0;
  int requested = 0;
  UiTaskQueue queue([&] {
    if (++requested > 1) ++delivered;
  });
  int firstRuns = 0;
  int secondRuns = 0;
  queue.postTask([&] { ++firstRuns; });
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(firstRuns, 0);

  queue.postTask([&] { ++secondRuns; });
  ASSERT_EQ(delivered, 1);
  queue.runQueuedTasks();  // the one wake-up that arrived
  EXPECT_EQ(firstRuns, 1);
  EXPECT_EQ(secondRuns, 1);
  queue.runQueuedTasks();
  EXPECT_EQ(firstRuns, 1);
  EXPECT_EQ(secondRuns, 1);
}

TEST(UiTaskQueue, ManyProducersOneUiThread) {
  constexpr int producers = 4;
  constexpr int tasksPerProducer = 2000;
  constexpr int total = producers * tasksPerProducer;

  // Wake-ups are delivered as tokens to the draining thread, like thread
  // messages to the UI loop.
  std::mutex tokenMutex;
  std::condition_variable tokenReady;
  int tokens = 0;
  UiTaskQueue queue([&] {
    {
      std::lock_guard<std::mutex> lock(tokenMutex);
      ++tokens;
    }
    tokenReady.notify_one();
  });

  // Written only by tasks, which must all run on the draining thread.
  std::vector<std::vector<int>> ranBy(producers);
  std::vector<std::thread::id> ranOn;
  ranOn.reserve(total);

  std::thread ui([&] {
    for (int wakeUp = 0; wakeUp < total; ++wakeUp) {
      {
        std::unique_lock<std::mutex> lock(tokenMutex);
        tokenReady.wait(lock, [&] { return tokens > 0; });
        --tokens;
      }
      queue.runQueuedTasks();
    }
  });

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < tasksPerProducer; ++i) {
        queue.postTask([&, p, i] {
          ranBy[static_cast<std::size_t>(p)].push_back(i);
          ranOn.push_back(std::this_thread::get_id());
        });
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  const std::thread::id uiId = ui.get_id();
  ui.join();  // one wake-up per task: after the last, every task has run

  for (int p = 0; p < producers; ++p) {
    const std::vector<int>& seen = ranBy[static_cast<std::size_t>(p)];
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(tasksPerProducer)) << p;
    for (int i = 0; i < tasksPerProducer; ++i) {
      ASSERT_EQ(seen[static_cast<std::size_t>(i)], i) << "producer " << p;
    }
  }
  ASSERT_EQ(ranOn.size(), static_cast<std::size_t>(total));
  for (const std::thread::id& id : ranOn) ASSERT_EQ(id, uiId);
  EXPECT_EQ(tokens, 0);
}

}  // namespace
}  // namespace kolvera
