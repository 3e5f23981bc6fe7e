#include "shell/ports.h"

#include "text/encoding.h"

namespace qv {

Text BookProgressText(const BookProgress& progress) {
  static const Text saved = Utf8ToGbk("已下载 ");
  static const Text of = Utf8ToGbk(" / 共 ");
  static const Text failed = Utf8ToGbk("，失败 ");
  Text text = saved + Decimal(progress.saved) + of + Decimal(progress.total);
  if (progress.failed > 0) text += failed + Decimal(progress.failed);
  return text;
}

}  // namespace qv
