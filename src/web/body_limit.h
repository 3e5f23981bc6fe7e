// The largest body the web code keeps: a received body, and an unpacked one, are cut there,
// so a hostile server or a gzip bomb cannot exhaust memory.
#pragma once

#include <cstddef>

namespace qv {

inline constexpr size_t kMaxBodyBytes = size_t{256} << 20;  // 256 MiB

// The limit in force: kMaxBodyBytes unless a test set a smaller one.
size_t BodyLimit();

// Test-only: a smaller limit (0 restores the default).
void SetBodyLimitForTesting(size_t bytes);

// What all transfers under way and all pages being decoded may hold at once, so that many
// workers each receiving or unpacking a large body cannot exhaust memory together. A transfer
// that would go past it is ended without a body (a failed transfer, to be tried again), and
// its bytes are given back.
inline constexpr size_t kMaxHeldBodyBytes = size_t{512} << 20;  // 512 MiB

// Bytes the transfers and pages under way hold now.
size_t HeldBodyBytes();

// Reserves `bytes` against the shared limit; false (nothing reserved) when they do not fit.
bool ReserveHeldBodyBytes(size_t bytes);
void ReleaseHeldBodyBytes(size_t bytes);

// Test-only: a smaller shared limit (0 restores the default).
void SetHeldBodyLimitForTesting(size_t bytes);

// Test-only: the most HeldBodyBytes has been since the last reset (the reset sets it to now).
size_t HeldBodyBytesPeakForTesting();
void ResetHeldBodyBytesPeakForTesting();

// A share of the shared limit, given back when it is released or dropped. It moves with the
// bytes it stands for (a body, a decoded page) and is never copied.
class BodyReservation {
 public:
  BodyReservation() = default;
  ~BodyReservation() { Release(); }
  BodyReservation(BodyReservation&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
  BodyReservation& operator=(BodyReservation&& other) noexcept;
  BodyReservation(const BodyReservation&) = delete;
  BodyReservation& operator=(const BodyReservation&) = delete;

  // Reserves `more` bytes besides those held; false (nothing added) when they do not fit.
  bool Add(size_t more);
  // Holds `bytes` (more or fewer than now); false, and the share as it was, when more do not fit.
  bool Resize(size_t bytes);
  void Release();
  size_t Bytes() const { return bytes_; }

 private:
  size_t bytes_ = 0;
};

}  // namespace qv
