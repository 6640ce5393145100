#pragma once

#include "base/json.h"

#include <QLoggingCategory>
#include <initializer_list>
#include <qcoro/qcorotask.h>

namespace EndpointSupport {
// Throws "Missing required field: <name>" for the first member that is missing or null.
void requireFields(const Json& params, std::initializer_list<const char*> names);

// Runs the request; on a failure writes `prefix` + the failure's text and passes the failure on.
QCoro::Task<Json> logFailure(const char* prefix, QCoro::Task<Json> request);
} // namespace EndpointSupport
