/*
 * Measures the widget's font once, so DialogUnits can turn dialog units into pixels for that
 * widget.
 */
#include "ui/dialog_units.h"

namespace upgui {

DialogUnits::DialogUnits(const QWidget& w) {
  const QFontMetrics fm(w.font());
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  charWidthX100_ = fm.horizontalAdvance(kLetters) * 100 / int(kLetters.size());
  lineHeight_ = fm.height();
}

}  // namespace upgui
