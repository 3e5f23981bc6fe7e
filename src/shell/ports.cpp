#include "shell/ports.h"

#include "text/encoding.h"

namespace qv {

Text BookProgressText(const BookProgress& progress) {
  static const Text saved = Utf8ToGbk("已下载 ");
  static const Text of = Utf8ToGbk(" / 共 ");
  static const Text failed = Utf8ToGbk("，失败 ");
  Text text = saved + Decimal(progress.saved) + of + Decimal(progress.total);
  if (progress.failed > 0) text += failed + Decimal(progress.failed);
  if (progress.pacedConnections > 0) {
    static const Text paced = Utf8ToGbk("，网站限速，已自动放慢：");
    static const Text connections = Utf8ToGbk(" 个连接");
    text += paced + Decimal(progress.pacedConnections) + connections;
  }
  return text;
}

}  // namespace qv
