#pragma once

#include "framework/clock.h"

#include <QPointer>
#include <QWidget>

// Toasts over every screen: the centred hint panel and the plain text toast near the bottom. They form one
// group: a new toast of either kind closes the one shown. Each stays 2 seconds on the clock. A text longer
// than a person reads in that time is cut to 200 characters, ellipsis included.
class ToastOverlay : public QWidget
{
    Q_OBJECT
public:
    enum class Kind
    {
        None,
        Hint,
        Text
    };

    explicit ToastOverlay(QWidget* window);

    void showHint(const QString& text);
    void showTextToast(const QString& text);

    Kind shownKind() const;
    QString shownText() const; // as cut
    // The text as drawn: at most two lines, cut with an ellipsis.
    QString shownDisplayText() const;

    static QString elideToLines(const QString& text, const QFont& font, int width, int maxLines);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void present(QWidget* toast, Kind kind, const QString& text, const QString& displayText);
    void closeShown();
    void place();

    QPointer<QWidget> shown;
    Kind kind = Kind::None;
    QString text;
    QString displayText;
    ClockTimer hideTimer;
};
