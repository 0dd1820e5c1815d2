// Small builders that every part of the window uses.
#pragma once

#include <QFont>
#include <QString>

class QFrame;
class QLabel;

namespace serinota {

// The application's font at a size in pixels.
QFont sized_font(int pixels, bool bold = false);
QLabel* make_label(const QString& text, int pixels, bool bold = false);

// A frame the style sheet paints by its look: "rounded", "square", "transparent" or "card" (a
// panel inside a tab). `name` is its objectName, by which tests find it.
QFrame* panel(const char* name, const char* look = "rounded");

}  // namespace serinota
