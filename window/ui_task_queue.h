// The queue through which work is handed to the UI thread.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace kolvera {

class UiTaskQueue {
 public:
  using Task = std::function<void()>;

  // `wakeUp` asks the UI thread to call runQueuedTasks() once; it may be
  // called from any thread and its failure is not reported.
  explicit UiTaskQueue(std::function<void()> wakeUp);

  UiTaskQueue(const UiTaskQueue&) = delete;
  UiTaskQueue& operator=(const UiTaskQueue&) = delete;

  // Any thread, also from inside a running task. Queues the task and requests
  // one wake-up per call. A task still queued when discardQueued() runs
  // never runs: the window discards whenever the browser view is dropped
  // (a browser exit), so work made for that view, such as a reply to its
  // page, is let go unrun rather than reaching the next view.
  void postTask(Task task);

  // UI thread only, once per wake-up. Runs every task queued so far, oldest
  // first, without the lock held; tasks posted meanwhile wait for the next
  // wake-up.
  void runQueuedTasks();

  // UI thread only. Drops every task posted so far that has not run, the
  // rest of a batch being run included: work made for something that is
  // gone (a reply to a page whose view was dropped) must not reach what
  // comes after it.
  void discardQueued();

  // The room for tasks kept from one batch to the next, so that posting
  // after a drain does not allocate. A batch of more than
  // keptSpareCapacity tasks (a burst) is not kept: it is at most that.
  static constexpr std::size_t keptSpareCapacity = 64 * 1024 / sizeof(Task);
  // UI thread only.
  std::size_t spareCapacity() const { return spare_.capacity(); }

 private:
  std::mutex mutex_;
  std::vector<Task> tasks_;
  // UI thread only: the emptied list of the last batch, kept for its
  // capacity.
  std::vector<Task> spare_;
  // UI thread only: counts discardQueued() calls, so that a batch being run
  // sees that its remaining tasks are dropped.
  unsigned discards_ = 0;
  std::function<void()> wakeUp_;
};

}  // namespace kolvera
