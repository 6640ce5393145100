/*
 * Keeps a label's shown text and its spoken name in step.
 */
#include "app/home/value_text.h"

#include "framework/widgets/accessibility.h"

#include <QLabel>

void showValueText(QLabel* label, const QString& caption, const QString& value)
{
    // Compared before setText(), after which the two would match.
    const bool changed = label->text() != value;
    label->setText(value);
    label->setAccessibleName(caption + value);
    if (changed)
        Accessibility::reportValueChange(label, value);
}
