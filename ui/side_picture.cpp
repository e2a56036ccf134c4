/*
 * Draws one SVG from the compiled-in artwork as a strip of fixed width whose height follows the
 * page, scaled so it covers the strip. The constructor loads the renderer once; setPicture reloads
 * it only for a different resource, and paintEvent scales and crops whatever is loaded.
 */
#include "ui/side_picture.h"

#include <QPainter>

#include "ui/dialog_units.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in this helper outside upgui.
static void RegisterArtwork() { Q_INIT_RESOURCE(artwork); }

namespace upgui {

void InitArtwork() {
  // The static local is initialised once, so repeated calls register the resource only once.
  static const bool registered = (RegisterArtwork(), true);
  (void)registered;
}

namespace {
constexpr int kPageHeightDu = 193;
}

SidePicture::SidePicture(const QString& svgResource, int widthDu, QWidget* parent)
    : QWidget(parent), renderer_(svgResource), resource_(svgResource), widthDu_(widthDu) {
  const DialogUnits du(*this);
  setFixedWidth(du.x(widthDu_));
  setMinimumHeight(du.y(kPageHeightDu));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void SidePicture::setPicture(const QString& svgResource) {
  if (svgResource == resource_) return;
  resource_ = svgResource;
  renderer_.load(svgResource);
  update();
}

QSize SidePicture::sizeHint() const {
  const DialogUnits du(*this);
  return {du.x(widthDu_), du.y(kPageHeightDu)};
}

void SidePicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Scale to cover the widget, centred, cropping what sticks out: the strip is
  // taller than drawn when the window is enlarged.
  const QSizeF art = renderer_.defaultSize();
  // An empty default size, as left by a failed load, draws nothing and also avoids dividing by
  // zero.
  if (art.isEmpty()) return;
  // Example: art of 100x200 in a widget of 92x300 gives scales 0.92 and 1.5. The larger, 1.5,
  // makes 150x300, placed at x -29, so 29 pixels are cropped on each side.
  const qreal scale = std::max(width() / art.width(), height() / art.height());
  const QSizeF target = art * scale;
  const QRectF r((width() - target.width()) / 2, (height() - target.height()) / 2,
                 target.width(), target.height());
  p.setClipRect(rect());
  renderer_.render(&p, r);
}

}  // namespace upgui
