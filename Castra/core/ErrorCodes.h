// The reply error codes every module answers with, in one place. A reply's
// ErrorCode is one of these or empty (Success, and the few failures the
// protocol leaves without a code).
#pragma once

namespace castra::ErrorCode {

// Any handler failure.
inline constexpr const char* General = "ERR01001";
// A master file changed since the client read it (optimistic update).
inline constexpr const char* StaleStamp = "ERR01002";
// The login steps of USER LoginUser, one code per step.
inline constexpr const char* LoginFirst = "ERR02003";
inline constexpr const char* LoginLast = "ERR02010";
// Session certification refused.
inline constexpr const char* SessionCertify = "ERR03010";
// The module is offline (text "service not ready" or the shutdown message).
inline constexpr const char* NotReady = "SVC01001";
// BASIC itself is offline ("BASIC module is down").
inline constexpr const char* BasicDown = "SVC01002";
// No module took the request ("unknown class or command").
inline constexpr const char* Unknown = "SVC01003";

}  // namespace castra::ErrorCode
