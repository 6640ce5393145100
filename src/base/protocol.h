#pragma once

// Numbers with a meaning on the wire, as the client reads them. The practice simulator keeps its own
// (PracticeCode in practice_faults.h, RelayStatus in practice_relay.h) and includes nothing of the client, so
// that a number wrong on one side fails a test instead of agreeing with itself.

// The "code" of the REST answer envelope.
namespace EnvelopeCode {
inline constexpr int success = 0;
inline constexpr int loginExpired = 10;
} // namespace EnvelopeCode

// The "status" of the relay's status reports.
namespace RelayStatus {
inline constexpr int notConnected = 0;
inline constexpr int teacherConnected = 2;
inline constexpr int teacherDisconnected = 4;
inline constexpr int paired = 6;
} // namespace RelayStatus
