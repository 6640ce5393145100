#pragma once

#include <QTimer>
#include <QWidget>

// An indeterminate circular progress indicator in the palette's highlight colour.
class BusyIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override { spin.start(); }
    void hideEvent(QHideEvent*) override { spin.stop(); }

private:
    QTimer spin;
    int angle = 0;
};
