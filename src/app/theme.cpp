/*
 * Builds the colours of the light and dark looks in two layers that have to agree: a QPalette for
 * what Qt paints itself, and a style sheet for the widgets that rules restyle. Both layers take
 * the accent from the same constants, and some palette colours repeat entries of kLight or kDark,
 * so a change to one needs the same change in the other. The sheet is one template whose @name
 * placeholders are filled from the chosen Shades. The platform's own palette is remembered on
 * first use, and it decides between dark and light where Qt reports no colour scheme.
 */
#include "theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>

namespace serinota {

namespace {
// Both looks share this pair, and white text is drawn on it in each, so a new accent must stay
// dark enough for white.
constexpr const char* kAccent = "#1f538d";
constexpr const char* kAccentHover = "#14375e";
}  // namespace

// Skips the four letters of "gray" and reads the rest as a number. For "gray81", 81 * 255 / 100 is
// 206.55, and adding 0.5 and truncating gives 207, which is the #cfcfcf of kLight.card; "gray20"
// gives 51, the #333333 of kDark.card. Text that is no number counts as 0 and gives black. NN must
// stay within 0 to 100, since 101 would already give 258, beyond a colour channel.
QColor x11_gray(const QString& name) {
  // "grayNN": NN percent of white, rounded as X11 does.
  const int percent = name.mid(4).toInt();
  const int level = static_cast<int>(percent * 255 / 100.0 + 0.5);
  return QColor(level, level, level);
}

// The original palette of the platform, before the window changes it.
QPalette& system_palette() {
  // The copy is taken on the first call and never refreshed, so that call must come after the
  // QApplication exists and before anything sets another application palette. The reference is to
  // the one shared copy: writing through it changes what later callers see.
  static QPalette palette = QApplication::palette();
  return palette;
}

bool system_prefers_dark() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  const Qt::ColorScheme scheme = QGuiApplication::styleHints()->colorScheme();
  // Unknown means the platform tells no preference; the palette test below then decides, as it
  // does with Qt before 6.5. When the scheme is known, system_palette() is not called here, so
  // this function can't be relied on to take the early copy.
  if (scheme != Qt::ColorScheme::Unknown) return scheme == Qt::ColorScheme::Dark;
#endif
  const QColor window = system_palette().color(QPalette::Window);
  // Lightness runs from 0 to 255, so 128 splits it in the middle: a window grey of 235 counts as
  // light, one of 36 as dark.
  return window.lightness() < 128;
}

// Disabled inputs must look greyed at a glance: their fields, texts and buttons all change.
QPalette light_palette() {
  // The factory hands over ownership, so the style is deleted on return; the palette is a copy and
  // outlives it.
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));  // only for its palette
  QPalette p = fusion->standardPalette();
  p.setColor(QPalette::Window, QColor(235, 235, 235));
  p.setColor(QPalette::Base, QColor(249, 249, 250));
  p.setColor(QPalette::Highlight, QColor(kAccent));
  p.setColor(QPalette::HighlightedText, Qt::white);
  // The calls above name no colour group and so write the disabled group too. Disabled overrides
  // must come after them or they would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, QColor(150, 150, 150));
  // The same grey as kLight.entry_off (#dedede), so disabled fields match whether the palette or
  // the sheet paints them.
  p.setColor(QPalette::Disabled, QPalette::Base, QColor(222, 222, 222));
  return p;
}

QPalette dark_palette() {
  QPalette p;
  // base and text are the same colours as kDark.list and kDark.list_text, which the sheet uses for
  // opened drop-down lists.
  const QColor window(36, 36, 36), base(29, 30, 30), text(220, 228, 238), disabled(115, 115, 115);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(43, 43, 43));
  p.setColor(QPalette::ToolTipBase, QColor(43, 43, 43));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(52, 54, 56));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  // The bevel shades fall steadily from Light to Shadow with Button between Midlight and Mid;
  // styles rely on that order to draw raised and sunken edges.
  p.setColor(QPalette::Light, QColor(70, 70, 70));
  p.setColor(QPalette::Midlight, QColor(60, 60, 60));
  p.setColor(QPalette::Mid, QColor(45, 45, 45));
  p.setColor(QPalette::Dark, QColor(20, 20, 20));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, QColor(kAccent));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(90, 150, 220));
  // Placed after the plain setColor calls for these roles, which fill every group, the disabled
  // one included.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  // Equals kDark.entry_off (#363738).
  p.setColor(QPalette::Disabled, QPalette::Base, QColor(54, 55, 56));
  return p;
}

