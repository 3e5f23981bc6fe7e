/*
 * Keeps two process-wide limits on response bodies in relaxed atomics: the size of one body, and
 * the total that all transfers and decoded pages may hold at once. ReserveHeldBodyBytes and
 * ReleaseHeldBodyBytes adjust that total. BodyReservation wraps them so a share is given back
 * once, when it is released, shrunk, overwritten by a move or destroyed.
 */
#include "web/body_limit.h"

#include <atomic>

namespace qv {
namespace {
std::atomic<size_t> gBodyLimit{kMaxBodyBytes};
std::atomic<size_t> gHeldLimit{kMaxHeldBodyBytes};
std::atomic<size_t> gHeld{0};
std::atomic<size_t> gPeak{0};
}  // namespace

size_t BodyLimit() { return gBodyLimit.load(std::memory_order_relaxed); }

void SetBodyLimitForTesting(size_t bytes) {
  gBodyLimit.store(bytes == 0 ? kMaxBodyBytes : bytes, std::memory_order_relaxed);
}

size_t HeldBodyBytes() { return gHeld.load(std::memory_order_relaxed); }

bool ReserveHeldBodyBytes(size_t bytes) {
  const size_t limit = gHeldLimit.load(std::memory_order_relaxed);
  size_t held = gHeld.load(std::memory_order_relaxed);
  do {
    // bytes > limit is tested first so that limit - bytes cannot wrap, and comparing held with
    // limit - bytes avoids overflowing held + bytes. With a 512 MiB limit, 500 MiB held and 20 MiB
    // asked, 500 > 492 refuses. A failed exchange reloads held, and the test runs again.
    if (bytes > limit || held > limit - bytes) return false;
  } while (!gHeld.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  size_t peak = gPeak.load(std::memory_order_relaxed);
  while (held + bytes > peak &&
         !gPeak.compare_exchange_weak(peak, held + bytes, std::memory_order_relaxed)) {
  }
  return true;
}

void ReleaseHeldBodyBytes(size_t bytes) { gHeld.fetch_sub(bytes, std::memory_order_relaxed); }

void SetHeldBodyLimitForTesting(size_t bytes) {
  gHeldLimit.store(bytes == 0 ? kMaxHeldBodyBytes : bytes, std::memory_order_relaxed);
}

size_t HeldBodyBytesPeakForTesting() { return gPeak.load(std::memory_order_relaxed); }

void ResetHeldBodyBytesPeakForTesting() { gPeak.store(HeldBodyBytes(), std::memory_order_relaxed); }

BodyReservation& BodyReservation::operator=(BodyReservation&& other) noexcept {
  if (this != &other) {
    Release();
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

bool BodyReservation::Add(size_t more) {
  if (more == 0) return true;
  if (!ReserveHeldBodyBytes(more)) return false;
  bytes_ += more;
  return true;
}

bool BodyReservation::Resize(size_t bytes) {
  // Growing goes through Add, so a failure leaves the share unchanged; shrinking always succeeds.
  if (bytes >= bytes_) return Add(bytes - bytes_);
  ReleaseHeldBodyBytes(bytes_ - bytes);
  bytes_ = bytes;
  return true;
}

void BodyReservation::Release() {
  if (bytes_ > 0) ReleaseHeldBodyBytes(bytes_);
  bytes_ = 0;
}

}  // namespace qv
