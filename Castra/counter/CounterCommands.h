// Handler bodies the two counter services (COUNTER on Firebird, ORACLE on
// its own database) share: finishing a delayed transaction by the reply's
// UsedDB, a sub-request to a counter service with the caller's
// MessageBackup, and the two-server read of both counters.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Castra/core/ModuleHost.h"
#include "Castra/core/ReplyWriter.h"
#include "Castra/core/RequestView.h"
#include "Castra/data/PoolTickets.h"

namespace castra {

// DelayCommit and DelayRollback: reads UsedDB, the delayed write's ticket,
// and hands it to Finish (the pool's DelayCommit or DelayRollback), then
// answers "Success" with UsedDB. A UsedDB that is not a whole number fails
// with "Invalid session index"; -1 (the UsedDB of a request that never
// reserved a session) fails with no text.
void FinishDelayedRequest(const TRequestView& Request, TReplyWriter& Reply,
                          const std::function<void(TPoolTicket)>& Finish);

// Command of service Module on the server on OnHost, with MessageBackup
// passed on, marked transaction="delay" when Delay.
kovel::TSubReply CallWithBackup(TModuleHost& Host, const std::string& OnHost, const std::string& Module,
                           const std::string& Command, bool Delay, std::vector<kovel::TNameValue> Elements,
                           const std::string& MessageBackup);

// A sub-request of a counter service: CallWithBackup of the module's own.
using TCounterCall = std::function<kovel::TSubReply(const std::string& OnHost, const std::string& Command, bool Delay,
                                             std::vector<kovel::TNameValue> Elements, const std::string& MessageBackup)>;

// A failure's own text as it reads once it has passed the protocol's text
// escaping and back, as a sub-request's error text does.
std::string ThroughEscaping(const std::string& Text);

// The two-server read (GetCounter12): Commands[j] on Server1 and Server2,
// each marked delay, logged "<Name>: Job#<j> transaction completed.";
// answers "Success" with Counter1, Counter2, Server1DB and Server2DB. A
// read that fails logs "<Name>: exception hander (EJOBABORT) started." and
// raises EJobAbort with the sub-request's ErrorText (or the failure's own
// text).
void ReadCounterPair(const TRequestView& Request, TReplyWriter& Reply, const std::string& Name,
                     const char* const (&Commands)[2], const TCounterCall& Call,
                     const std::function<void(const std::string&)>& Log);

}  // namespace castra
