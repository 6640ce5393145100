/*
 * Loads or makes the class's identity and key halves, fills the roster with made-up students, and
 * looks up, completes and encrypts for the API. load must succeed first: it sets the halves that
 * both encrypt methods join and the roster that the lookups search. Identity and halves outlast a
 * restart through class.json, while the roster and its practice counts start afresh with each
 * load. The roster comes from fixed tables, so equal counts give equal students.
 */
#include "practice_class.h"

#include "practice_crypto.h"
#include "practice_data_dir.h"
#include "practice_json.h"

#include <QRandomGenerator>
#include <functional>
#include <iterator>

namespace {
const QString classFile = QStringLiteral("class.json");
} // namespace

// Works in a fixed order: read what is stored, make what is missing, write it back, then apply the
// overrides and check the key. On false, error is set and the roster has not been filled.
bool PracticeClass::load(PracticeDataDir& dir, const QString& passwordOverride,
                         const QString& clientHalfOverride, const QString& serverHalfOverride, QString* error)
{
    PracticeJson stored = PracticeWire::parse(dir.read(classFile));
    // A missing or unreadable file is treated as an empty one, so every value below is made anew.
    if (!stored.is_object())
        stored = PracticeJson::object();
    // Gives the stored text for a key, or makes a value and puts it into stored for the write
    // below. An empty stored text counts as missing.
    auto text = [&](const char* key, const std::function<QString()>& make) {
        const QString kept = PracticeWire::textMember(stored, key);
        if (!kept.isEmpty())
            return kept;
        const QString value = make();
        stored[key] = PracticeWire::str(value);
        return value;
    };
    auto randomHalf = [] { return QString::fromLatin1(PracticeCrypto::randomBytes(32).toBase64()); };
    loginCode = text("login_code", [] { return PracticeCrypto::randomDigits(6); });
    classId = text("class_id", [] {
                  // The upper bound is exclusive, so ids run from 1000 to 9999. The id is stored
                  // as text like the other values and turned into a number after reading.
                  return QString::number(QRandomGenerator::global()->bounded(1000, 10000));
              }).toInt();
    teacherName = text("teacher_name", [] { return QStringLiteral("林晓"); });
    clientKeyHalf = text("client_key_half", randomHalf);
    serverKeyHalf = text("server_key_half", randomHalf);
    // The server's own store: owner-only, like its private key.
    if (!dir.write(classFile, QByteArray::fromStdString(stored.dump(2)))) {
        *error = QStringLiteral("cannot write %1").arg(dir.filePath(classFile));
        return false;
    }
    // Applied after the file is written, so an override holds for this run only and the stored
    // half comes back on the next start without it.
    if (!clientHalfOverride.isEmpty())
        clientKeyHalf = clientHalfOverride;
    if (!serverHalfOverride.isEmpty())
        serverKeyHalf = serverHalfOverride;
    // Checks the halves finally in use, so a damaged stored half is caught here just like a bad
    // override, before anything is encrypted.
    if (PracticeCrypto::combineKey(clientKeyHalf, serverKeyHalf).isEmpty()) {
        *error = QStringLiteral("each key half must be Base64 of 32 bytes");
        return false;
    }
    // Not stored: without an override each start draws a new password of eight digits.
    password = passwordOverride.isEmpty() ? PracticeCrypto::randomDigits(8) : passwordOverride;
    examId = 301;
    roster = seedRoster();
    return true;
}

// Gives a pointer into the roster, null when the id is unknown. It must not be kept across a
// change to the roster list, which may move the students.
PracticeStudent* PracticeClass::student(int studentId)
{
    for (PracticeStudent& candidate : roster)
        if (candidate.id == studentId)
            return &candidate;
    return nullptr;
}

const PracticeStudent* PracticeClass::student(int studentId) const
{
    return const_cast<PracticeClass*>(this)->student(studentId);
}

