/*
 * Holds the process-wide server settings; the start constants stand above the members because
 * statics in one file are initialised in order.
 */
#include "common/config_util.h"

namespace {
const QString startOssUrl;
const QString startWsUrl = QStringLiteral("wss://relay.invalid");
const QString startWsPort = QStringLiteral("443");
} // namespace

QString ConfigUtil::ossUrl = startOssUrl;
QString ConfigUtil::wsUrl = startWsUrl;
QString ConfigUtil::wsPort = startWsPort;

void ConfigUtil::resetToStartValues()
{
    ossUrl = startOssUrl;
    wsUrl = startWsUrl;
    wsPort = startWsPort;
}
