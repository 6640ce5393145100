#pragma once

#include "practice_server.h"

#include <QStringList>
#include <memory>

// A started simulator with the client pointed at it, without a window: API origin, trust in its certificate,
// a fresh HTTP client, an empty preference store and the virtual clock. When it ends, the controllers go,
// the preference store is emptied and the real clock is back. A test that needs the window takes
// WindowFixture (support/widgets/window_fixture.h).
class ServerFixture
{
public:
    explicit ServerFixture(PracticeServerOptions options = {});
    virtual ~ServerFixture();
    ServerFixture(const ServerFixture&) = delete;
    ServerFixture& operator=(const ServerFixture&) = delete;

    PracticeServer& server() { return *practice; }
    bool started() const { return isStarted; }

    // Stores a valid login record with a token the server accepts.
    void signIn();
    // Points the relay settings at the simulator's relay (its host name), as the server-settings fetch would.
    void useRelay();
    // The frames the teacher has sent so far, for a test that a frame was not sent: a marker frame goes out
    // last on the client's relay connection, and once the relay has it, every frame sent before it is in too
    // (one connection keeps its order). The marker is left out of the list; when it never arrives, the list
    // says so (and so compares unequal).
    QStringList teacherFramesSoFar();
    // The same marker, waited for at the examinee: every frame the teacher sent before it has then reached
    // the examinee too. The marker stays in the examinee's frames. False when it never arrives.
    bool examineeCaughtUp();
    // A marker request through the client's HTTP connections, to a path no route answers: once it has been
    // answered, a request the client started before it has reached the simulator too. False when the
    // marker never came back.
    bool httpCaughtUp();

private:
    std::unique_ptr<PracticeServer> practice;
    bool isStarted = false;
};
