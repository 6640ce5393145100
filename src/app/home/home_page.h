#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <qcoro/qcorotask.h>

class ActionButton;
class Countdown;
class ExamLogic;
class HeadLogic;
class HomeLogic;
class TimerPanel;

// What the home screen holds: its controllers (registered in this order and shared through the registry),
// its practice timer and the hover flags of the four action buttons. It owns no practice data.
class HomePageState : public QObject
{
    Q_OBJECT
public:
    explicit HomePageState(QObject* parent = nullptr);
    ~HomePageState() override;

    // Creates the timer, follows it, loads the login code and, one second later, connects to the relay.
    void initState();
    // The timer, then the relay connection.
    void dispose();

    QList<bool> hoverFlags;
    std::unique_ptr<Countdown> countdownLogic;
    QPointer<HeadLogic> headLogic;
    QPointer<HomeLogic> homeLogic;
    QPointer<ExamLogic> examLogic;

Q_SIGNALS:
    // Every timer event and hover change: the screen redraws what reads them.
    void rebuild();

private:
    void listenToCountdown();
    QCoro::Task<> loadThenConnect();

    bool disposed = false;
};

// The main working screen: header, action buttons, the left panel (connection, examinee, log) and the right
// area (questions, timer).
class HomePage : public QWidget
{
    Q_OBJECT
public:
    // The header strip's height, and where the header menu opens (it overlaps the lower part of the header).
    static constexpr int headerHeight = 95;
    static constexpr int menuTop = 55;

    explicit HomePage(QWidget* parent = nullptr);
    ~HomePage() override;

    HomePageState& state() { return *pageState; }
    HeadLogic* headLogic() const;

private:
    QWidget* buildHeader();
    QWidget* buildActionRow();
    QWidget* buildLeftPanel();
    QWidget* buildRightPanel();
    void refresh();

    // Button 1: without a unit in progress pull and reset; with one ask first whether the examinee is done.
    void onExamPull();
    void pullAndReset();
    QCoro::Task<> stopThenPull(int unitId);
    // Button 3: stop the unit, then no unit is current.
    void onStop();
    QCoro::Task<> stopAndClear(int unitId);
    // False when the completion report failed or the screen went meanwhile.
    QCoro::Task<bool> stopUnit(int unitId);

    std::unique_ptr<HomePageState> pageState;
    QList<ActionButton*> actionButtons;
    TimerPanel* timerPanel = nullptr;
};
