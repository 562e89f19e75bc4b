// The threads that have run one of the plug-in's tasks, and whether each is inside one
// now. A task holds its worker while it waits for its reply, so a signal service that
// runs reply handlers on workers of the utility pool can leave every worker waiting for
// a reply that is queued behind them. A reply handler that runs on a thread that has run
// a task, and is not inside one now (inside one, it is SendRequest answering at once),
// is that mistake; the core names it once in the log instead of hanging unexplained.
//
// Kept in the object rather than in thread-local storage (the plug-in has none, see the
// load hook), in lanes by thread as the host gate keeps its passes, so that workers do
// not queue on one lock at every task's start and end. Thread ids may be reused once a
// thread has ended, so the book can only point at the mistake, never prove it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace replay {

class TaskThreads {
 public:
  // Marks the calling thread as inside a task for the object's life.
  class Running {
   public:
    explicit Running(TaskThreads& book) : book_(book), booked_(book.Enter()) {}
    ~Running() {
      if (booked_) book_.Leave();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    TaskThreads& book_;
    bool booked_;
  };

  // Whether the calling thread has run a task and is not inside one now.
  bool BetweenTasks();

 private:
  struct Entry {
    std::thread::id thread;
    int inside;
  };
  struct alignas(64) Lane {
    std::mutex mutex;
    std::vector<Entry> entries;
  };
  static constexpr unsigned kLaneBits = 4;
  static constexpr size_t kLanes = size_t{1} << kLaneBits;
  // A host pool that makes a thread for every task must not grow the book without end;
  // threads beyond this many in a lane go unbooked, and their mistakes unnamed.
  static constexpr size_t kEntriesPerLane = 32;

  bool Enter();
  void Leave();
  Lane& LaneOf(std::thread::id thread);

  Lane lanes_[kLanes];
};

}  // namespace replay
