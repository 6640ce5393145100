// The relay's text frames as the client reads them: the bounded decode, then every message kind into its
// typed value.
#include "harness_support.h"

#include "api/relay_messages.h"

#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<RelayMessages::Received> received =
        RelayMessages::read(QString::fromUtf8(HarnessSupport::bytes(data, size)));
    if (!received)
        return 0;
    const RelayMessages::Incoming& incoming = received->kind;
    // A unit id comes only from decimal digits.
    if (const auto* selection = std::get_if<RelayMessages::SelectDone>(&incoming))
        Q_ASSERT(!selection->unitId || (*selection->unitId >= 0 && !selection->message.isEmpty()));
    return 0;
}
