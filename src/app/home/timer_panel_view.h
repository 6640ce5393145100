#pragma once

#include <QStringList>
#include <QWidget>

class Countdown;
class QLabel;
class QVBoxLayout;

// The timer panel of the home screen, 340 wide on red: the remaining time in large digits, the time used
// after a stop, the segment button and the segment list.
class TimerPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int panelWidth = 340;
    static constexpr int panelHeight = 800;

    explicit TimerPanel(Countdown& countdown, QWidget* parent = nullptr);

    // Reads the timer's fields again (the screen calls it on every timer event).
    void refresh();

    // The seven pieces of the time display: m, space, m, " : ", s, space, s.
    static QStringList timePieces(int remainingSeconds);
    // "本次共用时" m "分" s "秒" for the running time used.
    static QString summaryText(int remainingSeconds);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showSegments(const QStringList& texts);

    Countdown& countdown;
    QWidget* timeDisplay;
    QList<QLabel*> pieces;
    QLabel* summary;
    QWidget* segmentRows;
    QVBoxLayout* segmentLayout;
};
