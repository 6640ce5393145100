#pragma once

#include <QString>

class HomeLogic;
class QWidget;
class ServerFixture;
class WindowFixture;

namespace HomeSession {
// The link status the home screen shows for a teacher connected alone, and for a teacher and examinee paired.
inline const QString teacherOnline = QStringLiteral("教师端已连接");
inline const QString paired = QStringLiteral("匹配成功");

// Points the relay settings at the simulator and stores a login it accepts.
void prepare(ServerFixture& fixture);
// Closes the relay connection and puts the relay settings back.
void finish();

// Opens the home screen's controllers as the screen wires them (HomePageState: HeadLogic, HomeLogic and
// ExamLogic registered in order, the timer, the stored login loaded and the relay connected a second later on
// the virtual clock) under a plain widget route "HomeScreen" instead of the screen's own widgets, and waits
// until the relay reports the teacher connected or, with the examinee, the pair (and the examinee's
// confirmation has been shown). None when that does not happen in time.
HomeLogic* open(WindowFixture& fixture, bool withExaminee);

// The visible widget of that object name in the window (a dialog's content), or none.
QWidget* shown(const QWidget& window, const QString& objectName);
} // namespace HomeSession
