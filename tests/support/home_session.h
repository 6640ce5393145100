#pragma once

#include <QString>
#include <functional>

class HomeLogic;
class RecordingShell;
class ServerFixture;

namespace HomeSession {
// Points the relay settings at the simulator and stores a login it accepts.
void prepare(ServerFixture& fixture);
// Closes the relay connection and puts the relay settings back.
void finish();

// Opens the home screen's controllers as the screen wires them (HomePageState: HeadLogic, HomeLogic and
// ExamLogic registered in order, the timer, the stored login loaded and the relay connected a second later on
// the virtual clock) under a screen route "HomeScreen" of the recording shell, and waits as `waitForLink`
// does.
HomeLogic* open(ServerFixture& fixture, RecordingShell& shell, bool withExaminee);

// Moves the virtual clock until the home controller starts connecting, then waits until the relay reports the
// teacher connected or, with the examinee, the pair (and the examinee's confirmation has been shown, as
// `lastToast` tells). False when that does not happen in time.
bool waitForLink(ServerFixture& fixture, HomeLogic* home, bool withExaminee,
                 const std::function<QString()>& lastToast);

// The relay refuses the login (PracticeRelayHub::loginRefusal) and the home controller signs out: its hint,
// then, a second later on the virtual clock, the login screen in place of every route. False when that does
// not happen.
bool signOutByRelay(ServerFixture& fixture, RecordingShell& shell);
} // namespace HomeSession
