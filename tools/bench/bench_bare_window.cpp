// The floor of the start-up benchmark: a bare window of the client's size, linked with the client's
// libraries, that writes the same line as the client once its first frame is painted. With --with-text it
// also shows one line of text, so the font set-up that any text costs is in the floor too.
#include "framework/widgets/first_frame.h"
#include "framework/widgets/main_window.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(MainWindow::fixedSize);
    if (QApplication::arguments().contains(QStringLiteral("--with-text")))
        (new QVBoxLayout(&window))
            ->addWidget(new QLabel(QStringLiteral("正在启动..."), &window), 0, Qt::AlignCenter);
    window.show();
    FirstFrame::whenPainted(&window, &window, [] {
        std::fputs("First frame\n", stderr);
        std::fflush(stderr);
    });
    return QApplication::exec();
}
