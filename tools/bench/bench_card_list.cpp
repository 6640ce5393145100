// The question list with cards of realistic size (titles of about 100 Chinese characters, answers of about
// 1,000), for lists of each length: the time from replacing the questions to the first painted frame, and
// the longest frame of the 500 ms scroll to a card in the middle, each beside a floor measured in the same
// run (the same window with an empty list). Paints into the platform's backing store (offscreen when there
// is no display).
//   bench_card_list [cards ...]   (default: 10 100 1000)
#include "app/home/exam_logic.h"
#include "app/home/question_panel_view.h"
#include "framework/list_position.h"
#include "theme/my_theme.h"
#include "theme/theme_util.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {
constexpr int rounds = 5;

QString chineseText(int length, int seed)
{
    static const QString pool = QStringLiteral(
        "结合岗位实际谈谈你对基层治理的理解在工作中遇到群众不理解时应当耐心沟通分析原因提出对策"
        "落实到行动明确目标做好调研与分工细化方案组织实施并总结反馈稳定现场秩序及时沟通解释采取"
        "补救措施事后复盘改进，。；、");
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i)
        text.append(pool.at((i * 7 + seed * 13) % pool.size()));
    return text;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

double msSince(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

double threadCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto ms = [](const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Rounds of replacing the list's questions with cardCount cards and scrolling to the middle one.
void measure(QuestionList& list, int cardCount)
{
    QList<Question> questions;
    for (int i = 0; i < cardCount; ++i)
        questions.append({chineseText(100, i), chineseText(1000, i + 1)});

    QList<double> floors, firstFrames, allLaidOut, longestFrames, longestFrameCpu, frameCounts;
    for (int round = 0; round < rounds; ++round) {
        list.setQuestions({});
        list.repaint();
        QElapsedTimer timer;
        timer.start();
        list.setQuestions({});
        list.repaint();
        floors.append(msSince(timer));

        // The first frame that shows cards: the list lays its rows out in batches from the event loop.
        timer.restart();
        list.setQuestions(questions);
        while (!list.cardRect(0).isValid())
            QCoreApplication::processEvents();
        list.repaint();
        firstFrames.append(msSince(timer));
        while (!list.cardRect(cardCount - 1).isValid())
            QCoreApplication::processEvents();
        allLaidOut.append(msSince(timer));

        // Each step of the scroll animation moves the scroll bar; the frame it makes (the scrolled view with
        // its newly exposed part) is painted at once and timed.
        // Wall time, and the CPU time of this thread (what the frame itself costs on a machine that other
        // work shares).
        QList<double> frames, frameCpu;
        auto connection = QObject::connect(list.verticalScrollBar(), &QScrollBar::valueChanged, &list, [&] {
            QElapsedTimer frame;
            frame.start();
            const double cpuStart = threadCpuMs();
            QCoreApplication::sendPostedEvents(list.window(), QEvent::UpdateRequest);
            frameCpu.append(threadCpuMs() - cpuStart);
            frames.append(msSince(frame));
        });
        bool done = false;
        list.scrollToItem(cardCount / 2 + round % 2, 0.5, 500, ListPositionController::easeInOut(),
                          [&done] { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QObject::disconnect(connection);
        longestFrames.append(frames.isEmpty() ? 0 : *std::max_element(frames.begin(), frames.end()));
        longestFrameCpu.append(frameCpu.isEmpty() ? 0 : *std::max_element(frameCpu.begin(), frameCpu.end()));
        frameCounts.append(frames.size());
    }

    // The first round of the first list also pays for loading the faces and filling the glyph cache.
    const double cold = firstFrames.takeFirst();
    const auto worst = [](const QList<double>& values) {
        return *std::max_element(values.begin(), values.end());
    };
    std::printf("%6d  %8.2f  %8.2f  %8.2f %8.2f  %9.2f  %8.2f %8.2f  %8.2f  %4.0f\n", cardCount,
                median(floors), cold, median(firstFrames), worst(firstFrames), median(allLaidOut),
                median(longestFrames), worst(longestFrames), median(longestFrameCpu), median(frameCounts));
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The client's own theme: its fonts and style sheet are part of what a frame costs.
    ThemeUtil::apply(app, chooseTheme({}).theme());
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.append(qMax(1, atoi(argv[i])));
    if (counts.isEmpty())
        counts = {10, 100, 1000};

    // The list as large as the home screen's question panel gives it.
    QuestionList list;
    list.resize(962, 640);
    list.show();
    QCoreApplication::processEvents();

    std::printf("question list (titles ~100, answers ~1000 Chinese characters), %d rounds each, platform %s, "
                "ms\n",
                rounds, qPrintable(QGuiApplication::platformName()));
    std::printf("%6s  %8s  %8s  %17s  %9s  %17s  %8s  %4s\n", "cards", "floor", "first", "later (worst)",
                "laid out", "scroll frame", "its CPU", "fr.");
    for (const int count : counts)
        measure(list, count);
    std::printf("goals: first painted frame 50 ms, longest scroll frame 16 ms\n");
    return 0;
}
