// The floor of the Windows program's first-frame figure: a bare Qt window of the client's size, built with
// the same Windows SDK, that writes "First frame <n> ms after the process started" on standard error once its
// first paint has ended, as the client logs it. With --with-text it also shows one line of Chinese text.
#include "platform/win/win_process.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

namespace {

// The first paint of any widget of `window`; reported from the event loop once that paint has been handled.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget* window) : window(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!seen && event->type() == QEvent::Paint && widget && widget->window() == window) {
            seen = true;
            QTimer::singleShot(0, [] {
                std::fprintf(stderr, "First frame %lld ms after the process started\n",
                             WinProcess::millisecondsSinceStart());
                std::fflush(stderr);
            });
        }
        return false;
    }

private:
    QWidget* window;
    bool seen = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1728, 972); // the client's window
    if (QApplication::arguments().contains(QStringLiteral("--with-text")))
        (new QVBoxLayout(&window))
            ->addWidget(new QLabel(QStringLiteral("正在启动..."), &window), 0, Qt::AlignCenter);
    FirstPaint firstPaint(&window);
    app.installEventFilter(&firstPaint);
    window.show();
    return QApplication::exec();
}
