#pragma once

#include "api/relay_messages.h"
#include "app/home/log_model.h"
#include "app/home/roster_logic.h"
#include "base/json.h"
#include "framework/registry.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

class RelaySession;
class WebSocketService;

// The alert dialog of a failed relay connection: the title "错误", the text and an "OK" button.
struct ErrorDialogRequest
{
    QString text;
};

// The controller behind the home screen. Link part: the class login code, the relay connection with its
// heartbeat, the link status the relay reports, the examinee's unit choice, the one error dialog and the
// operation log. Roster part: the pulled exam, its students and the roster dialog.
class HomeLogic : public Controller
{
    Q_OBJECT
    Q_PROPERTY(QString loginCode READ loginCode NOTIFY loginCodeChanged)
    Q_PROPERTY(QString classId READ classId NOTIFY classIdChanged)
    Q_PROPERTY(RelayMessages::LinkStatus linkStatus READ linkStatus NOTIFY connectionStatusChanged)
    Q_PROPERTY(QString connectionStatus READ connectionStatus NOTIFY connectionStatusChanged)
    Q_PROPERTY(int selectedUnitId READ selectedUnitId WRITE setSelectedUnitId NOTIFY selectedUnitIdChanged)
    Q_PROPERTY(int currentUnitId READ currentUnitId WRITE setCurrentUnitId NOTIFY currentUnitIdChanged)
    Q_PROPERTY(QList<OperationLog> logs READ logs NOTIFY logsChanged)
public:
    static constexpr int maxLogs = 100;

    // The link part runs on `connection` through a relay session of its own.
    explicit HomeLogic(WebSocketService& connection);
    ~HomeLogic() override;

    QString loginCode() const { return loginCodeValue; }
    QString classId() const { return classIdValue; }
    using LinkStatus = RelayMessages::LinkStatus;
    LinkStatus linkStatus() const { return linkStatusValue; }
    // The link status as the screen and the accessibility bus show it.
    QString connectionStatus() const { return statusText(linkStatusValue); }
    static QString statusText(LinkStatus status);
    // Whether "连接" may be pressed: before the first connection and after a failed one.
    bool canConnect() const;
    int selectedUnitId() const { return selectedUnitIdValue; }
    void setSelectedUnitId(int unitId);
    int currentUnitId() const { return currentUnitIdValue; }
    void setCurrentUnitId(int unitId);
    QList<OperationLog> logs() const { return logsValue; }

    bool hasShownErrorDialog() const { return errorDialogShown; }
    bool isHeartbeatRunning() const;
    // The relay session of this screen, which the practice run and the timer send through.
    RelaySession& relay() const { return *relaySession; }

    // Never fail.
    QCoro::Task<> loadUserData();
    QCoro::Task<> connectTeacher();

    void addLog(const QString& message);
    // At most one error dialog in the life of the controller.
    void showErrorDialog(const QString& text);

    // The ten exam keys of the last pull ("id" to "student_count"), in order, as they came.
    const Json& examInfo() const { return examInfoValue; }
    // "students" of the last pull.
    const Json& students() const { return studentsValue; }
    // The roster grid's rows of the last pull; none before the first pull that got this far.
    StudentDataSource* dataSource() const;

    // What the roster's rows ask of the screen's controllers (ExamLogic is made after this one).
    void setRosterActions(RosterActions actions) { rosterActions = std::move(actions); }
    // Fetches the class's exam and opens the roster. Never fails.
    QCoro::Task<> pullExam();
    // Opens the roster over the rows of the last pull.
    void showStudentsDialog(const QString& title);

Q_SIGNALS:
    void loginCodeChanged();
    void classIdChanged();
    void connectionStatusChanged();
    void selectedUnitIdChanged();
    void currentUnitIdChanged();
    void logsChanged();
    void examInfoChanged();
    void studentsChanged();
    void dataSourceChanged();

private:
    void setLinkStatus(LinkStatus status);
    QCoro::Task<> signOutExpired();

    QString loginCodeValue;
    QString classIdValue = QStringLiteral("0");
    LinkStatus linkStatusValue = LinkStatus::NotConnected;
    RelaySession* relaySession;
    bool errorDialogShown = false;
    int selectedUnitIdValue = 0;
    int currentUnitIdValue = 0;
    QList<OperationLog> logsValue;
    bool signingOut = false;
    Json examInfoValue = Json::object();
    Json studentsValue = Json::array();
    // Shared with the roster opened over it.
    std::shared_ptr<StudentDataSource> dataSourceValue;
    RosterActions rosterActions;
};
