/*
 * Observer calls, from any thread, fold their change into batch_ under mu_ through Gather. The
 * first change after a draw queues PostedDraw on the window thread. PostedDraw holds the draw back
 * until kDrawGap has passed since the last one, then calls DrawNow. DrawNow takes the batch out
 * under the lock and clears both flags. It then sorts the rows and hands the batch to draw_
 * outside the lock, so observers never wait on drawing.
 */
#include "gui/session_events.h"

#include <QTimer>

#include <algorithm>

namespace qv {

SessionEvents::SessionEvents(std::function<void(SessionBatch)> draw, QObject* parent)
    : QObject(parent), draw_(std::move(draw)) {}

template <class F>
void SessionEvents::Gather(F&& change) {
  bool post = false;
  {
    std::lock_guard lock(mu_);
    change(batch_);
    pending_ = true;
    if (!posted_) {
      posted_ = true;
      post = true;
    }
  }
  // Queued even on the window thread: the handler that made the change goes on first.
  if (post) QMetaObject::invokeMethod(this, [this] { PostedDraw(); }, Qt::QueuedConnection);
}

void SessionEvents::PostedDraw() {
  const auto since = std::chrono::steady_clock::now() - lastDraw_;
  // Example: 6 ms after the last draw, the remaining 9 ms is waited out by a timer that runs
  // PostedDraw again. Rounding up keeps a fraction from becoming 0 ms and firing early.
  if (since < kDrawGap) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kDrawGap - since);
    QTimer::singleShot(static_cast<int>(wait.count()), this, [this] { PostedDraw(); });
    return;
  }
  DrawNow();
}

void SessionEvents::DrawNow() {
  SessionBatch batch;
  {
    std::lock_guard lock(mu_);
    // A draw posted before stays posted: it finds nothing and does nothing.
    if (!pending_) {
      posted_ = false;
      return;
    }
    // The batch is reset after the move because a moved-from batch has unspecified contents, and
    // the next Gather must start from empty.
    batch = std::move(batch_);
    batch_ = SessionBatch{};
    pending_ = false;
    posted_ = false;
  }
  lastDraw_ = std::chrono::steady_clock::now();
  // Rows come unsorted and repeated across RowsChanged calls; {5,2,5} becomes {2,5}, the
  // ascending, once-each list the batch promises.
  std::sort(batch.rows.begin(), batch.rows.end());
  batch.rows.erase(std::unique(batch.rows.begin(), batch.rows.end()), batch.rows.end());
  if (draw_) draw_(std::move(batch));
}

bool SessionEvents::Pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

void SessionEvents::RowsReset() {
  Gather([](SessionBatch& b) {
    b.rowsReset = true;
    b.rows.clear();
  });
}

void SessionEvents::RowsChanged(const std::vector<int>& rows) {
  Gather([&](SessionBatch& b) {
    // After a reset in this batch every row is drawn anew, so single rows are not kept.
    if (!b.rowsReset) b.rows.insert(b.rows.end(), rows.begin(), rows.end());
  });
}

void SessionEvents::RowTaken(int row) {
  Gather([row](SessionBatch& b) { b.taken = row; });
}

void SessionEvents::ProgressChanged() {
  Gather([](SessionBatch& b) { b.progress = true; });
}

void SessionEvents::StatusChanged(const Text& text) {
  Gather([&](SessionBatch& b) { b.status = text; });
}

void SessionEvents::BookChanged() {
  Gather([](SessionBatch& b) { b.book = true; });
}

void SessionEvents::ActivityChanged(SessionActivity, bool) {
  Gather([](SessionBatch& b) { b.activity = true; });
}

void SessionEvents::Notice(const SessionNotice& notice) {
  Gather([&](SessionBatch& b) { b.notices.push_back(notice); });
}

void SessionEvents::ListFetched(const ListResult& result) {
  Gather([&](SessionBatch& b) { b.list = result; });
}

void SessionEvents::RunFinished(const RunResult& result) {
  Gather([&](SessionBatch& b) { b.run = result; });
}

}  // namespace qv
