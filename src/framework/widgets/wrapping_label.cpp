/*
 * Wraps plain text with QTextLayout and paints it. Measuring and painting both go through layOut,
 * at the width left inside the contents margins, so the lines painted break where they were
 * measured. sizeHint takes its height from heightForWidth.
 */
#include "framework/widgets/wrapping_label.h"

#include <QPainter>
#include <QTextLayout>
#include <QtMath>

WrappingLabel::WrappingLabel(QWidget* parent) : TextLabel(parent)
{
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingLabel::layOut(QTextLayout& layout, int textWidth) const
{
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font());
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Margins can leave a width of zero or less; the line still gets a width of 1.
        line.setLineWidth(qMax(1, textWidth));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    // Rounded up so that a fraction is not cut off: 50.4 gives 51.
    return qCeil(height);
}

int WrappingLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    QTextLayout layout(text());
    const int textHeight = layOut(layout, width - margins.left() - margins.right());
    // The text area is never lower than one line of the font.
    return qMax(textHeight, fontMetrics().height()) + margins.top() + margins.bottom();
}

QSize WrappingLabel::sizeHint() const
{
    // As wide as the text on one line, at most a comfortable column; the layout narrows it as needed.
    const QMargins margins = contentsMargins();
    const int oneLine = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right();
    // The cap includes the margins: at an average of 7, a text needing 500 gets 280 and wraps.
    const int width = qMin(oneLine, 40 * fontMetrics().averageCharWidth());
    return QSize(width, heightForWidth(width));
}

QSize WrappingLabel::minimumSizeHint() const
{
    // One character wide at the least: wider text wraps instead of pushing the layout.
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(QChar(0x4E2D)) + margins.left() + margins.right();
    return QSize(width, fontMetrics().height() + margins.top() + margins.bottom());
}

void WrappingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The Inactive group is not used, so an enabled label keeps its colour when its window loses
    // activation.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect();
    QTextLayout layout(text());
    layOut(layout, area.width());
    layout.draw(&painter, area.topLeft());
}
