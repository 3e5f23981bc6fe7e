/*
 * Holds the process-wide download pool in a function-local static that the functions below create,
 * reset and test.
 */
#include "download/download_state.h"

#include <memory>

namespace qv {
namespace {

std::unique_ptr<ThreadPool>& Pool() {
  static std::unique_ptr<ThreadPool> pool;
  return pool;
}

}  // namespace

void CreateProcessObjects() {
  if (!Pool()) Pool() = std::make_unique<ThreadPool>();
}

void ExitCleanup() { Pool().reset(); }  // ~ThreadPool stops it without waiting

bool ProcessObjectsExist() { return Pool() != nullptr; }

// Dereferences with no check, so the pool must exist when this is called.
ThreadPool& DownloadPool() { return *Pool(); }

}  // namespace qv
