/*
 * Fixes the text format before the label gets its text.
 */
#include "framework/widgets/text_label.h"

TextLabel::TextLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
}
