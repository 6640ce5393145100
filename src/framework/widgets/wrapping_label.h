#pragma once

#include "framework/widgets/text_label.h"

class QTextLayout;

// A plain-text label whose text wraps at word boundaries where it can and anywhere where it must (a long
// code or address without spaces), so that no part of it is ever cut: it asks its layout for the height
// that its width needs.
class WrappingLabel : public TextLabel
{
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in lines of the given text width; gives the height of the lines.
    int layOut(QTextLayout& layout, int textWidth) const;
};
