// The notices the program raises: their kind (icon and buttons) and how they ended.
#pragma once

namespace qv {

// The kind of a notice: its icon and its buttons. The value is a set of flags that the notice
// box reads: the buttons in bits 0-3 (0 OK, 3 Yes/No/Cancel, 4 Yes/No), the icon in bits 4-7
// (16 error, 32 question, 64 information).
enum class NoticeStyle : int {
  kError = 16,
  kInfo = 64,
  kYesNoCancel = 35,
  kYesNo = 36,
  kYesNoDefaultNo = 36 | 0x100,  // a question whose second button (No) is the default
};

// How a notice ended: the button that closed it, its time-out, or not shown at all.
enum class NoticeAnswer : int {
  kNotShown = 0,
  kOk = 1,
  kCancel = 2,
  kAbort = 3,
  kRetry = 4,
  kIgnore = 5,
  kYes = 6,
  kNo = 7,
  kTimedOut = 32000,
};

}  // namespace qv
