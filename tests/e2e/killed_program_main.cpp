// The program as the test that kills it runs it: in the directory it was started in (which holds
// the rule file), the main window as the program builds it, the address given on the command
// line typed, the chapter list fetched and the download started. It runs until it is killed.
#include <QApplication>

#include "download/download_state.h"
#include "program_window.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  qv::CreateProcessObjects();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  qvtest::NoticeLog notices;
  qvtest::ProgramWindow program;
  program.TypeAddress(argv[1]);
  if (!program.FetchChapters(30000)) return 3;
  program.Download();  // returns only when the run has ended
  qv::ExitCleanup();
  return 4;
}
