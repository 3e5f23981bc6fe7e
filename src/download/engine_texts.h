// The captions, status texts and messages of the download engine, in CP936.
#pragma once

#include "text/encoding.h"
#include "text/gbk_text.h"

namespace qv {

// The captions and messages, in CP936.
struct EngineTexts {
  Text downloading = Utf8ToGbk("正在下载");
  Text retrying = Utf8ToGbk("重试下载");
  Text givenUp = Utf8ToGbk("失败3次");
  Text reasonSeparator = Utf8ToGbk("：");
  Text noContent = Utf8ToGbk("未找到正文");
  Text emptyPage = Utf8ToGbk("页面为空");
  Text pageNotLoaded = Utf8ToGbk("页面加载超时");
  Text stopped = Utf8ToGbk("已停止");
  Text waiting = Utf8ToGbk("等待下载");
  // A chapter waiting before its next try: "等待重试 n秒".
  Text waitingRetry = Utf8ToGbk("等待重试 ");
  Text seconds = Utf8ToGbk("秒");
  // A page holding one of the rule's 拦截文字.
  Text refused = Utf8ToGbk("访问受限");
  Text saved = Utf8ToGbk("下载完毕");
  Text saveFailed = Utf8ToGbk("保存失败");
  Text pageTooLarge = Utf8ToGbk("页面超过16MB");
  // A page of a chapter after its first: " 第2页" after an attempt's status, "第2页 " before
  // the reason it failed for.
  Text pagePrefix = Utf8ToGbk("第");
  Text pageSuffix = Utf8ToGbk("页");
  Text tooManyPages = Utf8ToGbk("章节超过50页");
  Text pagePatternInvalid = Utf8ToGbk("章节分页正则表达式有误");
  Text pagePatternCutOff = Utf8ToGbk("章节分页正则表达式超出匹配限制");
  Text progressSuffix = Utf8ToGbk("个章节内容已下载，请等候章节内容下载完毕...");
  // While the site's refusals keep it slowed: "n个章节内容已下载，网站限速，已自动放慢：k 个连接".
  Text pacedPrefix = Utf8ToGbk("个章节内容已下载，网站限速，已自动放慢：");
  Text pacedSuffix = Utf8ToGbk(" 个连接");
  Text runStarted = Utf8ToGbk("正在下载小说章节内容，请等候...");
  Text failedPrefix = Utf8ToGbk("有");
  Text failedSuffix =
      Utf8ToGbk("个章节的内容下载失败，请点击继续下载，或直接手动合并小说");
  Text merging = Utf8ToGbk("章节内容已下载完毕，正在合并小说中...");
  Text chaptersDone = Utf8ToGbk("章节内容已下载完毕");
  Text bookDone = Utf8ToGbk("整本小说下载完毕");
  Text nothingToDownload = Utf8ToGbk("没有需要下载的章节");
  Text nothingToMerge = Utf8ToGbk("没有已下载的章节，没有合并小说");
  Text mergedPrefix = Utf8ToGbk("小说已合并，但有");
  Text mergedMissingSuffix = Utf8ToGbk("个章节未下载");
  Text mergeFailedLabel = Utf8ToGbk("合并失败,请手动重新合并!");
  Text mergeFailedNotice = Utf8ToGbk("合并失败,请手动重新合并");
  Text noticeTitle = Utf8ToGbk("提示");
  Text openFailed = Utf8ToGbk("没有可以打开此文件的程序，文件在：");
  Text stoppingPrefix = Utf8ToGbk("正在停止，等待 ");
  Text stoppingSuffix = Utf8ToGbk(" 个章节完成…");
  Text stoppedPrefix = Utf8ToGbk("已停止：已下载 ");
  Text stoppedMiddle = Utf8ToGbk(" 个章节，失败 ");
  Text stoppedSuffix = Utf8ToGbk(" 个");
  Text pausedPrefix = Utf8ToGbk("已暂停：已下载 ");
  Text pausedSuffix = Utf8ToGbk(" 个章节，点击继续下载");
  Text pause = Utf8ToGbk("暂停");
  Text resume = Utf8ToGbk("继续");
  Text noFormatChosen = Utf8ToGbk("未选择生成TXT或生成EPUB，没有合并小说");
  Text epubFailed = Utf8ToGbk("生成EPUB失败：");
  // The chapter-list fetch.
  Text listBusy = Utf8ToGbk("正在获取小说章节名，请稍等...");
  Text listFailed = Utf8ToGbk("章节获取失败，请重试！");
  Text listFailedWith = Utf8ToGbk("章节获取失败：");
  Text noChapter = Utf8ToGbk("未找到章节，请检查规则");
  Text noRule = Utf8ToGbk("没有此网站的下载规则：请在规则设定中增加规则");
  Text noAddress = Utf8ToGbk("请输入章节列表网址");
  Text badAddress = Utf8ToGbk("网址无效：");
  Text listDone = Utf8ToGbk("小说章节名获取成功，请点击下载章节内容！");
  Text listFailedNotice = Utf8ToGbk("章节获取失败\r\n(3秒后自动关闭)");
  Text listDoneNotice = Utf8ToGbk("小说章节名获取完毕\r\n(3秒后自动关闭)");
  Text countPrefix = Utf8ToGbk("共 ");
  Text countSaved = Utf8ToGbk(" 章，已下载 ");
  Text countFresh = Utf8ToGbk(" 章，新增 ");
  Text countSuffix = Utf8ToGbk(" 章");
  Text listCancelled = Utf8ToGbk("已取消获取章节列表");
  // A list over several pages, its repeats, a list cut at the row limit: ", 共 n 页".
  Text listNoteSeparator = Utf8ToGbk("，");
  Text pagesPrefix = Utf8ToGbk("共 ");
  Text pagesSuffix = Utf8ToGbk(" 页");
  Text repeatsPrefix = Utf8ToGbk("已去除重复章节 ");
  Text repeatsSuffix = Utf8ToGbk(" 个");
  Text rowsCutPrefix = Utf8ToGbk("章节列表只读取了前 ");
  Text rowsCutSuffix = Utf8ToGbk(" 行");
  // A later list page that failed: "目录第2页：HTTP 500".
  Text listPagePrefix = Utf8ToGbk("目录第");
  Text listPageSuffix = Utf8ToGbk("页：");
  Text listPagePatternInvalid = Utf8ToGbk("目录分页正则表达式有误");
  Text listPagePatternCutOff = Utf8ToGbk("目录分页正则表达式超出匹配限制");
  // The book folder cannot be written: "无法写入文件夹 天玄记：只读文件系统".
  Text cannotWritePrefix = Utf8ToGbk("无法写入文件夹 ");
  // A save failed in a way the next ones would too: the run stops.
  Text saveStoppedPrefix = Utf8ToGbk("无法保存章节，下载已停止：");
  // A chapter of the run waits for its site's browser check to be passed.
  Text checkWaiting = Utf8ToGbk("网站要求浏览器验证，等待中…");
  // A chapter no download thread could take on.
  Text notStarted = Utf8ToGbk("无法启动下载线程");
  // The pages and transfers under way held too much memory to read the page now.
  Text noRoom = Utf8ToGbk("内存不足");
};

inline const EngineTexts& DownloadTexts() {
  static const EngineTexts texts;
  return texts;
}

}  // namespace qv
