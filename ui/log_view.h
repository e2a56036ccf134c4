#pragma once
// The read-only log box of the connect and process pages. Texts are appended
// at the end, never by rebuilding the whole text: a long dump writes
// thousands of lines and each rebuild would copy all of them again.
#include <QPlainTextEdit>

namespace upgui {

class LogView : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit LogView(QWidget* parent = nullptr);
  // Appends the text as it came; the library's "\r\n" line breaks become
  // line breaks of the box. Keeps the end of the log in view.
  void appendRaw(const QString& text);
  bool isEmptyLog() const { return empty_; }
  void clearLog();

 private:
  bool empty_ = true;
};

// "\r\n" and a lone "\r" both end a line in the library's texts.
QString ToDisplayLineBreaks(QString text);

}  // namespace upgui
