// The steps of a command that works on one book: the engine's process objects, and the book's
// chapter list fetched.
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/terminal.h"
#include "download/download_state.h"

namespace qv::cli {

ProcessObjects::ProcessObjects() { CreateProcessObjects(); }
ProcessObjects::~ProcessObjects() { ExitCleanup(); }

ListResult FetchBookList(BookSession& session, InterruptWatch* interrupt) {
  bool started = false;
  const auto start = [&] { started = session.FetchList(); };
  if (interrupt != nullptr) {
    interrupt->Unless(start);
  } else {
    start();
  }
  if (!started) {
    ListResult interrupted;
    interrupted.cancelled = true;
    return interrupted;
  }
  const ListResult list = session.WaitForList();
  if (!list.ok && !list.cancelled) {
    // The error notice has been printed; say what it was about.
    Err("the chapter list could not be fetched: " + U(session.StatusLine()));
  }
  return list;
}

}  // namespace qv::cli
