// What every benchmark through the program's real window sets up and takes down: line-buffered
// output, offscreen Qt unless a platform is named, the process objects, the application, and a
// temporary working folder (the program's rule file, settings and books go there) that is
// removed at the end.
#pragma once

#include <stdlib.h>

#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <string>

#include "download/download_state.h"

namespace qvbench {

class ProgramBench {
 public:
  // `name` names the temporary folder.
  ProgramBench(int& argc, char** argv, const std::string& name)
      : setUp_(Prepare()), app_(argc, argv) {
    QApplication::setQuitOnLastWindowClosed(false);
    std::string pattern = "/tmp/qv_" + name + "_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~ProgramBench() {
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::current_path(old_, ec);
      std::filesystem::remove_all(dir_, ec);
    }
    qv::ExitCleanup();
  }
  ProgramBench(const ProgramBench&) = delete;
  ProgramBench& operator=(const ProgramBench&) = delete;

  bool ok() const { return !dir_.empty(); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  static bool Prepare() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qv::CreateProcessObjects();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
  }

  bool setUp_;
  QApplication app_;
  std::filesystem::path dir_;
  std::filesystem::path old_;
};

}  // namespace qvbench
