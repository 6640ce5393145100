// Decrypting one unit as the practice run does (server half cached), for units of each size: the time from
// the questions answer to `questions` replaced, beside a bare OpenSSL decryption of the same texts in the
// same run.
//
//     build-bench/tools/bench/bench_decrypt [questions ...]   (default: 10 100 1000)
#include "api/ws_api.h"
#include "app/home/exam_logic.h"
#include "app/home/home_logic.h"
#include "base/settings.h"
#include "common/encr_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <vector>

namespace {
// Chinese characters and the full-width comma take 3 bytes each in UTF-8, so a question holds (100
// + 1000) * 3 = 3,300 bytes of plain text.
constexpr int titleChars = 100;
constexpr int answerChars = 1000;

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count);
    return bytes;
}

// Chinese text of common characters with some punctuation, as a question or answer reads.
QString chineseText(int length)
{
    static const QString pool = QStringLiteral("的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出"
                                               "就分对成会可主发年动同工也能下过子说产种面"
                                               "而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二"
                                               "理起小物现实加量都两体制机当使点从业本去把性"
                                               "好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关"
                                               "各重新线内数正心反你明看原又么利比或但质气第向"
                                               "道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题"
                                               "党程展五果料象员革位入常文总次品式活设及管特件");
    QString text;
    text.reserve(length);
    auto* random = QRandomGenerator::global();
    // Puts a comma at indexes 22, 45, 68 and so on, which gives a title of 100 characters four of
    // them.
    for (int i = 0; i < length; ++i)
        text += (i % 23 == 22) ? QChar(u'，') : pool.at(random->bounded(pool.size()));
    return text;
}

// Runs AES-256-CBC in either direction. OpenSSL gets bare pointers here, so the key must hold 32
// bytes and the IV 16.
QByteArray cbc(bool encrypt, const QByteArray& key, const unsigned char* iv, const unsigned char* in,
               int length)
{
    // Padding adds 1 to 16 bytes when encrypting, so one spare block is enough: a title of 300
    // bytes becomes 304.
    QByteArray out(length + 16, Qt::Uninitialized);
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int last = 0;
    const auto* rawKey = reinterpret_cast<const unsigned char*>(key.constData());
    EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, rawKey, iv, encrypt ? 1 : 0);
    EVP_CipherUpdate(context, data, &written, in, length);
    // The final call writes the last block behind what the update wrote; when decrypting it also
    // removes the padding, so the length is known only after it.
    EVP_CipherFinal_ex(context, data + written, &last);
    EVP_CIPHER_CTX_free(context);
    out.truncate(written + last);
    return out;
}

// As the server sends it: Base64 of IV + cipher text.
std::string encryptForServer(const QString& plain, const QByteArray& key)
{
    // A new IV for each text, sent in front of the cipher text because decryption needs it first.
    const QByteArray iv = randomBytes(16);
    const QByteArray bytes = plain.toUtf8();
    const QByteArray cipher =
        cbc(true, key, reinterpret_cast<const unsigned char*>(iv.constData()),
            reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
    return (iv + cipher).toBase64().toStdString();
}

// The floor: OpenSSL's Base64 decoder and AES-256-CBC over the same texts, nothing else.
qint64 bareDecryption(const std::vector<std::string>& texts, const QByteArray& key, qint64& plainBytes)
{
    QElapsedTimer timer;
    timer.start();
    plainBytes = 0;
    std::vector<unsigned char> decoded;
    for (const std::string& text : texts) {
        decoded.resize(text.size());
        int length = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     int(text.size()));
        // EVP_DecodeBlock counts the zero bytes that stand for '=' as output. A title is 16 + 304
        // = 320 bytes, or 428 Base64 characters ending in one '='; the decoder returns 321, and
        // this brings it back to 320.
        length -= int(std::count(text.end() - 2, text.end(), '='));
        // The first 16 decoded bytes are the IV and the rest is cipher text. The summed plain size
        // lets main check that the decryption really gave the texts back.
        plainBytes += cbc(false, key, decoded.data(), decoded.data() + 16, length - 16).size();
    }
    return timer.nsecsElapsed();
}

