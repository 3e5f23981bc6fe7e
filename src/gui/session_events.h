// What a book session reports, carried to the window thread: the session tells its observers
// from whichever thread made a change, and the window draws on its own thread. SessionEvents
// gathers every event into one batch and posts one call to the window thread for it; that call
// hands the window everything gathered until then, so a burst of changes (a chapter list, a
// run's rows) is drawn once. No event ever waits for the window.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "download/book_session.h"

namespace qv {

// What a session reported since the window last drew it.
struct SessionBatch {
  bool rowsReset = false;  // every row is to be drawn anew
  std::vector<int> rows;   // rows that changed (ascending, once each), unless reset
  int taken = -1;          // the last row a run took on, -1: none
  bool progress = false;
  bool book = false;       // title, author or base address
  bool activity = false;
  std::optional<Text> status;  // the latest status line
  std::optional<ListResult> list;
  std::optional<RunResult> run;
  std::vector<SessionNotice> notices;  // in the order raised
};

class SessionEvents : public QObject, public SessionObserver {
 public:
  // `draw` is called on the window thread with each batch. Two batches are drawn at least
  // kDrawGap apart, so a busy run is drawn at a steady pace however often its rows change.
  static constexpr std::chrono::milliseconds kDrawGap{15};
  explicit SessionEvents(std::function<void(SessionBatch)> draw, QObject* parent = nullptr);

  // Draws what is gathered now, without waiting for the posted call (window thread): after the
  // window called the session itself, it shows the outcome before the handler returns.
  void DrawNow();
  // Something is gathered and not drawn yet.
  bool Pending() const;

  // SessionObserver, any thread.
  void RowsReset() override;
  void RowsChanged(const std::vector<int>& rows) override;
  void RowTaken(int row) override;
  void ProgressChanged() override;
  void StatusChanged(const Text& text) override;
  void BookChanged() override;
  void ActivityChanged(SessionActivity activity, bool paused) override;
  void Notice(const SessionNotice& notice) override;
  void ListFetched(const ListResult& result) override;
  void RunFinished(const RunResult& result) override;

 private:
  // Under mu_: `change` fills the batch; the first change after a draw posts the draw.
  template <class F>
  void Gather(F&& change);
  void PostedDraw();

  std::function<void(SessionBatch)> draw_;
  mutable std::mutex mu_;
  SessionBatch batch_;
  bool pending_ = false;  // batch_ holds something
  bool posted_ = false;   // a draw is queued to the window thread
  std::chrono::steady_clock::time_point lastDraw_{};  // window thread
};

}  // namespace qv
