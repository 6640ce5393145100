/*
 * Gives a test a client without stored state and a practice server of its own: the constructor
 * clears what is stored, starts the server and points the installation settings at it, and the
 * destructor clears up again. Other methods store a login, direct the relay settings to the
 * server, or send a marker behind earlier traffic and wait for it to show up at the other end.
 */
#include "support/server_fixture.h"

#include "api/ws_api.h"
#include "base/settings.h"
#include "common/app_data.h"
#include "common/cache_manager.h"
#include "common/config_util.h"
#include "common/http_util.h"
#include "common/sign_in_state.h"
#include "framework/clock.h"
#include "framework/registry.h"
#include "support/task_runner.h"

#include <QSettings>
#include <QTest>
#include <algorithm>

ServerFixture::ServerFixture(PracticeServerOptions options)
{
    Clock::instance().setVirtual(true);
    Preferences::store().clear();
    CacheManager::instance().clear();
    // A fresh run: nobody has signed in yet.
    SignInState::current().setSignedIn(false);
    practice = std::make_unique<PracticeServer>(std::move(options));
    isStarted = practice->start();
    InstallationSettings& settings = InstallationSettings::current();
    settings.apiOrigin = practice->origin().toString();
    settings.caCertsFile = practice->caCertificatePath();
    settings.clientKeyHalf = practice->clientKeyHalf();
    // Comes after the settings, so that a client made under earlier ones is not used with this
    // server.
    HttpUtil::resetClient();
}

ServerFixture::~ServerFixture()
{
    // Controllers go first, while the server still exists: it is a member and is destroyed after
    // this body. Deletions they defer are delivered on the next line, since no event loop may run
    // before the rest is taken down.
    Registry::instance().removeAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    HttpUtil::resetClient();
    Preferences::store().clear();
    Clock::instance().setVirtual(false);
}

void ServerFixture::signIn()
{
    const QString token = practice->issueToken();
    const QString code = practice->loginCode();
    const qint64 classId = practice->classId();
    const QString name = practice->teacherName();
    // The values are captured by copy, so the function does not depend on this frame or the server
    // when the task calls it.
    auto saved = startTask(LoginData::easySave([token, code, classId, name](LoginData& record) {
        record.token = token;
        record.examCode = code;
        record.id = classId;
        record.user = name;
    }));
    saved->wait();
}

void ServerFixture::useRelay()
{
    ConfigUtil::wsUrl = QStringLiteral("wss://") + practice->origin().host();
    ConfigUtil::wsPort = QString::number(practice->relayPort());
}

namespace {
const QString markerType = QStringLiteral("test_marker");

bool isMarker(const QString& frame)
{
    return frame.contains(markerType);
}

bool containsMarker(const QStringList& frames)
{
    return std::ranges::any_of(frames, isMarker);
}

void sendMarker()
{
    Json marker = Json::object();
    marker["type"] = toStd(markerType);
    WebSocketService::instance().sendMessage(marker);
}
} // namespace

QStringList ServerFixture::teacherFramesSoFar()
{
    // The marker takes the same connection as the client's earlier frames, and a WebSocket keeps
    // their order, so it arrives behind them.
    sendMarker();
    if (!QTest::qWaitFor([this] { return containsMarker(practice->teacherFrames()); }))
        return {QStringLiteral("(the marker frame never reached the relay)")};
    QStringList frames = practice->teacherFrames();
    // Removes every marker, those of earlier calls included: A, B, marker becomes A, B.
    frames.removeIf(isMarker);
    return frames;
}

bool ServerFixture::examineeCaughtUp()
{
    sendMarker();
    // Looks at the examinee's end, so the marker must have been passed on by the relay and not
    // just received there.
    return QTest::qWaitFor([this] { return containsMarker(practice->examinee().frames()); });
}

bool ServerFixture::httpCaughtUp()
{
    const QString markerPath = QStringLiteral("/test/marker");
    auto marker = startTask(HttpUtil::get(markerPath));
    // True only if the request succeeded and the server has it on record.
    return marker->wait() && !practice->requests(markerPath).isEmpty();
}
