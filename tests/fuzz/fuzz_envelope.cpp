// The envelope check on any answer body: the bounded decode, then code 0 (the data), code 10 (the sign-out a
// second later) or any other code (the message as a hint).
#include "harness_support.h"

#include "base/json_decode.h"
#include "common/http_util.h"

namespace {
QCoro::Task<> check(QByteArray body)
{
    const Json answer = JsonDecode::decode(body);
    const Json data = co_await HttpUtil::verify(answer);
    // What a debug line of the data would write.
    static_cast<void>(toQString(data));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HarnessSupport::settle(check(HarnessSupport::bytes(data, size)));
    return 0;
}
