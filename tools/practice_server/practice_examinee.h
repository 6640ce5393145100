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
// {"type":"select_done","message":"<unit id>"} after the set delay. Every text frame it receives is kept
// raw, so tests can check what the teacher sent field by field and in key order.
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
    // Which unit to choose on "select_start": 0 = the first one offered. The delay is in real milliseconds
    // (0: at once, on the next turn of the event loop); below 0 means never on its own: call chooseUnit().
    void setChoice(int unitId, int delayMs = 0);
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
    int lastStatus = -1;
    QStringList received;
    QList<int> lastOffered;
};
