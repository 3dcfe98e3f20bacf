// The HTTP gateway against the bare protocol port, on a real Castra server
// (started by the benchmark on free ports). Every HTTP exchange is one
// connection of its own, as the gateway serves them.
//
// BM_GetServerInfo_Kovel / _Skovel: BASIC GetServerInfo relayed through
// "/command/kovel" (plain XML) and "/command/skovel" (Blowfish and Base64),
// each with the session check a relayed request makes; BM_GetServerInfo_Bare
// sends the same request to the KOVEL port. From 1 and 8 clients.
// BM_SharedDataRead: "/command/json/shared_data" reads (session check and
// GetGlobalParam) per second, 1 and 8 clients.
// BM_StaticFile1KiB: a 1 KiB static file per request, 1 and 8 clients.
// BM_StaticFile100MiB: one 100 MiB file, sent from the file; bytes/s.
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Castra/webproxy/WebPeer.h"
#include "kovel/Base64.h"
#include "kovel/KovelTools.h"
#include "kovel/TransportCipher.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace {

const char* const kToken = "ST00000000BE0CE0";

struct Gateway {
  castra_test::TempDir root;
  int httpPort = castra_test::FreeTcpPort();
  std::unique_ptr<castra_test::CastraServer> server;
};

Gateway& Web() {
  static std::unique_ptr<Gateway> g = [] {
    auto w = std::make_unique<Gateway>();
    castra_test::WriteFileBytes(w->root.Path() + "/1k.txt", std::string(1024, 'a'));
    {
      std::string chunk(1024 * 1024, 'b');
      std::ofstream big(w->root.Path() + "/100m.bin", std::ios::binary);
      for (int i = 0; i < 100; ++i) big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    castra_test::CastraServer::Options o;
    o.Settings["Class/WebProxy/AutoOnline"] = "True";
    o.Settings["Class/WebProxy/HTTPServerPort"] = std::to_string(w->httpPort);
    o.Settings["Class/WebProxy/PubRoot"] = w->root.Path();
    o.Settings["Class/WebProxy/CryptCommandOnly"] = "False";
    o.Quiet = true;
    w->server = std::make_unique<castra_test::CastraServer>(o);
    w->server->Start();
    if (!w->server->WaitModule("WEBPROXY", "ONLINE") || !w->server->WaitModule("SESSION", "ONLINE")) {
      throw std::runtime_error("WEBPROXY did not come online");
    }
    // A session of its own for the checks, and a shared value to read.
    kovel::Lines create;
    kovel::BuildCmdSkel("SESSION", "CreateSession", create, false);
    kovel::AppendXMLList({"<Document><Session><SessionToken>" + std::string(kToken) +
                          "</SessionToken><Indefinite>Yes</Indefinite></Session></Document>"},
                         create);
    w->server->Call(create);
    w->server->Call("SESSION", "UpdateGlobalParam", {{"Key", "bench"}, {"Value", "shared value"}});
    return w;
  }();
  return *g;
}

std::string InfoRequest() {
  kovel::Lines req;
  kovel::BuildCmdSkel("BASIC", "GetServerInfo", req, false);
  kovel::AddRequestNode("SessionToken", kToken, req);
  std::string text;
  for (size_t i = 1; i < req.size(); ++i) text += req[i] + "\n";
  return text;
}

void Relay(benchmark::State& state, const char* Path, bool Cipher) {
  Gateway& w = Web();
  std::string body = InfoRequest();
  if (Cipher) {
    std::string c, b;
    kovel::BlowFishEncryptStreamRaw(body, c);
    kovel::TBase64::Encode(c, b, true);
    body = b;
  }
  for (auto _ : state) {
    web_test::RawAnswer a = web_test::Http(w.httpPort, "POST", Path, body);
    if (a.Status != 200 || a.Body.size() < 100) state.SkipWithError("relay failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetServerInfo_Kovel(benchmark::State& state) { Relay(state, "/command/kovel", false); }
BENCHMARK(BM_GetServerInfo_Kovel)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetServerInfo_Skovel(benchmark::State& state) { Relay(state, "/command/skovel", true); }
BENCHMARK(BM_GetServerInfo_Skovel)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetServerInfo_Bare(benchmark::State& state) {
  Gateway& w = Web();
  for (auto _ : state) {
    kovel::Lines reply = w.server->Call("BASIC", "GetServerInfo");
    if (castra_test::ReplyResult(reply) != "Success") state.SkipWithError("GetServerInfo failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetServerInfo_Bare)->Threads(1)->Threads(8)->UseRealTime();

void BM_SharedDataRead(benchmark::State& state) {
  Gateway& w = Web();
  const std::string target = std::string("/command/json/shared_data?session=") + kToken + "&key=bench";
  for (auto _ : state) {
    web_test::RawAnswer a = web_test::Http(w.httpPort, "GET", target);
    if (a.Body.find("shared value") == std::string::npos) state.SkipWithError("shared_data failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedDataRead)->Threads(1)->Threads(8)->UseRealTime();

void BM_StaticFile1KiB(benchmark::State& state) {
  Gateway& w = Web();
  for (auto _ : state) {
    web_test::RawAnswer a = web_test::Http(w.httpPort, "GET", "/1k.txt");
    if (a.Body.size() != 1024) state.SkipWithError("static file failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_StaticFile1KiB)->Threads(1)->Threads(8)->UseRealTime();

void BM_StaticFile100MiB(benchmark::State& state) {
  Gateway& w = Web();
  const std::int64_t size = 100LL * 1024 * 1024;
  for (auto _ : state) {
    int fd = web_test::Connect(w.httpPort);
    std::string req = "GET /100m.bin HTTP/1.1\r\nHost: b\r\n\r\n";
    send(fd, req.data(), req.size(), 0);
    std::int64_t got = 0;
    static char buf[1 << 20];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got += n;
    close(fd);
    if (got < size) state.SkipWithError("short file");
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_StaticFile100MiB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
