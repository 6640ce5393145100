// The floor of the start-up benchmark: a bare window of the client's size, linked with the client's
// libraries, that writes the same line as the client once its first frame is painted.
#include "framework/widgets/first_frame.h"
#include "framework/widgets/main_window.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(MainWindow::fixedSize);
    window.show();
    FirstFrame::whenPainted(&window, &window, [] {
        std::fputs("First frame\n", stderr);
        std::fflush(stderr);
    });
    return QApplication::exec();
}
