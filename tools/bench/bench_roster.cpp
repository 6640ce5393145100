// The roster dialog for a class of each size: the time from the pull answer (the students' list) to the
// dialog's first painted frame, the heap it adds and the longest frame of a scroll through every row, beside
// a bare QTableView of the same size showing the same rows from a plain table model, measured in turns in
// the same run. Paints into the platform's backing store (offscreen when there is no display).
//   bench_roster [students ...]   (default: 10 100 1000 10000)
#include "app/home/roster_dialog.h"
#include "app/home/roster_logic.h"
#include "base/json.h"
#include "framework/widgets/first_frame.h"
#include "theme/my_theme.h"
#include "theme/theme_util.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {
// Students as the pull answer lists them.
Json students(int count)
{
    static const char* const names[] = {"张伟", "李娜", "王芳", "刘洋", "陈静"};
    static const char* const jobs[] = {"综合管理岗", "财务审计岗", "基层执法岗", "信息技术岗", "乡镇服务岗"};
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(Json{{"student_id", 2001 + i},
                            {"student_name", std::string(names[i % 5]) + std::to_string(i + 1)},
                            {"job_code", "J" + std::to_string(1001 + i)},
                            {"job_name", jobs[i % 5]},
                            {"practiced_count", i % 4},
                            {"not_practiced_count", i % 5 == 2 ? 0 : 2}});
    return list;
}

// The floor: the same texts in a plain model.
class BareRows : public QAbstractTableModel
{
public:
    explicit BareRows(const Json& list)
    {
        static const char* const keys[] = {"student_name",        "job_code",  "job_name", "practiced_count",
                                           "not_practiced_count", "student_id"};
        rows.reserve(list.size());
        for (const Json& student : list) {
            QStringList row;
            for (const char* key : keys) {
                const Json& value = student[key];
                row.append(value.is_string() ? QString::fromStdString(value.get<std::string>())
                                             : QString::fromStdString(value.dump()));
            }
            rows.push_back(std::move(row));
        }
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 6; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(rows[index.row()][index.column()]) : QVariant();
    }

private:
    std::vector<QStringList> rows;
};

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Sample
{
    double ms = 0;
    double mib = 0;
    double scrollMs = 0;
};

// The longest frame of a scroll from the first row to the last in 50 steps, each step painted at once.
double longestScrollFrame(QWidget* window)
{
    auto* view = qobject_cast<QTableView*>(window);
    if (!view)
        view = window->findChild<QTableView*>();
    QScrollBar* bar = view->verticalScrollBar();
    double longest = 0;
    for (int step = 1; step <= 50; ++step) {
        QElapsedTimer frame;
        frame.start();
        bar->setValue(bar->maximum() * step / 50);
        view->viewport()->repaint();
        longest = std::max(longest, frame.nsecsElapsed() / 1e6);
    }
    return longest;
}

// Shows what make() builds as a window and waits for its first frame; the heap it holds then; the scroll.
template <typename Make> Sample firstFrame(Make make)
{
    const std::size_t before = heapInUse();
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QWidget> window = make();
    window->show();
    bool painted = false;
    FirstFrame::whenPainted(window.get(), window.get(), [&painted] { painted = true; });
    while (!painted)
        QCoreApplication::processEvents();
    Sample sample{timer.nsecsElapsed() / 1e6, (double(heapInUse()) - double(before)) / (1024.0 * 1024.0)};
    sample.scrollMs = longestScrollFrame(window.get());
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The offscreen platform's notes on every window would drown the table.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    ThemeUtil::apply(app, chooseTheme({}).theme());
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::max(1, atoi(argv[i])));
    if (sizes.empty())
        sizes = {10, 100, 1000, 10000};

    const auto roster = [](const Json& list) {
        return [&list]() -> std::unique_ptr<QWidget> {
            return std::make_unique<RosterDialog>(QStringLiteral("结构化面试模拟练习"),
                                                  std::make_shared<StudentDataSource>(list, 301));
        };
    };
    const auto bare = [](const Json& list) {
        return [&list]() -> std::unique_ptr<QWidget> {
            auto view = std::make_unique<QTableView>();
            auto* rows = new BareRows(list);
            rows->setParent(view.get());
            view->setModel(rows);
            view->setFixedSize(RosterDialog::gridSize);
            view->verticalHeader()->hide();
            view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
            view->verticalHeader()->setDefaultSectionSize(RosterDialog::rowHeight);
            view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
            return view;
        };
    };
    // Warm-up: faces, glyph caches, the controllers a data source looks up.
    const Json warm = students(10);
    firstFrame(roster(warm));
    firstFrame(bare(warm));

    std::printf(
        "roster dialog: pull answer -> first painted frame (ms), heap added (MiB), longest frame of "
        "a scroll through all rows (ms); a bare QTableView with the same rows beside it; platform %s\n",
        qPrintable(QGuiApplication::platformName()));
    std::printf("%10s  %10s %10s %7s  %10s %10s  %14s %14s\n", "students", "roster ms", "bare ms", "ratio",
                "roster MiB", "bare MiB", "roster scroll", "bare scroll");
    for (const int size : sizes) {
        const Json list = students(size);
        const int rounds = size >= 10000 ? 3 : 5;
        std::vector<double> rosterMs, bareMs, rosterMiB, bareMiB, rosterScroll, bareScroll;
        for (int round = 0; round < rounds; ++round) {
            const Sample shown = firstFrame(roster(list));
            const Sample floor = firstFrame(bare(list));
            rosterMs.push_back(shown.ms);
            rosterMiB.push_back(shown.mib);
            rosterScroll.push_back(shown.scrollMs);
            bareMs.push_back(floor.ms);
            bareMiB.push_back(floor.mib);
            bareScroll.push_back(floor.scrollMs);
        }
        std::printf("%10d  %10.1f %10.1f %6.2fx  %10.1f %10.1f  %14.2f %14.2f\n", size, median(rosterMs),
                    median(bareMs), median(rosterMs) / median(bareMs), median(rosterMiB), median(bareMiB),
                    median(rosterScroll), median(bareScroll));
        std::fflush(stdout);
    }
    std::printf(
        "goal: 10,000 students within 1.5x the bare table and at most 30 MiB added; growth from 1,000 "
        "to 10,000 at most linear\n");
    return 0;
}
