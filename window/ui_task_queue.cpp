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
  std::vector<Task> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(tasks_);
  }
  for (Task& task : batch) {
    if (task) task();
  }
}

}  // namespace kolvera
