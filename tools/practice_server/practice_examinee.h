#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWebSocket;

// The examinee's side of the relay, played by the simulator. It joins as "type=student" with the class's
// login code, confirms once paired ({"type":"confirm","student":name}), and on "select_start" answers
// {"type":"select_done","message":"<unit id>"} after the set delay. Every text frame it receives ("status",
// "animate", "select_start", "question", "timer", anything) is kept as it came, in order, so tests can
// compare what the teacher sent as exact text.
//
// The delay runs on real time unless a scheduler is set. A client test on the virtual clock wires its own:
//
//     PracticeExaminee& examinee = server.examinee();
//     examinee.setScheduler([](int delayMs, std::function<void()> run) {
//         auto* timer = new ClockTimer;                 // follows Clock::advance()
//         QObject::connect(timer, &ClockTimer::timeout, timer, [timer, run] { timer->deleteLater(); run();
//         }); timer->start(std::chrono::milliseconds(delayMs), true);
//     });
//     examinee.setChoice(0, 59000);                     // the first unit offered, 59 s after "select_start"
//     examinee.setChoice(0, PracticeExaminee::never);   // or: no choice at all
//     examinee.start();
//     ...
//     examinee.frames();                                // every message received, oldest first
class PracticeExaminee : public QObject
{
    Q_OBJECT
public:
    // `target` gives the relay port, code, class id and the certificates to trust when start() is called.
    struct Target
    {
        quint16 port = 0;
        QString code;
        QString classId;
        QList<QSslCertificate> trusted;
    };
    explicit PracticeExaminee(std::function<Target()> target, QObject* parent = nullptr);
    ~PracticeExaminee() override;

    void start(); // connects (again); frames received so far are kept
    void stop();  // closes the connection
    bool isConnected() const;
    bool isPaired() const;
    int lastStatusCode() const { return lastStatus; } // -1 before any "status"

    void setStudentName(const QString& name) { studentName = name; }
    QString name() const { return studentName; }
    // Calls `run` once `delayMs` milliseconds have passed on the caller's clock.
    using Scheduler = std::function<void(int delayMs, std::function<void()> run)>;
    static constexpr int never = -1;

    // Which unit to choose on "select_start": 0 = the first one offered. After `delayMs` milliseconds on the
    // scheduler (0: at once, on the next turn of the event loop, without the scheduler); `never` (or any
    // value below 0): no choice on its own, call chooseUnit(). A choice still pending is dropped by the next
    // "select_start" and by stop().
    void setChoice(int unitId, int delayMs = 0);
    // Where delays run; unset or empty: real time.
    void setScheduler(Scheduler scheduler) { schedule = std::move(scheduler); }
    void chooseUnit(int unitId);    // sends select_done now
    void send(const QString& text); // any frame, as it is

    QStringList frames() const { return received; } // raw text frames, oldest first
    QStringList framesOfType(const QString& type) const;
    void clearFrames() { received.clear(); }
    QList<int> offeredUnitIds() const { return lastOffered; } // units of the last "select_start"

Q_SIGNALS:
    void connected();
    void disconnected();
    void frameReceived(const QString& text);
    void unitChosen(int unitId);

private:
    void onText(const QString& text);

    std::function<Target()> target;
    std::unique_ptr<QWebSocket> socket;
    QString studentName;
    int preferredUnit = 0;
    int choiceDelayMs = 0;
    Scheduler schedule;
    quint64 choiceRound = 0; // a pending choice fires only while this has not moved on
    int lastStatus = -1;
    QStringList received;
    QList<int> lastOffered;
};
