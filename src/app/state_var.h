// Observable value holders that widgets bind to, both ways. UI thread only.
#pragma once

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QProgressBar>

#include <functional>
#include <utility>
#include <vector>

namespace serinota {

// Listeners cannot be removed, so a bound widget must exist whenever its variable is set, and the
// variable must stay at the same address while the widget can emit signals. A listener must not
// call observe, since growing the vector would invalidate the loop in set.
template <typename T>
class StateVar {
 public:
  explicit StateVar(T initial = T()) : value_(std::move(initial)) {}
  const T& get() const { return value_; }
  // Sets the value and tells every bound widget; an equal value changes nothing.
  void set(const T& value) {
    if (value == value_) return;
    // Stored before the listeners run: if a widget answers with the same value, the nested set
    // finds it equal and returns, which ends the round trip.
    value_ = value;
    for (const auto& listener : listeners_) listener(value_);
  }
  void observe(std::function<void(const T&)> listener) { listeners_.push_back(std::move(listener)); }

 private:
  T value_;
  std::vector<std::function<void(const T&)>> listeners_;
};

using TextVar = StateVar<QString>;
using FlagVar = StateVar<bool>;
using NumberVar = StateVar<double>;

// The first setText comes before the connection, so it does not travel back to the variable.
inline void bind(TextVar& var, QLineEdit* entry) {
  entry->setText(var.get());
  QObject::connect(entry, &QLineEdit::textChanged, entry, [&var](const QString& text) { var.set(text); });
  var.observe([entry](const QString& value) {
    if (entry->text() != value) entry->setText(value);
  });
}

// Fill the menu before binding. A non-editable box ignores a text that is not among its items, and
// adding the first item to an empty box changes its current text, which would overwrite the
// variable.
inline void bind(TextVar& var, QComboBox* menu) {
  menu->setCurrentText(var.get());
  QObject::connect(menu, &QComboBox::currentTextChanged, menu, [&var](const QString& text) { var.set(text); });
  var.observe([menu](const QString& value) {
    if (menu->currentText() != value) menu->setCurrentText(value);
  });
}

inline void bind(TextVar& var, QLabel* label) {
  label->setText(var.get());
  var.observe([label](const QString& value) { label->setText(value); });
}

inline void bind(FlagVar& var, QAbstractButton* check) {
  check->setChecked(var.get());
  QObject::connect(check, &QAbstractButton::toggled, check, [&var](bool on) { var.set(on); });
  var.observe([check](bool value) {
    if (check->isChecked() != value) check->setChecked(value);
  });
}

// Radio buttons of one group, each standing for its own value.
inline void bind(TextVar& var, const std::vector<std::pair<QAbstractButton*, QString>>& radios) {
  for (const auto& [button, value] : radios) {
    button->setChecked(var.get() == value);
    // The copy `value = value` is needed because C++17 lambdas cannot capture a structured binding
    // directly. Switching radios also emits toggled(false) from the old button, which must not
    // write its value.
    QObject::connect(button, &QAbstractButton::toggled, button, [&var, value = value](bool on) {
      if (on) var.set(value);
    });
  }
  var.observe([radios](const QString& value) {
    for (const auto& [button, own] : radios)
      if (own == value && !button->isChecked()) button->setChecked(true);
  });
}

inline constexpr int kProgressSteps = 1000;

inline void bind(NumberVar& var, QProgressBar* bar) {
  bar->setRange(0, kProgressSteps);
  bar->setValue(static_cast<int>(var.get() * kProgressSteps));
  // Adding 0.5 rounds to the nearest step: 0.2996 gives 300.1 and so 300, where plain truncation
  // would show 299.
  var.observe([bar](double value) { bar->setValue(static_cast<int>(value * kProgressSteps + 0.5)); });
}

}  // namespace serinota
