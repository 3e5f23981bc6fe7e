// The objects that live from start-up to the end of the process: the download thread pool that
// every book session's chapters share.
#pragma once

#include "concurrency/thread_pool.h"

namespace qv {

// Creates the thread pool (stopped). Called once at start-up before any window exists; a second
// call while it exists does nothing, and a call after ExitCleanup creates it anew.
void CreateProcessObjects();

// Destroys the pool (stopped without waiting; queued tasks dropped).
void ExitCleanup();

// True between CreateProcessObjects and ExitCleanup.
bool ProcessObjectsExist();

// The download thread pool (CreateProcessObjects must have run).
ThreadPool& DownloadPool();

}  // namespace qv
