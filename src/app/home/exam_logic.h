#pragma once

#include "base/json.h"
#include "framework/registry.h"

#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class HomeLogic;
class ListPositionController;
class RelaySession;

// One decrypted question.
struct Question
{
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString answer MEMBER answer)
public:
    QString title;
    QString answer;

    friend bool operator==(const Question&, const Question&) = default;
};

Q_DECLARE_METATYPE(Question)

class ExamLogic;

// The waiting dialog of a practice run: it shows the controller's `loadingText` and follows its changes.
struct WaitingDialogRequest
{
    QPointer<ExamLogic> examLogic;
};

// One practice run for one student: the student's units, the examinee's choice while the teacher waits, the
// chosen unit's questions decrypted and shown with the student's details, and the examinee's view kept on
// the question the teacher picks.
class ExamLogic : public Controller
{
    Q_OBJECT
    Q_PROPERTY(QString studentName READ studentName NOTIFY studentChanged)
    Q_PROPERTY(QString jobCode READ jobCode NOTIFY studentChanged)
    Q_PROPERTY(QString jobName READ jobName NOTIFY studentChanged)
    Q_PROPERTY(QString majorNames READ majorNames NOTIFY studentChanged)
    Q_PROPERTY(QString jobDesc READ jobDesc NOTIFY studentChanged)
    Q_PROPERTY(QList<Question> questions READ questions NOTIFY questionsChanged)
    Q_PROPERTY(QList<int> highlightedIndexes READ highlightedIndexes NOTIFY highlightedIndexesChanged)
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY loadingTextChanged)
public:
    // The examinee has this many one-second chances to choose a unit.
    static constexpr int maxSelectionWaits = 60;

    // The run reads the login code and the examinee's choice of `home`, logs there and sends through its
    // relay session.
    explicit ExamLogic(HomeLogic& home);
    ~ExamLogic() override;
    void onInit() override;

    QString studentName() const { return studentNameValue; }
    QString jobCode() const { return jobCodeValue; }
    QString jobName() const { return jobNameValue; }
    QString majorNames() const { return majorNamesValue; }
    QString jobDesc() const { return jobDescValue; }
    QList<Question> questions() const { return questionsValue; }
    QList<int> highlightedIndexes() const { return highlightedIndexesValue; }
    QString loadingText() const { return loadingTextValue; }

    // False while the home screen still has to bring the highlighted card into view after its next frame.
    bool scrolledToHighlight() const { return scrolledToHighlightValue; }
    void setScrolledToHighlight(bool done) { scrolledToHighlightValue = done; }

    // Scrolls the question list; the list view attaches to it. Made by onInit.
    ListPositionController* listController() const { return listControllerValue; }

    // Runs one practice run to its end. Never fails: every failure ends in a hint or a debug line.
    QCoro::Task<> startPractice(qint64 studentId, qint64 examId);
    // Highlights the card, scrolls it to the middle of the list and moves the examinee's view to it.
    void animateToItem(int index);

    // A questions answer: the student's details, the questions decrypted and shown, and the examinee's copy
    // ("question"). Throws Failure on malformed data or a failed decryption.
    QCoro::Task<> showQuestions(Json answer);

    // The question objects of a questions answer, all converted at once (within one question the title
    // before the answer), in the list's order.
    static QCoro::Task<QList<Question>> toQuestions(Json list);

Q_SIGNALS:
    void studentChanged();
    void questionsChanged();
    void highlightedIndexesChanged();
    void loadingTextChanged();

private:
    // The chosen unit id, or 0 when the examinee did not choose within the waits.
    QCoro::Task<int> _simulateQuestionSelection(Json units);
    static QCoro::Task<std::optional<QString>> _getDecryptedText(std::optional<QString> plain,
                                                                 std::optional<QString> encrypted);
    static QCoro::Task<Question> toQuestion(Json item);

    void setLoadingText(const QString& text);
    // Sets the details from a questions answer that holds both "student" and "questions".
    void takeStudent(const Json& student);
    // The home screen's relay session, gone with the home controller.
    RelaySession* relay() const;
    // The class login code the practice messages carry.
    QString loginCode() const;

    QString studentNameValue = QStringLiteral("-");
    QString jobCodeValue = QStringLiteral("-");
    QString jobNameValue = QStringLiteral("-");
    QString majorNamesValue = QStringLiteral("-");
    QString jobDescValue = QStringLiteral("-");
    QList<Question> questionsValue;
    QList<int> highlightedIndexesValue;
    bool scrolledToHighlightValue = false;
    QString loadingTextValue;

    QPointer<HomeLogic> homeLogic;
    ListPositionController* listControllerValue = nullptr;
};
