// The stored login record as the client reads it at every start and for every request: any text under
// "teacher_data" through the debug line that masks its token, the bounded decode, the field checks, the
// expiry and the token's unprotection.
#include "harness_support.h"

#include "base/settings.h"
#include "common/app_data.h"

#include <QSettings>

namespace {
QCoro::Task<> readBack()
{
    const LoginData record = co_await LoginData::read();
    static_cast<void>(record.toJson());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Preferences::store().setValue(QStringLiteral("teacher_data"),
                                  QString::fromUtf8(HarnessSupport::bytes(data, size)));
    HarnessSupport::settle(readBack());
    return 0;
}
