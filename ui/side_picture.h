#pragma once
// The picture along the left edge of a page, drawn from our SVG artwork. It
// keeps its width in dialog units and covers its whole height.
#include <QSvgRenderer>
#include <QWidget>

namespace upgui {

// Registers the compiled-in artwork. It lives in a static library, whose
// resource initialiser the linker would otherwise drop; call before use.
void InitArtwork();

class SidePicture : public QWidget {
  Q_OBJECT
 public:
  SidePicture(const QString& svgResource, int widthDu, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // Shows another picture of the artwork (the pages draw a dump differently).
  void setPicture(const QString& svgResource);
  QString picture() const { return resource_; }
  bool pictureLoaded() const { return renderer_.isValid(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QSvgRenderer renderer_;
  QString resource_;
  int widthDu_;
};

}  // namespace upgui
