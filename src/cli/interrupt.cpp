#include "cli/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include "cli/terminal.h"

namespace qv::cli {

InterruptWatch::InterruptWatch(std::function<void()> stop) : stop_(std::move(stop)) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  thread_ = std::thread([this] { Wait(); });
}

InterruptWatch::~InterruptWatch() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  pthread_kill(thread_.native_handle(), SIGINT);
  thread_.join();
}

bool InterruptWatch::Unless(const std::function<void()>& start) {
  std::lock_guard lock(mu_);
  if (interrupted_) return false;
  start();
  return true;
}

bool InterruptWatch::Interrupted() const {
  std::lock_guard lock(mu_);
  return interrupted_;
}

void InterruptWatch::Wait() {
  for (;;) {
    int signal = 0;
    if (sigwait(&set_, &signal) != 0) continue;
    std::unique_lock lock(mu_);
    if (closing_) return;
    if (!interrupted_) {
      interrupted_ = true;
      // Said at once: the chapters under way may take a while to finish.
      Note("stopping… (Ctrl-C again to abort)", Tone::kWarning);
      if (stop_) stop_();
      continue;
    }
    // The second: the default action, on this thread, which takes SIGINT again.
    std::signal(SIGINT, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
    raise(SIGINT);
    _exit(kExitInterrupted);
  }
}

}  // namespace qv::cli
