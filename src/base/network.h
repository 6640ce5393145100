#pragma once

#include <QSslConfiguration>
#include <chrono>

namespace Network {
// A request with no bytes moving for this long fails, while connecting and while receiving (the API client,
// pictures).
inline constexpr std::chrono::milliseconds idleTimeout = std::chrono::seconds(40);
// A REST answer not complete this long after its request fails, however steadily its bytes trickle in.
inline constexpr std::chrono::milliseconds answerDeadline = std::chrono::seconds(120);

// The one TLS configuration of every connection (API client, pictures, relay, installer download): the
// system's CA certificates plus the installation's extra ones (--ca-certs); the peer is always verified.
QSslConfiguration tlsConfiguration();
// The --ca-certs file when it is set but gives no certificate (missing, unreadable, not PEM), else empty: the
// connections then trust the system's roots alone. The program reports it once, at start-up.
QString unreadableCaCertsFile();
} // namespace Network
