#pragma once

#include <QPixmap>
#include <QWidget>

// A picture from the bundle drawn over the widget's whole area: covering it (cropped, centred), fitted into
// it aligned to the left, or stretched onto it.
class PictureBox : public QWidget
{
    Q_OBJECT
public:
    enum class Fit
    {
        Cover,
        ContainLeft,
        Stretch,
    };

    PictureBox(const QString& path, Fit fit, QWidget* parent = nullptr);

    void setPicture(const QString& path);
    QString picture() const { return path; }
    void setOpacity(qreal value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path;
    QPixmap pixmap;
    Fit fit;
    qreal opacity = 1.0;
};
