// The user's click on the check box of a chapter-table row.
#pragma once

#include <QStyle>
#include <QTableView>
#include <QTest>

namespace qv {

inline void ClickRowCheckBox(QTableView* view, int row) {
  view->resizeRowsToContents();
  const QRect cell = view->visualRect(view->model()->index(row, 0));
  const int indicator = view->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view);
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    QPoint(cell.left() + margin + indicator / 2, cell.center().y()));
}

}  // namespace qv
