#pragma once

// The class the simulator serves: password, login code, key halves and the roster with its units and plain
// question texts. The stable parts (code, class id, teacher, key halves) are kept in the data dir.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class PracticeDataDir;

struct PracticeQuestion
{
    QString title;  // plain text; sent only encrypted
    QString answer; // plain text; sent only encrypted
};

struct PracticeUnit
{
    int id = 0; // 0: no such unit
    QString name;
    QList<PracticeQuestion> questions;
};

struct PracticeStudent
{
    int id = 0;
    QString name;
    QString jobCode;
    QString jobName;
    QStringList majorNames;
    QString jobDesc;
    int practicedCount = 0;
    int notPracticedCount = 0;
    QList<PracticeUnit> units;
};

struct PracticeClass
{
    QString password;
    QString loginCode;
    int classId = 0;
    QString teacherName;
    int examId = 0;
    QString clientKeyHalf; // Base64 of 32 bytes
    QString serverKeyHalf; // Base64 of 32 bytes
    QList<PracticeStudent> roster;
    QList<int> completedUnits; // every completion reported, oldest first

    // Loads the stored values from the data dir (making and storing the missing ones), applies the given
    // overrides (empty: keep) and seeds the roster. False with `error` set on failure.
    bool load(PracticeDataDir& dir, const QString& passwordOverride, const QString& clientHalfOverride,
              const QString& serverHalfOverride, QString* error);

    PracticeStudent* student(int studentId);
    const PracticeStudent* student(int studentId) const;
    // The unit with that id, whoever it belongs to; null when none has it.
    PracticeUnit* unit(int unitId, PracticeStudent** owner = nullptr);
    const PracticeUnit* unit(int unitId) const;

    // A practised unit moves one from the student's not-practised count to the practised count (the
    // not-practised count never drops below 0). False when no student has the unit.
    bool completeUnit(int unitId);

    // Base64 of a random IV + AES-256-CBC (key = client half XOR server half), as the questions endpoint
    // sends it.
    QString encrypt(const QString& plainText) const;
    QString encryptBytes(const QByteArray& plain) const;

    // Five students (one with nothing left to practise), three units each, three questions per unit; with
    // more students, the five again under numbered names (every fifth with nothing left), and with more
    // questions, the three again, numbered.
    static QList<PracticeStudent> seedRoster(int studentCount = 5, int questionsPerUnit = 3);
    // Four questions whose titles take the text path's rarer ways: 885 Chinese characters, emoji around a
    // dash, a U+FFFD, a single letter.
    static QList<PracticeQuestion> oddTitleQuestions();
};
