#pragma once
// A green panel over the middle of the window while the close step waits for
// a running job to stop (up to ten seconds).
#include <QFrame>

namespace upgui {

class CloseWaitPanel : public QFrame {
  Q_OBJECT
 public:
  explicit CloseWaitPanel(QWidget* parent);
  // Centres the panel over its parent and raises it.
  void showCentred();
};

inline constexpr QRgb kCloseWaitColour = qRgb(155, 250, 50);

}  // namespace upgui
