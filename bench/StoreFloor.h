// The floor of a request that does database work, and how close the
// server comes to it.
//
// A store command cannot cost less than one bare exchange with the server
// (GetServerInfo: the transport, its cipher, the dispatcher, no database)
// plus its own statements run through the database layer in this process.
// So its floor rate is 1 / (t_exchange + t_direct), and floor_ratio = the
// protocol side's rate / the floor rate; 1 means the server adds nothing
// beyond the exchange and the database work.
//
// The three sides are measured in the same run, in rounds: each round runs
// every side once with the same number of calls spread over the same
// number of client threads, the sides' order rotating from round to round,
// so that load from elsewhere on the machine falls on all of them alike.
// Each round gives one ratio; the counters are medians over the rounds.
// A fourth side, paced, makes the exchange and the statements one after
// the other call by call (MeasureFloor says why).
//
// A call ends in one of three ways. Done counts as a round trip. Conflict
// (a writer refused at once on a row another transaction holds) is counted
// apart and never as work: a side that meets many conflicts does not look
// faster for them. Failed is any other failure; it is counted and shown,
// and the run is marked with an error.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchNet.h"
#include "kovel/Lines.h"
#include "support/CastraServer.h"

namespace store_floor {

enum class Outcome { Done, Conflict, Failed };

// One call of a side on client thread Client (0 to clients - 1); a
// failure says why in Why.
using TCall = std::function<Outcome(int Client, std::string& Why)>;

// Whether a failure text is a refused lock: Firebird's no-wait conflicts
// and deadlocks, PostgreSQL's refused "for update nowait".
inline bool IsLockConflict(const std::string& Text) {
  for (const char* sign : {"lock conflict", "concurrent update", "could not obtain lock", "deadlock"}) {
    if (Text.find(sign) != std::string::npos) return true;
  }
  return false;
}

// A reply through the protocol: "Success" is Done, a refused lock a
// Conflict; anything else (a "Fail", no reply at all) is Failed.
inline Outcome ReplyOutcome(const kovel::Lines& Reply, const std::string& TransportError, std::string& Why) {
  if (Reply.empty()) {
    Why = "no reply: " + TransportError;
    return Outcome::Failed;
  }
  if (castra_test::ReplyResult(Reply) == "Success") return Outcome::Done;
  Why = castra_test::ReplyNode(Reply, "ErrorText");
  return IsLockConflict(Why) ? Outcome::Conflict : Outcome::Failed;
}

// A call in this process: returning is Done, an exception that says a
// lock was refused a Conflict, any other exception Failed.
template <class Fn>
Outcome DirectOutcome(std::string& Why, Fn&& Body) {
  try {
    Body();
    return Outcome::Done;
  } catch (const std::exception& e) {
    Why = e.what();
    return IsLockConflict(Why) ? Outcome::Conflict : Outcome::Failed;
  }
}

struct TSide {
  TSide(const char* N, TCall C) : Name(N), Call(std::move(C)) {}
  const char* Name;
  TCall Call;
  std::vector<double> Rates;  // round trips per second, one per round
  long long Conflicts = 0;
  long long Failures = 0;
  std::string FirstFailure;
};

// Runs Calls calls of Side spread over Clients threads; wall seconds.
inline double RunSide(TSide& Side, int Clients, int Calls, long long& Done) {
  std::atomic<int> next{0};
  std::atomic<long long> done{0}, conflicts{0}, failures{0};
  std::mutex whyLock;
  std::vector<std::thread> threads;
  const auto start = bench_net::Clock::now();
  for (int c = 0; c < Clients; ++c) {
    threads.emplace_back([&, c] {
      std::string why;
      while (next.fetch_add(1) < Calls) {
        switch (Side.Call(c, why)) {
          case Outcome::Done: ++done; break;
          case Outcome::Conflict: ++conflicts; break;
          case Outcome::Failed: {
            ++failures;
            std::lock_guard<std::mutex> lk(whyLock);
            if (Side.FirstFailure.empty()) Side.FirstFailure = why.empty() ? "(no reason given)" : why;
            break;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(bench_net::Clock::now() - start).count();
  Done = done.load();
  Side.Conflicts += conflicts.load();
  Side.Failures += failures.load();
  return seconds;
}

struct TFloorRun {
  // The server process, whose CPU time per call is reported (-1: none).
  int ServerPid = -1;
  int Clients = 1;
  int CallsPerRound = 200;
  int Rounds = 9;
  int WarmUpCalls = 20;  // per side, before the first round
};

// Measures Protocol against Exchange + Direct and writes the counters
// (medians over the rounds unless said otherwise):
//  - floor_ratio: the protocol side's rate over the floor rate
//    1 / (1 / exchange_per_s + 1 / direct_per_s);
//  - paced_ratio: the protocol side's rate over paced_per_s, the rate of
//    a fourth side that makes, call by call on the same client thread, one
//    exchange and then the direct statements. It pays for the two parts as
//    a protocol call meets them: the database answering a call that comes
//    after an exchange rather than straight after its previous call, which
//    on a machine whose processors sleep when idle costs more than in a
//    tight loop. The gap between floor_ratio and paced_ratio is that cost,
//    not the server's;
//  - protocol_per_s, exchange_per_s, direct_per_s, floor_per_s, paced_per_s;
//  - conflicts, direct_conflicts, paced_conflicts (totals) and failures;
//  - server_cpu_us and exchange_cpu_us: the server's CPU time per protocol
//    call and per exchange; direct_cpu_us: this process's per direct call;
//  - load_avg: the machine's load at the end.
inline void MeasureFloor(benchmark::State& State, const TFloorRun& Run, TCall Protocol, TCall Exchange,
                         TCall Direct) {
  TCall paced = [Exchange, Direct](int Client, std::string& Why) {
    const Outcome o = Exchange(Client, Why);
    return o == Outcome::Done ? Direct(Client, Why) : o;
  };
  enum { kProtocol, kExchange, kDirect, kPaced, kSides };
  TSide sides[] = {{"protocol", std::move(Protocol)},
                   {"exchange", std::move(Exchange)},
                   {"direct", std::move(Direct)},
                   {"paced", std::move(paced)}};
  std::vector<double> floorRatios, pacedRatios;
  double protocolSeconds = 0;
  // CPU seconds and calls of the protocol, exchange and direct rounds.
  double cpu[kPaced] = {0, 0, 0};
  long long calls[kPaced] = {0, 0, 0};
  const int self = static_cast<int>(::getpid());
  for (auto _ : State) {
    long long done = 0;
    for (TSide& s : sides) RunSide(s, Run.Clients, Run.WarmUpCalls, done);
    for (TSide& s : sides) s.Conflicts = s.Failures = 0;
    for (int round = 0; round < Run.Rounds; ++round) {
      for (int k = 0; k < kSides; ++k) {
        const int which = (round + k) % kSides;
        TSide& side = sides[which];
        const int pid = which == kDirect ? self : Run.ServerPid;
        const double cpuBefore = which < kPaced ? bench_net::ProcCpuSeconds(pid) : 0;
        const double seconds = RunSide(side, Run.Clients, Run.CallsPerRound, done);
        if (which < kPaced) {
          cpu[which] += bench_net::ProcCpuSeconds(pid) - cpuBefore;
          calls[which] += Run.CallsPerRound;
        }
        side.Rates.push_back(seconds > 0 ? static_cast<double>(done) / seconds : 0);
        if (which == kProtocol) protocolSeconds += seconds;
      }
      const double p = sides[kProtocol].Rates.back(), e = sides[kExchange].Rates.back(),
                   d = sides[kDirect].Rates.back(), paced = sides[kPaced].Rates.back();
      floorRatios.push_back(e > 0 && d > 0 ? p * (1 / e + 1 / d) : 0);
      pacedRatios.push_back(paced > 0 ? p / paced : 0);
    }
    State.SetIterationTime(protocolSeconds);
  }
  const double e = bench_net::Median(sides[kExchange].Rates), d = bench_net::Median(sides[kDirect].Rates);
  State.counters["floor_ratio"] = bench_net::Median(floorRatios);
  State.counters["paced_ratio"] = bench_net::Median(pacedRatios);
  State.counters["protocol_per_s"] = bench_net::Median(sides[kProtocol].Rates);
  State.counters["exchange_per_s"] = e;
  State.counters["direct_per_s"] = d;
  State.counters["floor_per_s"] = e > 0 && d > 0 ? 1 / (1 / e + 1 / d) : 0;
  State.counters["paced_per_s"] = bench_net::Median(sides[kPaced].Rates);
  State.counters["conflicts"] = static_cast<double>(sides[kProtocol].Conflicts);
  State.counters["direct_conflicts"] = static_cast<double>(sides[kDirect].Conflicts);
  State.counters["paced_conflicts"] = static_cast<double>(sides[kPaced].Conflicts);
  long long failures = 0;
  for (const TSide& s : sides) failures += s.Failures;
  State.counters["failures"] = static_cast<double>(failures);
  if (Run.ServerPid > 0 && calls[kProtocol] > 0 && calls[kExchange] > 0) {
    State.counters["server_cpu_us"] = cpu[kProtocol] / static_cast<double>(calls[kProtocol]) * 1e6;
    State.counters["exchange_cpu_us"] = cpu[kExchange] / static_cast<double>(calls[kExchange]) * 1e6;
  }
  if (calls[kDirect] > 0) State.counters["direct_cpu_us"] = cpu[kDirect] / static_cast<double>(calls[kDirect]) * 1e6;
  State.counters["load_avg"] = bench_net::LoadAverage1();
  for (const TSide& s : sides) {
    if (s.Failures > 0) {
      State.SkipWithError((std::string(s.Name) + " side failed: " + s.FirstFailure).c_str());
      break;
    }
  }
}

// Registers Fn as "<Name>/threads:<n>" for 1 and 8 client threads, one
// measured pass of the rounds each.
inline void RegisterFloor(const std::string& Name, void (*Fn)(benchmark::State&)) {
  benchmark::RegisterBenchmark(Name.c_str(), Fn)
      ->ArgName("threads")
      ->Arg(1)
      ->Arg(8)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace store_floor
