#include "app/home/home_page_logic.h"

#include "api/ws_api.h"
#include "app/home/countdown_logic.h"
#include "app/home/exam_logic.h"
#include "app/home/head/head_logic.h"
#include "app/home/home_logic.h"
#include "app/login/login_logic.h"
#include "base/failure.h"
#include "common/sign_in_state.h"
#include "framework/clock.h"
#include "framework/detached.h"
#include "framework/list_position.h"
#include "framework/log.h"
#include "framework/registry.h"
#include "framework/shell.h"
#include "services/relay_session.h"

using namespace std::chrono_literals;

HomePageState::HomePageState(QObject* parent) : QObject(parent), hoverFlags(4, false)
{
    // The screen's object graph, made here: in this order; the registry keeps the first of each type and ties
    // it to the screen's route. Each controller is handed what it uses.
    Registry& registry = Registry::instance();
    const RouteId screen = registry.currentOpeningRoute();
    headLogic = registry.put(std::make_unique<HeadLogic>(
        [screen] {
            // Registered for the home screen, also when the header takes one later.
            OpeningRouteScope scope(screen);
            return Registry::instance().putIfAbsent<LoginLogic>(SignInState::current());
        },
        SignInState::current()));
    homeLogic = registry.put(std::make_unique<HomeLogic>(WebSocketService::instance()));
    examLogic = registry.put(std::make_unique<ExamLogic>(*homeLogic));
    QPointer<HomeLogic> home = homeLogic;
    QPointer<ExamLogic> exam = examLogic;
    homeLogic->setRosterActions({[home, exam]() -> std::optional<bool> {
                                     if (!home || !exam)
                                         return std::nullopt;
                                     return home->linkStatus() == HomeLogic::LinkStatus::Paired;
                                 },
                                 [exam](qint64 studentId, qint64 examId) {
                                     if (exam)
                                         startDetached(lcHome, exam->startPractice(studentId, examId));
                                 },
                                 [exam] {
                                     if (exam)
                                         exam->animateToItem(0);
                                 }});
}

HomePageState::~HomePageState()
{
    dispose();
}

void HomePageState::initState()
{
    countdownLogic = std::make_unique<Countdown>(homeLogic->relay(), *homeLogic);
    listenToCountdown();
    loadThenConnect();
}

void HomePageState::listenToCountdown()
{
    // The sequences end these subscriptions when the timer is disposed.
    countdownLogic->tickStream().listen(this, [this](int) { Q_EMIT rebuild(); });
    countdownLogic->runningStream().listen(this, [this](bool) { Q_EMIT rebuild(); });
    countdownLogic->segmentsStream().listen(this, [this](const QStringList&) { Q_EMIT rebuild(); });
}

QCoro::Task<> HomePageState::loadThenConnect()
{
    QPointer<HomePageState> self(this);
    QPointer<HomeLogic> home = homeLogic;
    if (!home)
        co_return;
    co_await home->loadUserData();
    if (!self || !home)
        co_return;
    co_await Clock::wait(1s);
    if (!self || !home || disposed)
        co_return;
    home->connectTeacher();
}

void HomePageState::dispose()
{
    if (disposed)
        return;
    disposed = true;
    if (countdownLogic)
        countdownLogic->dispose();
    // The question list lets go of its controller (the list goes with the screen).
    if (examLogic && examLogic->listController())
        examLogic->listController()->detach();
    // The relay session closes the channel with the home controller, if that has gone first.
    if (homeLogic)
        homeLogic->relay().close();
}

void HomePageState::onExamPull()
{
    HomeLogic* home = homeLogic;
    if (!home)
        return;
    if (home->currentUnitId() < 1) {
        pullAndReset();
        return;
    }
    QPointer<HomePageState> self(this);
    Shell::openDialog(ConfirmDialogRequest{
        QStringLiteral("提示"), QStringLiteral("考生是否已完成当前答题？"), [self](bool yes) {
            if (!self)
                return;
            if (!yes) {
                self->pullAndReset();
                return;
            }
            // The unit current at the moment of the answer.
            if (HomeLogic* logic = self->homeLogic)
                startDetached(lcHome, self->stopThenPull(logic->currentUnitId()));
        }});
}

void HomePageState::onStartOrPause()
{
    if (countdownLogic)
        countdownLogic->startOrResume();
}

void HomePageState::onStop()
{
    if (HomeLogic* home = homeLogic)
        startDetached(lcHome, stopAndClear(home->currentUnitId()));
}

void HomePageState::onWishLuck()
{
    qCDebug(lcHome).noquote() << "Button 3 clicked!";
}

void HomePageState::pullAndReset()
{
    if (HomeLogic* home = homeLogic)
        startDetached(lcHome, home->pullExam());
    if (countdownLogic)
        countdownLogic->reset();
}

QCoro::Task<> HomePageState::stopThenPull(int unitId)
{
    QPointer<HomePageState> self(this);
    auto stopping = stopUnit(unitId);
    const bool stopped = co_await std::move(stopping);
    // A failed completion report leaves everything as it is: no pull, no reset, the unit stays current.
    if (!stopped || !self)
        co_return;
    pullAndReset();
    if (HomeLogic* home = homeLogic)
        home->setCurrentUnitId(0);
}

QCoro::Task<> HomePageState::stopAndClear(int unitId)
{
    QPointer<HomePageState> self(this);
    auto stopping = stopUnit(unitId);
    const bool stopped = co_await std::move(stopping);
    if (!stopped || !self)
        co_return;
    if (HomeLogic* home = homeLogic)
        home->setCurrentUnitId(0);
}

QCoro::Task<bool> HomePageState::stopUnit(int unitId)
{
    QPointer<HomePageState> self(this);
    if (!countdownLogic)
        co_return false;
    try {
        auto stopping = countdownLogic->stop(unitId);
        co_await std::move(stopping);
    } catch (const std::exception& error) {
        // The completion report failed; the HTTP layer has shown its hint.
        qCDebug(lcHome).noquote() << QStringLiteral("stop failed: ") + failureText(error);
        co_return false;
    }
    co_return bool(self);
}
