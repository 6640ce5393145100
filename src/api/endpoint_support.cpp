/*
 * Helpers the endpoint calls share: one checks parameters, the other logs a request's failure and
 * rethrows it.
 */
#include "api/endpoint_support.h"

#include "base/failure.h"
#include "base/json_members.h"
#include "framework/log.h"

void EndpointSupport::requireFields(const Json& params, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const Json* member = JsonMembers::find(params, name);
        // An empty string, zero or false passes.
        if (!member || member->is_null())
            throw Failure::missingField(QString::fromLatin1(name));
    }
}

QCoro::Task<Json> EndpointSupport::logFailure(const char* prefix, QCoro::Task<Json> request)
{
    try {
        // Awaited inside the try: returning the task itself would let its failure bypass the
        // catch.
        co_return co_await std::move(request);
    } catch (const std::exception& error) {
        qCDebug(lcApi).noquote() << QString::fromUtf8(prefix) + failureText(error);
        throw;
    }
}
