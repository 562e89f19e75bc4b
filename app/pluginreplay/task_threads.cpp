#include "task_threads.h"

#include <functional>

namespace replay {

TaskThreads::Lane& TaskThreads::LaneOf(std::thread::id thread) {
  // Thread ids are often addresses a large power of two apart: mixed before they are cut
  // to a lane, so neighbouring threads do not all share one.
  const uint64_t mixed = static_cast<uint64_t>(std::hash<std::thread::id>()(thread)) * 0x9E3779B97F4A7C15u;
  return lanes_[mixed >> (64 - kLaneBits)];
}

bool TaskThreads::Enter() {
  const std::thread::id self = std::this_thread::get_id();
  Lane& lane = LaneOf(self);
  std::lock_guard<std::mutex> lock(lane.mutex);
  for (Entry& entry : lane.entries) {
    if (entry.thread == self) {
      ++entry.inside;
      return true;
    }
  }
  if (lane.entries.size() >= kEntriesPerLane) return false;
  // A book that cannot grow leaves the thread unbooked rather than failing the task.
  try {
    lane.entries.push_back(Entry{self, 1});
  } catch (...) {
    return false;
  }
  return true;
}

void TaskThreads::Leave() {
  const std::thread::id self = std::this_thread::get_id();
  Lane& lane = LaneOf(self);
  std::lock_guard<std::mutex> lock(lane.mutex);
  for (Entry& entry : lane.entries) {
    if (entry.thread == self) {
      --entry.inside;
      return;
    }
  }
}

bool TaskThreads::BetweenTasks() {
  const std::thread::id self = std::this_thread::get_id();
  Lane& lane = LaneOf(self);
  std::lock_guard<std::mutex> lock(lane.mutex);
  for (const Entry& entry : lane.entries) {
    if (entry.thread == self) return entry.inside == 0;
  }
  return false;
}

}  // namespace replay
