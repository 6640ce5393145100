#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class Countdown;
class ExamLogic;
class HeadLogic;
class HomeLogic;

// The yes/no question of button 1 over the home screen. A click outside or Escape closes it without an
// answer.
struct ConfirmDialogRequest
{
    QString title;
    QString question;
    // Called with true for "是" and false for "否", after the dialog has closed.
    std::function<void(bool yes)> answered;
};

// What the home screen holds and does, without widgets: its controllers (registered in this order and shared
// through the registry), its practice timer, the hover flags of the four action buttons, and what the action
// buttons do. It owns no practice data. The screen forwards the buttons' clicks here.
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

    // Button 1: without a unit in progress pull and reset; with one ask first whether the examinee is done
    // (ConfirmDialogRequest): yes stops the unit, then pulls and resets; no pulls and resets at once.
    void onExamPull();
    // Button 2: starts or resumes the timer, or pauses it while it runs.
    void onStartOrPause();
    // Button 3: stop the unit, then no unit is current.
    void onStop();
    // Button 4 ("祝练习顺利"): only a debug line.
    void onWishLuck();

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

    void pullAndReset();
    QCoro::Task<> stopThenPull(int unitId);
    QCoro::Task<> stopAndClear(int unitId);
    // False when the completion report failed or the screen went meanwhile.
    QCoro::Task<bool> stopUnit(int unitId);

    bool disposed = false;
};
