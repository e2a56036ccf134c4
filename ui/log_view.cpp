/*
 * Implements the append-only log box: each text is put at the document's end with its line breaks
 * turned into the box's own, and the view then follows the end.
 */
#include "ui/log_view.h"

#include <QScrollBar>
#include <QTextCursor>

namespace upgui {

QString ToDisplayLineBreaks(QString text) {
  // Pairs are replaced first, so "\r\n" yields one break rather than two.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);  // an undo stack would keep a second copy of the log
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void LogView::appendRaw(const QString& text) {
  if (text.isEmpty()) return;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(ToDisplayLineBreaks(text));
  empty_ = false;
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::clearLog() {
  clear();
  empty_ = true;
}

}  // namespace upgui