// Times one showQuestions call from start to finish. The copy of the answer that the call consumes
// is made after the timer starts, so it is part of the figure.
qint64 practiceRun(ExamLogic& logic, const Json& answer)
{
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    // The lambda captures nothing and takes parameters, because a coroutine's parameters live in
    // its own frame while captures belong to the lambda object. The two references stay valid
    // since the loop below does not return before done is set.
    auto run = [](ExamLogic& logic, Json answer, bool& done) -> QCoro::Task<> {
        auto showing = logic.showQuestions(std::move(answer));
        co_await std::move(showing);
        done = true;
    };
    auto task = run(logic, answer, done);
    while (!done)
        QCoreApplication::processEvents();
    return timer.nsecsElapsed();
}

// EncryptionUtil alone over the same texts: what the practice run adds on top of it is the rest.
qint64 utilDecryption(const std::vector<std::string>& texts)
{
    QElapsedTimer timer;
    timer.start();
    // Starts at the full number of texts, so decryptions that finish while others are still being
    // started cannot end the wait early.
    int remaining = int(texts.size());
    auto one = [](QString text, int& remaining) -> QCoro::Task<> {
        auto decryption = EncryptionUtil::instance().decryptAES256(std::move(text));
        co_await std::move(decryption);
        --remaining;
    };
    // All the decryptions are started before the event loop is run for them, so they may overlap;
    // the tasks are kept until the last one has counted down.
    std::vector<QCoro::Task<>> running;
    for (const std::string& text : texts)
        running.push_back(one(QString::fromStdString(text), remaining));
    while (remaining > 0)
        QCoreApplication::processEvents();
    return timer.nsecsElapsed();
}

// Nanoseconds in, milliseconds out. Takes a copy to sort, and needs at least one value; for an
// even count it picks the upper middle one, so index 15 of 30.
double median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2] / 1e6;
}

// Also turns nanoseconds into milliseconds, and needs a value that exists, which the minimum of 5
// rounds in main ensures.
double minimum(const std::vector<qint64>& values)
{
    return *std::min_element(values.begin(), values.end()) / 1e6;
}

// One generated unit in two forms: the answer for the practice run, and the same cipher texts as a
// flat list for the other two measurements, so all three work on equal data. textBytes is the
// UTF-8 size before encryption.
struct Unit
{
    Json answer;
    std::vector<std::string> texts;
    qint64 textBytes = 0;
};

Unit unitOf(int questionCount, const QByteArray& key)
{
    Unit unit;
    Json questions = Json::array();
    for (int i = 0; i < questionCount; ++i) {
        const QString title = chineseText(titleChars);
        const QString answer = chineseText(answerChars);
        unit.textBytes += title.toUtf8().size() + answer.toUtf8().size();
        Json item = Json::object();
        item["topic_title"] = "";
        item["topic_title_encr"] = encryptForServer(title, key);
        item["topic_answer"] = "";
        item["topic_answer_encr"] = encryptForServer(answer, key);
        unit.texts.push_back(item["topic_title_encr"].get<std::string>());
        unit.texts.push_back(item["topic_answer_encr"].get<std::string>());
        questions.push_back(std::move(item));
    }
    unit.answer = Json::object();
    unit.answer["student"] = {{"name", "张伟"},
                              {"job_code", "J1001"},
                              {"job_name", "综合管理岗"},
                              {"major_names", {"行政管理"}},
                              {"job_desc", "负责单位日常综合事务"}};
    unit.answer["questions"] = std::move(questions);
    return unit;
}
} // namespace

