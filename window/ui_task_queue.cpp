#include "window/ui_task_queue.h"

#include <utility>

namespace kolvera {

UiTaskQueue::UiTaskQueue(std::function<void()> wakeUp)
    : wakeUp_(std::move(wakeUp)) {}

void UiTaskQueue::postTask(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Outside the lock, so a slow or blocking wake-up (a posted thread message)
  // never holds up other posters or the UI thread taking the list.
  if (wakeUp_) wakeUp_();
}

void UiTaskQueue::runQueuedTasks() {
  // The list handed back to posters is the spare one with the capacity of an
  // earlier batch, so posting after a drain does not allocate. The spare is
  // taken out while the batch runs, so a task that drains the queue itself
  // stays correct.
  std::vector<Task> batch = std::move(spare_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(tasks_);
  }
  const unsigned discards = discards_;
  for (Task& task : batch) {
    if (discards_ != discards) break;
    if (task) task();
  }
  batch.clear();
  // A burst's list is let go with the batch rather than held for ever.
  if (batch.capacity() <= keptSpareCapacity) spare_ = std::move(batch);
}

void UiTaskQueue::discardQueued() {
  std::vector<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(tasks_);
  }
  ++discards_;
  // The dropped tasks are destroyed here, outside the lock.
}

}  // namespace kolvera
