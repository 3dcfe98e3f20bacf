// The mail command gateway: one MAIL SearchAndExecMailCommands on the real
// Castra program over a dovecot mailbox of 50 "$SESSION$" mails, each read
// again by Message-ID, deleted and pooled (SESSION keeps the mail count).
// The mailbox is refilled between iterations, outside the timing. Reported:
// milliseconds per scan and mails per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "kovel/KovelTools.h"
#include "support/CastraServer.h"
#include "support/MailTestServers.h"

namespace {

constexpr int kMails = 50;

struct TGatewayBench {
  castra_test::MailSmtpSink Sink;
  castra_test::MailPop3Server Pop;
  std::unique_ptr<castra_test::CastraServer> Server;
  int Sequence = 0;

  TGatewayBench() {
    castra_test::CastraServer::Options o;
    o.Quiet = true;
    castra_test::AddMailSettings(o.Settings, Sink, Pop);
    Server = std::make_unique<castra_test::CastraServer>(o);
    Server->Start();
    if (!Server->WaitModule("MAIL", "ONLINE") || !Server->WaitModule("SESSION", "ONLINE"))
      throw std::runtime_error("MAIL or SESSION did not start");
  }

  void Fill() {
    for (int i = 0; i < kMails; ++i) {
      const std::string n = std::to_string(++Sequence);
      Pop.AddMail("From: sender" + std::to_string(i) + "@example.com\r\nTo: castra@example.com\r\n"
                  "Subject: $SESSION$\r\nMessage-ID: <bench-" + n + "@example.com>\r\n"
                  "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nContent-Type: text/plain; charset=US-ASCII\r\n\r\n"
                  "ST" + std::string(14 - n.size(), '0') + n + "\r\n");
    }
  }
};

void BM_MailCommandScan(benchmark::State& state) {
  static TGatewayBench b;
  for (auto _ : state) {
    state.PauseTiming();
    b.Pop.Clear();
    b.Fill();
    state.ResumeTiming();
    kovel::Lines reply = b.Server->Call("MAIL", "SearchAndExecMailCommands", {}, {"new_mail_event=no"});
    if (castra_test::ReplyResult(reply) != "Success") {
      state.SkipWithError(("scan failed: " + castra_test::ReplyNode(reply, "ErrorText")).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kMails);
  state.counters["mails"] = kMails;
}
BENCHMARK(BM_MailCommandScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