// Searches the units of all students. owner may be null, and it is left untouched when the unit is
// not found, so callers must test the result first.
PracticeUnit* PracticeClass::unit(int unitId, PracticeStudent** owner)
{
    for (PracticeStudent& candidate : roster) {
        for (PracticeUnit& unit : candidate.units) {
            if (unit.id != unitId)
                continue;
            if (owner)
                *owner = &candidate;
            return &unit;
        }
    }
    return nullptr;
}

const PracticeUnit* PracticeClass::unit(int unitId) const
{
    return const_cast<PracticeClass*>(this)->unit(unitId);
}

bool PracticeClass::completeUnit(int unitId)
{
    PracticeStudent* owner = nullptr;
    if (!unit(unitId, &owner))
        return false;
    ++owner->practicedCount;
    // Kept from going below zero. Completing unit 20021 takes its student from 1 practiced and 2
    // open to 2 and 1; completing 20031, whose student starts at 3 and 0, gives 4 and 0. Repeating
    // a unit counts again.
    owner->notPracticedCount = qMax(0, owner->notPracticedCount - 1);
    completedUnits.append(unitId);
    return true;
}

QString PracticeClass::encrypt(const QString& plainText) const
{
    // The key is joined from the halves on each call, so a changed half takes effect with the next
    // text.
    return PracticeCrypto::encrypt(plainText, PracticeCrypto::combineKey(clientKeyHalf, serverKeyHalf));
}

QString PracticeClass::encryptBytes(const QByteArray& plain) const
{
    return PracticeCrypto::encryptBytes(plain, PracticeCrypto::combineKey(clientKeyHalf, serverKeyHalf));
}

