/*
 * Keeps (time, done) samples, adding one only when the count changes. It trims them to the span
 * but never below two. The speed is the chapters finished since the oldest kept sample divided by
 * the time from it to `now`, so a pause lowers the speed even without new feeds.
 */
#include "shell/speed_meter.h"

#include <algorithm>
#include <cmath>

namespace qv {

size_t SpeedMeter::FirstInSpan(Clock::time_point now) const {
  size_t first = 0;
  while (samples_.size() - first > 2 && now - samples_[first].first > span_) ++first;
  return first;
}

void SpeedMeter::Feed(Clock::time_point now, int done) {
  if (!samples_.empty() && done < samples_.back().second) samples_.clear();
  if (samples_.empty() || samples_.back().second != done) samples_.emplace_back(now, done);
  const size_t first = FirstInSpan(now);
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(first));
}

SpeedMeter::Reading SpeedMeter::Read(Clock::time_point now, int total) const {
  Reading r;
  if (samples_.size() < 2 || samples_.back().second <= 0) return r;
  const auto& [since, doneThen] = samples_[FirstInSpan(now)];
  const int done = samples_.back().second;
  r.measured = true;
  const double seconds = std::chrono::duration<double>(now - since).count();
  r.perSecond = seconds > 0 ? (done - doneThen) / seconds : 0;
  // For example, samples at 0 s (done 0) and 10 s (done 5) read at 20 s give 0.25 per second. With
  // total 20, the 15 chapters left take 60 s.
  if (r.perSecond > 0) r.secondsLeft = std::llround(std::max(total - done, 0) / r.perSecond);
  return r;
}

}  // namespace qv
