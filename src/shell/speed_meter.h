// The speed of a run and the time it has left, as every front end shows them: chapters per
// second over the last half minute (so that a pause or a slow patch shows soon), and the
// chapters left at that speed. The caller passes the time, so tests control the clock.
//
// A plain value: not shared between threads without the caller's own lock.
#pragma once

#include <chrono>
#include <deque>
#include <utility>

namespace qv {

class SpeedMeter {
 public:
  using Clock = std::chrono::steady_clock;
  // The span the speed is measured over.
  static constexpr std::chrono::seconds kSpan{30};

  explicit SpeedMeter(Clock::duration span = kSpan) : span_(span) {}

  // The run's chapters finished (saved or given up) by `now`. The first feed starts the meter;
  // a count below the last one is a new run, which starts it again.
  void Feed(Clock::time_point now, int done);
  // Forgets the run.
  void Reset() { samples_.clear(); }
  bool Started() const { return !samples_.empty(); }

  struct Reading {
    bool measured = false;       // false: too soon to tell (nothing finished since the start)
    double perSecond = 0;        // chapters per second over the span before `now`
    long long secondsLeft = -1;  // the rest of `total` at that speed; -1: unknown (no speed)
  };
  // The speed over the span before `now` (with at least the last two counts fed), and the time
  // the chapters of `total` not yet finished take at it.
  Reading Read(Clock::time_point now, int total) const;

 private:
  // The first sample the span before `now` keeps (never fewer than two).
  size_t FirstInSpan(Clock::time_point now) const;

  Clock::duration span_;
  std::deque<std::pair<Clock::time_point, int>> samples_;  // (when, done), each count once
};

}  // namespace qv