// Builds studentCount students by going round the five seeds, each with three units of
// questionsPerUnit questions. Nothing is random here.
QList<PracticeStudent> PracticeClass::seedRoster(int studentCount, int questionsPerUnit)
{
    struct Seed
    {
        const char16_t* name;
        const char16_t* jobCode;
        const char16_t* jobName;
        const char16_t* majors;
        const char16_t* jobDesc;
        int practiced;
        int notPracticed;
    };
    static const Seed seeds[] = {
        {u"张伟", u"J1001", u"综合管理岗", u"行政管理,公共事业管理", u"负责单位日常综合事务与公文处理", 0, 3},
        {u"李娜", u"J1002", u"财务审计岗", u"会计学", u"负责预算编制、财务核算与内部审计", 1, 2},
        {u"王芳", u"J2001", u"基层执法岗", u"法学,治安学", u"负责辖区行政执法与群众纠纷调解", 3, 0},
        {u"刘洋", u"J2002", u"信息技术岗", u"计算机科学与技术,软件工程", u"负责信息系统运维与数据安全", 2, 1},
        {u"陈静", u"J3001", u"乡镇服务岗", u"汉语言文学", u"负责乡镇便民服务与政策宣传", 0, 2},
    };
    static const char16_t* unitNames[] = {u"第一单元：综合分析", u"第二单元：组织管理",
                                          u"第三单元：应急应变"};
    // Each row is a set of three questions, and each column holds one kind of question. The
    // answers below follow the columns, so title and answer must keep the same order.
    static const char16_t* titles[][3] = {
        {u"有人说“基层工作琐碎无成就感”，谈谈你对这句话的理解。",
         u"你所在单位计划开展一次“政策进社区”活动，如果由你负责，你会如何组织？",
         u"活动当天宣传资料没有按时送到，群众已经到场，你会怎么处理？"},
        {u"谈谈你对“数字化转型”在公共服务中作用的看法。", u"领导让你牵头做一次群众满意度调查，你会怎么开展？",
         u"同事对你提出的方案有不同意见并在会上公开反对，你会怎么做？"},
        {u"“细节决定成败”，结合报考岗位谈谈你的理解。", u"单位要组织新入职人员岗前培训，请你制定培训方案。",
         u"暴雨导致办公楼停电，大量群众在服务大厅等候办事，你会如何处置？"},
    };
    static const char16_t* answers[] = {
        u"要点：表明观点，分析原因，提出对策，结合岗位落实到行动。",
        u"要点：明确目标，做好调研与分工，细化方案，组织实施并总结反馈。",
        u"要点：稳定现场秩序，及时沟通解释，采取补救措施，事后复盘改进。",
    };

    // Built once and shared by every copy.
    QString unitTexts[3];
    QString titleTexts[3][3];
    QString answerTexts[3];
    for (int u = 0; u < 3; ++u) {
        unitTexts[u] = QString::fromUtf16(unitNames[u]);
        answerTexts[u] = QString::fromUtf16(answers[u]);
        for (int q = 0; q < 3; ++q)
            titleTexts[u][q] = QString::fromUtf16(titles[u][q]);
    }

    QList<PracticeStudent> students;
    students.reserve(studentCount);
    constexpr int seedCount = int(std::size(seeds));
    for (int index = 0; index < studentCount; ++index) {
        // Index 7 takes seed 2 and the number 8, which gives student 2008 named 王芳8 with job code
        // J2001-8.
        const Seed& seed = seeds[index % seedCount];
        // The first five as seeded, the others numbered after them.
        const QString number = index < seedCount ? QString() : QString::number(index + 1);
        PracticeStudent student;
        student.id = 2001 + index;
        student.name = QString::fromUtf16(seed.name) + number;
        student.jobCode = QString::fromUtf16(seed.jobCode) + (number.isEmpty() ? QString() : u'-' + number);
        student.jobName = QString::fromUtf16(seed.jobName);
        // The seed's majors are one text parted by commas; a text without a comma gives a list of
        // one.
        student.majorNames = QString::fromUtf16(seed.majors).split(u',');
        student.jobDesc = QString::fromUtf16(seed.jobDesc);
        student.practicedCount = seed.practiced;
        student.notPracticedCount = seed.notPracticed;
        for (int u = 0; u < 3; ++u) {
            PracticeUnit unit;
            // Student 2001 gets units 20011 to 20013. The last digit is only ever 1 to 3, so no
            // two students share a unit id, which completeUnit relies on.
            unit.id = student.id * 10 + u + 1;
            unit.name = unitTexts[u];
            unit.questions.reserve(questionsPerUnit);
            for (int q = 0; q < questionsPerUnit; ++q) {
                // The title set shifts by one with each seed, so neighbours see different
                // questions in the same unit: unit 0 uses set 0 for the first student and set 1
                // for the second.
                const QString& title = titleTexts[(u + index % seedCount) % 3][q % 3];
                // From the fourth question on the titles repeat, so the number is added to keep
                // them apart: q = 3 gives the first title again with （4） after it.
                unit.questions.append(
                    {q < 3 ? title : title + QStringLiteral("（%1）").arg(q + 1), answerTexts[q % 3]});
            }
            student.units.append(unit);
        }
        students.append(student);
    }
    return students;
}

QList<PracticeQuestion> PracticeClass::oddTitleQuestions()
{
    // 885 characters of Han script: a sentence of 59 repeated 15 times, without punctuation.
    const QString sentence =
        QString::fromUtf16(u"请结合报考岗位的实际工作谈谈你对基层治理中数字化服务与群众路线相结合的理解并说明"
                           u"你将如何在工作中落实以提升群众的获得感");
    // The size is in UTF-16 units, one for each of these characters. A changed sentence must keep
    // its length, or the title is no longer 59 × 15 = 885 long.
    Q_ASSERT(sentence.size() == 59);
    // The emoji take more than one UTF-16 unit, and the teacher is several code points joined
    // together, so code that cuts or measures titles by unit can split them.
    return {
        {sentence.repeated(15), QString::fromUtf16(u"要点：紧扣岗位，观点明确，措施具体。")},
        {QString::fromUtf16(u"😀 面试——“数字化”🎓 – 你怎么看？👩‍🏫"),
         QString::fromUtf16(u"要点：先表态，再分析，最后落到行动。")},
        {QString::fromUtf16(u"这道题含有替换字符\uFFFD，请照常作答。"),
         QString::fromUtf16(u"要点：照常作答。")},
        {QStringLiteral("A"), QStringLiteral("B")},
    };
}
