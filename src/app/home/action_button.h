#pragma once

#include <QAbstractButton>
#include <QPixmap>

class QGraphicsDropShadowEffect;

// One of the home screen's action buttons: 405 by 110, its look is the picture alone (rounded by 8). Raised
// with a shadow while `raised` is set (the screen sets it from its hover flags).
class ActionButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr QSize size{405, 110};

    ActionButton(const QString& picture, QWidget* parent = nullptr);

    void setPicture(const QString& path);
    QString picture() const { return path; }
    void setRaised(bool raised);
    bool isRaised() const;

Q_SIGNALS:
    void hoverChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString path;
    QPixmap pixmap;
    QGraphicsDropShadowEffect* shadow;
};
