// Controls that pass every call on to other controls, except that notices can be held: while
// held, a notice is not shown but kept (the last one can be read) and answered at once with OK
// (a question with its default button). A run over many books (the bookshelf's 全部更新) holds them, so no
// box waits for an answer between two books; what each book came to is shown by the caller.
#pragma once

#include <atomic>
#include <mutex>

#include "shell/ports.h"

namespace qv {

class NoticeGate : public Controls {
 public:
  explicit NoticeGate(Controls& inner) : inner_(inner) {}

  void Hold(bool on) { held_.store(on); }
  bool Held() const { return held_.load(); }
  // The last notice held back; false when none was since the last Hold(true).
  bool LastHeld(NoticeStyle& style, Text& text) {
    std::lock_guard lock(mu_);
    style = lastStyle_;
    text = lastText_;
    return haveHeld_;
  }
  void ForgetHeld() {
    std::lock_guard lock(mu_);
    haveHeld_ = false;
    lastText_.clear();
  }

  Text GetText(Ctl c) override { return inner_.GetText(c); }
  void SetText(Ctl c, const Text& text) override { inner_.SetText(c, text); }
  bool IsChecked(Ctl c) override { return inner_.IsChecked(c); }
  void SetChecked(Ctl c, bool on) override { inner_.SetChecked(c, on); }
  bool IsEnabled(Ctl c) override { return inner_.IsEnabled(c); }
  void SetEnabled(Ctl c, bool on) override { inner_.SetEnabled(c, on); }
  NoticeAnswer Notice(const Text& title, const Text& text, int timeoutMs,
                      NoticeStyle style) override {
    if (!held_.load()) return inner_.Notice(title, text, timeoutMs, style);
    {
      std::lock_guard lock(mu_);
      haveHeld_ = true;
      lastStyle_ = style;
      lastText_ = text;
    }
    const int flags = static_cast<int>(style);
    const int buttons = flags & 0x0F;
    if (buttons != 3 && buttons != 4) return NoticeAnswer::kOk;
    return (flags & 0x100) != 0 ? NoticeAnswer::kNo : NoticeAnswer::kYes;
  }
  bool InputBox(const Text& prompt, const Text& title, const Text& initial,
                Text& entered) override {
    return inner_.InputBox(prompt, title, initial, entered);
  }
  void Pump() override { inner_.Pump(); }
  void Wait(double count, WaitUnit unit) override { inner_.Wait(count, unit); }
  bool OpenWithDesktop(const Text& path) override { return inner_.OpenWithDesktop(path); }
  void SetProgress(const BookProgress& progress) override { inner_.SetProgress(progress); }

 private:
  Controls& inner_;
  std::atomic<bool> held_{false};
  std::mutex mu_;
  bool haveHeld_ = false;
  NoticeStyle lastStyle_ = NoticeStyle::kInfo;
  Text lastText_;
};

}  // namespace qv
