#pragma once

#include <QString>

class HomeLogic;
class QWidget;
class ServerFixture;

namespace HomeSession {
// The link status the home screen shows for a teacher connected alone, and for a teacher and examinee paired.
inline const QString teacherOnline = QStringLiteral("教师端已连接");
inline const QString paired = QStringLiteral("匹配成功");

// Points the relay settings at the simulator and stores a login it accepts.
void prepare(ServerFixture& fixture);
// Closes the relay connection and puts the relay settings back.
void finish();

// Opens a stand-in home screen that registers HomeLogic and ExamLogic, loads the stored login, connects to
// the simulator's relay and waits until the relay reports the teacher connected or, with the examinee, the
// pair (and the examinee's confirmation has been shown). None when that does not happen in time.
HomeLogic* open(ServerFixture& fixture, bool withExaminee);

// The visible widget of that object name in the window (a dialog's content), or none.
QWidget* shown(const QWidget& window, const QString& objectName);

// Writes the window as a PNG into the folder named by QUORVANE_SCREENSHOT_DIR, when it is set.
bool saveScreenshot(QWidget& window, const QString& fileName);
} // namespace HomeSession
