/*
 * Draws a text field whose label interrupts the top edge of a rounded outline. The QLineEdit
 * inside takes the input with its own frame and background switched off, while the widget around
 * it paints outline and label in colours that follow the line edit's focus. An event filter on the
 * line edit asks for the repaint.
 */
#include "app/login/outlined_field.h"

#include "framework/ui_scale.h"
#include "framework/widgets/accessibility.h"
#include "theme/ui_theme.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr int labelPixelSize = 12;
constexpr int borderTop = labelPixelSize / 2 + 2; // the border runs through the middle of the label
constexpr int cornerRadius = 4;
constexpr int fieldHeight = 56;

QFont labelFont(QFont font)
{
    font.setPixelSize(UiScale::px(labelPixelSize));
    return font;
}
} // namespace

OutlinedField::OutlinedField(const QString& label, const QString& hint, QWidget* parent)
    : QWidget(parent), labelText(label), lineEdit(new QLineEdit(this))
{
    setFixedHeight(UiScale::px(fieldHeight));
    auto* layout = new QVBoxLayout(this);
    // The outline spans 8 to 56 units, so a top margin of 8 + 4 = 12 and a bottom one of 4 centre
    // the line edit within it, with 40 units of height.
    layout->setContentsMargins(UiScale::px(QMargins(12, borderTop + 4, 12, 4)));
    lineEdit->setPlaceholderText(hint);
    // The label is painted on the border, so a screen reader learns it from here; the hint is its
    // description.
    lineEdit->setAccessibleName(label);
    lineEdit->setFrame(false);
    lineEdit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    QFont inputFont = lineEdit->font();
    inputFont.setPixelSize(UiScale::px(16));
    lineEdit->setFont(inputFont);
    lineEdit->installEventFilter(this);
    layout->addWidget(lineEdit);
    // Focus and the reader's focus go to the line edit itself, which is the field.
    Accessibility::frameField(this, lineEdit);
}

bool OutlinedField::focused() const
{
    return lineEdit->hasFocus();
}

QColor OutlinedField::borderColor() const
{
    return focused() ? UiTheme::primary() : QColor(Qt::black);
}

int OutlinedField::borderWidth() const
{
    return focused() ? 2 : 1;
}

bool OutlinedField::eventFilter(QObject* watched, QEvent* event)
{
    // Focus events reach the line edit, not this widget, so without this the outline would keep
    // its old colour and width.
    if (watched == lineEdit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void OutlinedField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = UiScale::px(qreal(borderWidth()));
    // A pen is centred on its path, so the outline moves in by half the width; otherwise its outer
    // half would be cut off at the widget's edge.
    const qreal inset = width / 2.0;
    const int top = UiScale::px(borderTop);
    const QRectF border = QRectF(rect()).adjusted(inset, top + inset, -inset, -inset);

    // The label sits in a gap of the top edge.
    const QFont font = labelFont(this->font());
    const QFontMetrics metrics(font);
    const int labelLeft = UiScale::px(10);
    // The text is centred in this width, so the extra 8 units leave 4 on each side between label
    // and line.
    const int labelWidth = metrics.horizontalAdvance(labelText) + UiScale::px(8);
    QPainterPath outline;
    outline.addRoundedRect(border, UiScale::px(qreal(cornerRadius)), UiScale::px(qreal(cornerRadius)));
    QPainterPath gap;
    gap.addRect(QRectF(labelLeft, 0, labelWidth, top + width + 1));
    QPainterPath clip;
    clip.addRect(rect());
    // Leaving the gap out of the clip, instead of painting over the line, lets any background show
    // through behind the label.
    painter.setClipPath(clip.subtracted(gap));
    painter.setPen(QPen(borderColor(), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    // The label lies inside the gap, so it would be clipped away if this stayed on.
    painter.setClipping(false);

    painter.setFont(font);
    painter.setPen(focused() ? UiTheme::primary() : palette().color(QPalette::PlaceholderText));
    // The text box is 16 units high, twice borderTop, which puts its middle at 8, where the
    // outline's top edge begins.
    painter.drawText(QRect(labelLeft, 0, labelWidth, 2 * top), Qt::AlignCenter, labelText);
}
