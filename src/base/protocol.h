#pragma once

// Numbers with a meaning on the REST wire, as the client reads them (the relay's are in
// api/relay_messages.h). The practice simulator keeps its own (PracticeCode in practice_faults.h, RelayStatus
// in practice_relay.h) and includes nothing of the client, so that a number wrong on one side fails a test
// instead of agreeing with itself.

// The "code" of the REST answer envelope.
namespace EnvelopeCode {
inline constexpr int success = 0;
inline constexpr int loginExpired = 10;
} // namespace EnvelopeCode
