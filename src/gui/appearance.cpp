#include "gui/appearance.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QWidget>
#include <QtGlobal>

namespace qv {
namespace {

struct Started {
  QString style;
  QPalette palette;
  bool known = false;
  bool applied = false;  // an appearance was applied since the start
  Appearance current = Appearance::kLight;
};

Started& Start() {
  static Started s;
  return s;
}

// What the program started with, taken before the first change.
void RememberStart() {
  Started& s = Start();
  if (s.known) return;
  s.known = true;
  s.style = QApplication::style() != nullptr ? QApplication::style()->name() : QString();
  s.palette = QApplication::palette();
  s.current = s.palette.color(QPalette::Window).lightness() < s.palette.color(QPalette::WindowText).lightness()
                  ? Appearance::kDark
                  : Appearance::kLight;
}

}  // namespace

Appearance ChosenAppearance(std::string_view setting, bool desktopDark) {
  if (setting == "深色") return Appearance::kDark;
  if (setting == "浅色") return Appearance::kLight;
  return desktopDark ? Appearance::kDark : Appearance::kLight;
}

bool DesktopIsDark() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  const Qt::ColorScheme scheme = QGuiApplication::styleHints()->colorScheme();
  if (scheme != Qt::ColorScheme::Unknown) return scheme == Qt::ColorScheme::Dark;
#endif
  // The desktop's palette as the platform theme gives it: light text on a dark window.
  const QPalette desktop = Start().known ? Start().palette : QGuiApplication::palette();
  return desktop.color(QPalette::Window).lightness() < desktop.color(QPalette::WindowText).lightness();
}

QPalette DarkPalette() {
  QPalette p;
  // Boxes a shade lighter than the window: the outline of an unchecked check box (darker than
  // the window) stands out from its box and from the table around it.
  const QColor window(45, 45, 48);
  const QColor base(62, 62, 66);
  const QColor text(235, 235, 235);
  const QColor disabled(160, 160, 160);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(68, 68, 72));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(72, 72, 77));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, QColor(255, 120, 120));
  p.setColor(QPalette::Highlight, QColor(38, 79, 160));
  p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
  p.setColor(QPalette::Link, QColor(120, 170, 255));
  p.setColor(QPalette::LinkVisited, QColor(190, 150, 255));
  p.setColor(QPalette::ToolTipBase, QColor(30, 30, 32));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Light, QColor(80, 80, 85));
  p.setColor(QPalette::Midlight, QColor(66, 66, 70));
  p.setColor(QPalette::Mid, QColor(50, 50, 54));
  p.setColor(QPalette::Dark, QColor(25, 25, 27));
  p.setColor(QPalette::Shadow, QColor(0, 0, 0));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabled);
  }
  p.setColor(QPalette::Disabled, QPalette::Base, window);
  p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 70, 74));
  return p;
}

void ApplyAppearance(Appearance appearance) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  RememberStart();
  Started& s = Start();
  const bool startedDark =
      s.palette.color(QPalette::Window).lightness() < s.palette.color(QPalette::WindowText).lightness();
  if (appearance == s.current && (s.applied || startedDark == (appearance == Appearance::kDark))) return;
  s.current = appearance;
  s.applied = true;
  if (appearance == Appearance::kDark) {
    // Fusion draws every control from the palette: the dark colours reach every caption.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(DarkPalette());
  } else if (!startedDark) {
    if (!s.style.isEmpty()) QApplication::setStyle(QStyleFactory::create(s.style));
    QApplication::setPalette(s.palette);
  } else {
    // Light on a dark desktop: Fusion's own light colours.
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    QApplication::setStyle(fusion);
    QApplication::setPalette(fusion->standardPalette());
  }
  // The windows already made take the colours now, not when the posted change arrives.
  QEvent changed(QEvent::ApplicationPaletteChange);
  for (QWidget* window : QApplication::topLevelWidgets()) QCoreApplication::sendEvent(window, &changed);
}

Appearance CurrentAppearance() {
  RememberStart();
  return Start().current;
}

}  // namespace qv
