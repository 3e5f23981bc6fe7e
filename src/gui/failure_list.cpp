/*
 * Lists a book's given-up chapters in a three-column dialog and hands their 0-based row indices to
 * the retry callback. Fill rebuilds the table and listed_ together, so table line n always
 * describes rows[listed_[n]]. Fill finds the retry button by the object name the constructor gives
 * it.
 */
#include "gui/failure_list.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/box_text.h"
#include "text/encoding.h"

namespace qv {
namespace {

QString Caption(const char* utf8) { return QString::fromUtf8(utf8); }

// Cells can be selected but not edited. The tool tip holds the whole text because the table does
// not wrap.
QTableWidgetItem* Cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  item->setToolTip(text);  // a long reason is cut in the cell
  return item;
}

}  // namespace

FailureList::FailureList(std::function<void(const std::vector<int>&)> retry, QWidget* parent)
    : QDialog(parent), retry_(std::move(retry)) {
  setObjectName(Caption("失败章节"));
  setWindowTitle(Caption("失败章节"));
  table_ = new QTableWidget(0, 3, this);
  table_->setObjectName(Caption("表格_失败章节"));
  table_->setHorizontalHeaderLabels({Caption("行"), Caption("章节名"), Caption("原因")});
  table_->setAccessibleName(Caption("失败章节"));
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  QHeaderView* header = table_->horizontalHeader();
  header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(1, QHeaderView::Interactive);
  header->setSectionResizeMode(2, QHeaderView::Stretch);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* retryButton = buttons->addButton(Caption("重试失败章节"), QDialogButtonBox::AcceptRole);
  retryButton->setObjectName(Caption("按钮_重试失败章节"));
  QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
  close->setText(Caption("关闭"));
  // The rows are copied before accept(), so the callback gets the list as shown even if it calls
  // Fill on this dialog again.
  connect(retryButton, &QPushButton::clicked, this, [this] {
    const std::vector<int> rows = listed_;
    accept();
    if (retry_) retry_(rows);
  });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_, 1);
  layout->addWidget(buttons);
  resize(640, 360);
}

void FailureList::Fill(const std::vector<BookRow>& rows) {
  listed_.clear();
  table_->setRowCount(0);
  // Rows not given up are skipped. An empty `rows` leaves an empty table and a disabled retry
  // button.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].state.IsGivenUp()) continue;
    const int line = table_->rowCount();
    table_->insertRow(line);
    table_->setItem(line, 0, Cell(QStringFromGbk(rows[i].number)));
    table_->setItem(line, 1, Cell(QStringFromGbk(rows[i].title)));
    table_->setItem(line, 2, Cell(QStringFromGbk(StatusText(rows[i].state))));
    // The index into `rows` is stored, not the shown number column.
    listed_.push_back(static_cast<int>(i));
  }
  // Titles as wide as they are, up to about twenty characters; the reason takes the rest.
  const int most = table_->fontMetrics().horizontalAdvance(QString(20, QChar(0x4E2D)));
  table_->resizeColumnToContents(1);
  table_->setColumnWidth(1, std::min(table_->columnWidth(1), most));
  findChild<QPushButton*>(Caption("按钮_重试失败章节"))->setEnabled(!listed_.empty());
}

}  // namespace qv
