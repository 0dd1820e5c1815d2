// The toolkit's own texts (dialog buttons, choosers, text-field menus) in Indonesian: the
// toolkit ships no Indonesian translation on every platform.
#pragma once

#include <QTranslator>

namespace serinota {

class IndonesianTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* disambiguation, int n) const override;
};

// Installs one IndonesianTexts in the application, once.
void install_indonesian_texts();

}  // namespace serinota
