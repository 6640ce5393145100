/*
 * Fetches the server's settings and copies the ones present into ConfigUtil, logging a failure
 * instead of passing it to the awaiting caller.
 */
#include "services/config_service.h"

#include "api/config_api.h"
#include "base/failure.h"
#include "base/json_members.h"
#include "common/config_util.h"
#include "framework/log.h"

namespace {
// Stores a present, non-null member; a value that is not text fails the fetch.
void take(const Json& data, const char* member, QString& setting, const char* line)
{
    // An absent member returns before the assignment, so the setting keeps its earlier value.
    const std::optional<QString> value = JsonMembers::optionalText(data, member);
    if (!value)
        return;
    setting = *value;
    qCDebug(lcConfig).noquote() << QString::fromLatin1(line) + setting;
}
} // namespace

QCoro::Task<> ConfigService::initialize()
{
    try {
        const Json data = co_await ConfigApi::configProto();
        // A null answer means nothing to take and is not logged as a failure.
        if (data.is_null())
            co_return;
        if (!data.is_object())
            throw Failure(QStringLiteral("the settings answer is not an object"));
        // Taken one at a time: if ws_url is not text, the new oss_url stays and ws_port is not
        // read.
        take(data, "oss_url", ConfigUtil::ossUrl, "Successfully to fetch ossUrl from server: ");
        take(data, "ws_url", ConfigUtil::wsUrl, "Successfully to fetch ws_url from server: ");
        take(data, "ws_port", ConfigUtil::wsPort, "Successfully to fetch ws_port from server: ");
    } catch (const std::exception& error) {
        qCDebug(lcConfig).noquote() << QStringLiteral("Failed to fetch ossUrl from server: ") +
                                           failureText(error);
    }
}
