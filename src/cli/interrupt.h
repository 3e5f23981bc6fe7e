// Ctrl-C for the commands that download. The watch blocks SIGINT in the thread that makes it,
// before that thread makes any other, so every thread of the program has it blocked; one thread
// of the watch's own waits for it (sigwait). The first Ctrl-C calls the stop it was given; a
// second ends the program at once, as SIGINT does by default.
#pragma once

#include <signal.h>

#include <functional>
#include <mutex>
#include <thread>

namespace qv::cli {

class InterruptWatch {
 public:
  // `stop` ends what runs (on the watch's thread, never while Unless runs its start).
  explicit InterruptWatch(std::function<void()> stop);
  // Ends the waiting thread. SIGINT stays blocked: the program is ending, and a Ctrl-C now
  // should not end it by the signal after a finished command.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Runs `start` unless Ctrl-C came first; true when it ran. What it starts, the stop ends.
  bool Unless(const std::function<void()>& start);
  bool Interrupted() const;

 private:
  void Wait();

  std::function<void()> stop_;
  sigset_t set_;
  mutable std::mutex mu_;  // guards the two below and is held while a start or the stop runs
  bool interrupted_ = false;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace qv::cli