int main(int argc, char** argv)
{
    // A private profile: the preference store and the protection key file live here for the run.
    QTemporaryDir home;
    // Set before the application object and the settings are used, so that paths taken from these
    // variables lie in the temporary folder.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    qputenv("QUORVANE_SECRET_BACKEND", "file");
    QCoreApplication app(argc, argv);
    std::vector<int> counts;
    // Text that is not a number reads as 0 and is raised to 1, which also keeps the division that
    // sets the rounds from dividing by zero.
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(1, atoi(argv[i])));
    if (counts.empty())
        counts = {10, 100, 1000};
    // Debug lines are formatted as in the program, then dropped.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    const QByteArray clientHalf = randomBytes(32);
    const QByteArray serverHalf = randomBytes(32);
    // The texts are encrypted with the XOR of the two halves, while the program is given just the
    // halves: one through its settings, the other through cacheK2.
    QByteArray key(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        key[i] = char(clientHalf[i] ^ serverHalf[i]);
    InstallationSettings::current().clientKeyHalf = QString::fromLatin1(clientHalf.toBase64());
    bool cached = false;
    auto cache = [](QString k2, bool& cached) -> QCoro::Task<> {
        auto caching = EncryptionUtil::instance().cacheK2(std::move(k2));
        co_await std::move(caching);
        cached = true;
    };
    // Waits until the server half is stored, so that no measured run includes caching it.
    auto caching = cache(QString::fromLatin1(serverHalf.toBase64()), cached);
    while (!cached)
        QCoreApplication::processEvents();

    // ExamLogic is built on a reference to HomeLogic, so HomeLogic has to be registered first.
    HomeLogic* homeLogic = Registry::instance().putIfAbsent<HomeLogic>(WebSocketService::instance());
    ExamLogic* logic = Registry::instance().putIfAbsent<ExamLogic>(*homeLogic);
    std::printf("questions of titles %d and answers %d Chinese characters; medians (min)\n", titleChars,
                answerChars);
    std::printf("%9s %8s  %22s  %22s  %22s  %7s %7s\n", "questions", "MB", "practice run ms",
                "decryptAES256 ms", "bare OpenSSL ms", "run", "decrypt");
    for (const int questionCount : counts) {
        const Unit unit = unitOf(questionCount, key);
        practiceRun(*logic, unit.answer); // warm-up: the protection key, caches
        // The warm-up result doubles as a check: failed decryptions could otherwise pass for a
        // fast run.
        if (logic->questions().size() != questionCount) {
            std::fprintf(stderr, "the practice run did not show %d questions\n", questionCount);
            return 1;
        }
        // Fewer rounds for larger units: 10 and 100 questions get 30 rounds, 1000 would get 3 and
        // is raised to 5.
        const int rounds = std::clamp(3000 / questionCount, 5, 30);
        std::vector<qint64> run;
        std::vector<qint64> util;
        std::vector<qint64> bare;
        qint64 plainBytes = 0;
        // The three measurements take turns within a round, so a slow spell of the machine tends
        // to touch them all instead of distorting one ratio.
        for (int i = 0; i < rounds; ++i) {
            run.push_back(practiceRun(*logic, unit.answer));
            util.push_back(utilDecryption(unit.texts));
            bare.push_back(bareDecryption(unit.texts, key, plainBytes));
        }
        // plainBytes is reset by each bare run, so this compares the last round's total: 10
        // questions must give 33,000 bytes.
        if (plainBytes != unit.textBytes) {
            std::fprintf(stderr, "bare decryption gave %lld bytes, expected %lld\n", plainBytes,
                         unit.textBytes);
            return 1;
        }
        std::printf("%9d %8.2f  %12.2f (%7.2f)  %12.2f (%7.2f)  %12.2f (%7.2f)  %6.2fx %6.2fx\n",
                    questionCount, unit.textBytes / 1e6, median(run), minimum(run), median(util),
                    minimum(util), median(bare), minimum(bare), median(run) / median(bare),
                    median(util) / median(bare));
        std::fflush(stdout);
    }
    // The goal is printed for the reader; missing it does not change the exit code.
    std::printf("ratios of the medians to the bare decryption; goal: the practice run within 3x\n");
    return 0;
}
