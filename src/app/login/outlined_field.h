#pragma once

#include <QColor>
#include <QWidget>

class QLineEdit;

// A text field with an outlined border and its label on the border: black at 1 unit, the scheme's primary
// colour at 2 units while the field has the focus.
class OutlinedField : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor borderColor READ borderColor)
    Q_PROPERTY(int borderWidth READ borderWidth)
public:
    OutlinedField(const QString& label, const QString& hint, QWidget* parent = nullptr);

    QLineEdit* input() const { return lineEdit; }
    QString label() const { return labelText; }
    QColor borderColor() const;
    int borderWidth() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool focused() const;

    QString labelText;
    QLineEdit* lineEdit;
};
