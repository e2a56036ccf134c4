#pragma once
// The pages were laid out in dialog units (a quarter of the average character
// width, an eighth of the font height). Converting through the widget's own
// font keeps the proportions when fonts or the screen's scale change.
#include <QFontMetrics>
#include <QWidget>

namespace upgui {

class DialogUnits {
 public:
  explicit DialogUnits(const QWidget& w);
  int x(int du) const { return (du * charWidthX100_ + 200) / 400; }
  int y(int du) const { return (du * lineHeight_ + 4) / 8; }

 private:
  int charWidthX100_;  // average width of the Latin letters, times 100
  int lineHeight_;
};

}  // namespace upgui
