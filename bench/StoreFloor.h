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
// the other call by call, and a fifth, idle, waits as long as an exchange
// takes before the statements (MeasureFloor says why).
//
// Where idle processors halt (a virtual machine), each wake-up on one of
// them costs the hypervisor's time, and a call through the server waits
// across more of them than the floor's tight loops: bench/floors-awake.sh
// runs the floors with the processors kept awake too, to tell that cost
// from the server's work.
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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchNet.h"
#include "BenchStats.h"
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
  // The database server's TCP port: when given, the messages each side
  // sends to the database per call are counted (DbSends).
  int DatabasePort = 0;
  // Whether Direct takes client numbers beyond Clients: the paced side
  // then calls it with Client + Clients and the idle side with Client +
  // 2 * Clients, so that each side writes under keys of its own (a store
  // whose statements read what earlier calls under the same key left must
  // not see one side's rows grow faster than the other's).
  bool SidesApart = false;
};

// The data segments a process has sent to the database server on Port
// over all its open connections (ss reads them from the kernel). Each
// request the client library sends is one segment (the client libraries
// send without delay and the messages are small), so the difference over
// a round, divided by its calls, is the database round trips per call.
// -1 when ss cannot tell (not installed, or no connection of Pid found).
inline long long DbSends(int Pid, int Port) {
  if (Pid <= 0 || Port <= 0) return -1;
  const std::string cmd = "ss -tniHp state established '( dport = :" + std::to_string(Port) + " )' 2>/dev/null";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return -1;
  const std::string owner = "pid=" + std::to_string(Pid) + ",";
  long long total = 0;
  bool mine = false, any = false;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const std::string l = line;
    // A socket's line names its owner; its details follow on the next line.
    if (l.find("users:(") != std::string::npos) {
      mine = l.find(owner) != std::string::npos;
      any = any || mine;
      continue;
    }
    const auto at = l.find(" data_segs_out:");
    if (mine && at != std::string::npos) total += std::atoll(l.c_str() + at + 15);
  }
  ::pclose(f);
  return any ? total : -1;
}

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
//  - woken_ratio: the protocol side's rate over 1 / (1 / exchange_per_s +
//    1 / woken_direct_per_s), where woken_direct_per_s is the rate of the
//    direct statements alone, timed on a fifth side (idle) whose client
//    threads first wait as long as one exchange takes, doing nothing: the
//    floor with the database answering as it does between exchanges, and
//    without the exchange's work on the client's processor;
//  - protocol_per_s, exchange_per_s, direct_per_s, floor_per_s, paced_per_s,
//    woken_direct_per_s;
//  - conflicts, direct_conflicts, paced_conflicts (totals) and failures;
//  - server_cpu_us and exchange_cpu_us: the server's CPU time per protocol
//    call and per exchange; direct_cpu_us: this process's per direct call;
//  - round_trips and direct_round_trips: the messages the server (protocol
//    side) and this process (direct side) sent to the database per call
//    (with TFloorRun::DatabasePort);
//  - load_avg: the machine's load at the end.
inline void MeasureFloor(benchmark::State& State, const TFloorRun& Run, TCall Protocol, TCall Exchange,
                         TCall Direct) {
  const int paceShift = Run.SidesApart ? Run.Clients : 0;
  TCall paced = [Exchange, Direct, paceShift](int Client, std::string& Why) {
    const Outcome o = Exchange(Client, Why);
    return o == Outcome::Done ? Direct(Client + paceShift, Why) : o;
  };
  // The idle side: a wait as long as one exchange, then the direct
  // statements, whose own time is summed.
  std::atomic<long long> idleGapNs{0}, idleDirectNs{0};
  TCall idle = [Direct, paceShift, &idleGapNs, &idleDirectNs](int Client, std::string& Why) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(idleGapNs.load()));
    const auto start = bench_net::Clock::now();
    const Outcome o = Direct(Client + 2 * paceShift, Why);
    idleDirectNs += std::chrono::duration_cast<std::chrono::nanoseconds>(bench_net::Clock::now() - start).count();
    return o;
  };
  enum { kProtocol, kExchange, kDirect, kPaced, kIdle, kSides };
  TSide sides[] = {{"protocol", std::move(Protocol)},
                   {"exchange", std::move(Exchange)},
                   {"direct", std::move(Direct)},
                   {"paced", std::move(paced)},
                   {"idle", std::move(idle)}};
  const int self = static_cast<int>(::getpid());
  // CASTRA_FLOOR_SIDE=<name> runs that side alone, round after round, for
  // CASTRA_FLOOR_SECONDS (10 unless given), for a profiler attached to the
  // server or to this process; the ratios are then not measured.
  const char* only = std::getenv("CASTRA_FLOOR_SIDE");
  if (only != nullptr && *only != '\0') {
    for (auto _ : State) {
      for (TSide& s : sides) {
        if (std::string(s.Name) != only) continue;
        long long done = 0;
        const int pid = &s == &sides[kProtocol] || &s == &sides[kExchange] ? Run.ServerPid : self;
        const double cpuBefore = bench_net::ProcCpuSeconds(pid);
        const char* limit = std::getenv("CASTRA_FLOOR_SECONDS");
        const double until = limit != nullptr ? std::atof(limit) : 10;
        double seconds = 0, calls = 0;
        while (seconds < until) {
          seconds += RunSide(s, Run.Clients, Run.CallsPerRound, done);
          calls += Run.CallsPerRound;
        }
        State.SetIterationTime(seconds);
        State.counters[std::string(only) + "_per_s"] = seconds > 0 ? calls / seconds : 0;
        State.counters[std::string(only) + "_cpu_us"] = (bench_net::ProcCpuSeconds(pid) - cpuBefore) / calls * 1e6;
        State.counters["failures"] = static_cast<double>(s.Failures);
      }
    }
    return;
  }
  std::vector<double> floorRatios, pacedRatios, wokenRatios, wokenDirectRates;
  double protocolSeconds = 0;
  // CPU seconds and calls of the protocol, exchange and direct rounds, and
  // the database messages of the protocol and direct rounds.
  double cpu[kPaced] = {0, 0, 0};
  long long calls[kPaced] = {0, 0, 0};
  long long sends[kPaced] = {0, 0, 0};
  bool counted = Run.DatabasePort > 0;
  for (auto _ : State) {
    long long done = 0;
    for (int k = 0; k < kSides; ++k) {
      const double seconds = RunSide(sides[k], Run.Clients, Run.WarmUpCalls, done);
      // The idle side's first wait: one exchange as the warm-up timed it.
      if (k == kExchange && done > 0) {
        idleGapNs = static_cast<long long>(seconds / static_cast<double>(done) * Run.Clients * 1e9);
      }
    }
    for (TSide& s : sides) s.Conflicts = s.Failures = 0;
    for (int round = 0; round < Run.Rounds; ++round) {
      for (int k = 0; k < kSides; ++k) {
        const int which = (round + k) % kSides;
        TSide& side = sides[which];
        const int pid = which == kDirect ? self : Run.ServerPid;
        const bool measured = which < kPaced;
        const double cpuBefore = measured ? bench_net::ProcCpuSeconds(pid) : 0;
        const long long sendsBefore = measured && counted && which != kExchange ? DbSends(pid, Run.DatabasePort) : 0;
        idleDirectNs = 0;
        const double seconds = RunSide(side, Run.Clients, Run.CallsPerRound, done);
        if (measured) {
          cpu[which] += bench_net::ProcCpuSeconds(pid) - cpuBefore;
          calls[which] += Run.CallsPerRound;
          if (counted && which != kExchange) {
            const long long after = DbSends(pid, Run.DatabasePort);
            if (after < 0 || sendsBefore < 0) counted = false;
            sends[which] += after - sendsBefore;
          }
        }
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        side.Rates.push_back(rate);
        if (which == kProtocol) protocolSeconds += seconds;
        if (which == kExchange && rate > 0) {
          // Each client thread waits as long as one of its exchanges took.
          idleGapNs = static_cast<long long>(Run.Clients / rate * 1e9);
        }
        if (which == kIdle) {
          // The direct statements' own time, summed over the client threads.
          const double busy = static_cast<double>(idleDirectNs.load()) / 1e9;
          wokenDirectRates.push_back(busy > 0 ? static_cast<double>(done) * Run.Clients / busy : 0);
        }
      }
      const double p = sides[kProtocol].Rates.back(), e = sides[kExchange].Rates.back(),
                   d = sides[kDirect].Rates.back(), paced = sides[kPaced].Rates.back(),
                   w = wokenDirectRates.back();
      floorRatios.push_back(e > 0 && d > 0 ? p * (1 / e + 1 / d) : 0);
      pacedRatios.push_back(paced > 0 ? p / paced : 0);
      wokenRatios.push_back(e > 0 && w > 0 ? p * (1 / e + 1 / w) : 0);
    }
    State.SetIterationTime(protocolSeconds);
  }
  const double e = bench_stats::Median(sides[kExchange].Rates), d = bench_stats::Median(sides[kDirect].Rates);
  State.counters["floor_ratio"] = bench_stats::Median(floorRatios);
  State.counters["paced_ratio"] = bench_stats::Median(pacedRatios);
  State.counters["woken_ratio"] = bench_stats::Median(wokenRatios);
  State.counters["protocol_per_s"] = bench_stats::Median(sides[kProtocol].Rates);
  State.counters["exchange_per_s"] = e;
  State.counters["direct_per_s"] = d;
  State.counters["floor_per_s"] = e > 0 && d > 0 ? 1 / (1 / e + 1 / d) : 0;
  State.counters["paced_per_s"] = bench_stats::Median(sides[kPaced].Rates);
  State.counters["woken_direct_per_s"] = bench_stats::Median(wokenDirectRates);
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
  if (counted && calls[kProtocol] > 0 && calls[kDirect] > 0) {
    State.counters["round_trips"] = static_cast<double>(sends[kProtocol]) / static_cast<double>(calls[kProtocol]);
    State.counters["direct_round_trips"] = static_cast<double>(sends[kDirect]) / static_cast<double>(calls[kDirect]);
  }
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