QString style_sheet(bool dark) {
  const Shades& c = dark ? kDark : kLight;
  // Every @name used here needs an entry in the table below. Sizes are balanced so that states
  // don't shift the layout: a radio indicator is 14 + 2 * 2 = 18 pixels wide, and 8 + 2 * 5 = 18
  // when checked. Selectors such as [panel="card"] or [dropping="true"] read widget properties; Qt
  // may not notice a property changed after the sheet was applied until the widget is polished
  // again.
  QString sheet = R"(
QFrame[panel="rounded"] { background: @panel; border-radius: 8px; }
QFrame[panel="card"] { background: @card; border-radius: 8px; }
QFrame[panel="square"] { background: @panel; border-radius: 0px; }
QFrame[panel="transparent"] { background: transparent; }
QScrollArea[page="true"], QScrollArea[page="true"] > QWidget > QWidget { background: transparent; }
QPushButton { background: @accent; color: white; border: none; border-radius: 6px; padding: 6px 12px; }
QPushButton:hover { background: @hover; }
QPushButton:disabled { background: @button_off; color: @button_text_off; }
QLineEdit { border: 2px solid @entry_border; border-radius: 6px; padding: 4px 8px; lineedit-password-character: 8226; }
QLineEdit:disabled { background: @entry_off; border-color: @entry_border_off; }
QCheckBox::indicator { width: 16px; height: 16px; border: 2px solid @accent; border-radius: 4px; background: transparent; }
QCheckBox::indicator:checked { background: @accent; image: url(:/serinota/check.@image); }
QCheckBox::indicator:disabled { border-color: @indicator_off; }
QCheckBox::indicator:checked:disabled { background: @indicator_off; }
QRadioButton::indicator { width: 14px; height: 14px; border: 2px solid @indicator_off; border-radius: 9px; background: transparent; }
QRadioButton::indicator:hover { border-color: @accent; }
QRadioButton::indicator:checked { border: 5px solid @accent; width: 8px; height: 8px; }
QComboBox { background: @accent; color: white; border: none; border-radius: 6px; padding: 4px 10px; min-height: 20px; }
QComboBox:hover { background: @hover; }
QComboBox:disabled { background: @button_off; color: @button_text_off; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 26px; border: none;
                       background: @hover; border-top-right-radius: 6px; border-bottom-right-radius: 6px; }
QComboBox::down-arrow { image: url(:/serinota/arrow.@image); width: 12px; height: 8px; }
QComboBox QAbstractItemView { background: @list; color: @list_text; border: 1px solid @entry_border; outline: none;
                              selection-background-color: @accent; selection-color: white; }
QComboBox QAbstractItemView::item { min-height: 22px; padding: 2px 8px; color: @list_text; }
QComboBox QAbstractItemView::item:hover { background: @list_hover; color: @list_text; }
QComboBox QAbstractItemView::item:selected { background: @accent; color: white; }
QLineEdit:focus { border-color: @focus; }
QPushButton:focus, QComboBox:focus { border: 2px solid @focus; }
QCheckBox, QRadioButton { border: 2px solid transparent; border-radius: 4px; }  /* the same size with the keyboard */
QCheckBox:focus, QRadioButton:focus { border-color: @focus; }
QPlainTextEdit:focus { border: 2px solid @focus; }
QTabBar::tab:focus { border-color: @focus; }  /* the border is always there: the tabs never change size */
QFrame#main[dropping="true"] { border: 3px dashed @accent; border-radius: 8px; background: @list_hover; }
QProgressBar { border: none; border-radius: 4px; background: @track; max-height: 10px; text-align: center; }
QProgressBar::chunk { background: @accent; border-radius: 4px; }
QTabWidget::pane { border-radius: 8px; background: @panel; border: none; top: -1px; }
QTabBar::tab { background: @track; color: white; padding: 4px 14px; margin: 0 1px; border-radius: 6px; border: 2px solid transparent; }
QTabBar::tab:selected { background: @accent; }
QPlainTextEdit { border: 2px solid @entry_border_off; border-radius: 6px; }
)";
  // Built anew on each call because most values depend on the chosen shades. "image" is no colour
  // but the file suffix of the check mark and arrow resources.
  const QHash<QString, QString> values = {{"panel", c.panel},
                                          {"card", c.card},
                                          {"entry_border_off", c.entry_border_off},
                                          {"entry_border", c.entry_border},
                                          {"entry_off", c.entry_off},
                                          {"button_off", c.button_off},
                                          {"button_text_off", c.button_text_off},
                                          {"track", c.track},
                                          {"indicator_off", c.indicator_off},
                                          {"list_text", c.list_text},
                                          {"list_hover", c.list_hover},
                                          {"list", c.list},
                                          {"focus", c.focus},
                                          {"accent", kAccent},
                                          {"hover", kAccentHover},
                                          {"image", SERINOTA_IMAGE_TYPE}};
  // Whole tokens: "@list" never eats the start of "@list_text".
  static const QRegularExpression token("@([a-z_]+)");
  // The result grows in a separate string, so the match offsets into the sheet stay valid and
  // inserted values are never scanned for tokens.
  QString filled;
  qsizetype done = 0;
  for (const QRegularExpressionMatch& match : token.globalMatch(sheet)) {
    filled += QStringView(sheet).mid(done, match.capturedStart() - done);
    // A name missing from the table falls back to the whole match, so a mistyped "@pannel" stays
    // in the sheet as written.
    filled += values.value(match.captured(1), match.captured(0));
    done = match.capturedEnd();
  }
  // Copies the text after the last token; without it the sheet would lose its final closing lines.
  filled += QStringView(sheet).mid(done);
  return filled;
}

}  // namespace serinota
