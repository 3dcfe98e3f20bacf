// The sides the floor benchmarks (bench_counter, bench_oracle,
// bench_masters, bench_user) give MeasureFloor (StoreFloor.h): requests of
// one class through the protocol to a running server, the bare exchange
// with the same server, and a store command's requests, one set for the
// protocol side and one for each side that runs the store in this process.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "StoreFloor.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"

namespace store_floor {

using TElements = std::vector<std::pair<std::string, std::string>>;

// Requests of Class through the protocol to Server.
class TFloorServer {
 public:
  TFloorServer(castra_test::CastraServer& Server, std::string Class) : FServer(Server), FClass(std::move(Class)) {}

  // Attrs: the Command's attributes ("exact_name_match=yes").
  kovel::Lines Request(const std::string& Command, const TElements& Elements = {},
                       const std::vector<std::string>& Attrs = {}) const {
    kovel::Lines req;
    kovel::BuildCmdSkel2(FClass, Command, req, Attrs);
    for (const auto& [k, v] : Elements) kovel::AddRequestNode(k, v, req);
    return req;
  }
  // One request, the reply judged.
  Outcome Send(const kovel::Lines& Request, std::string& Why) const {
    std::string transport;
    kovel::Lines r = FServer.Call(Request, &transport);
    return ReplyOutcome(r, transport, Why);
  }
  // The exchange side: one bare exchange with the same server
  // (GetServerInfo: the transport, its cipher, the dispatcher, no database).
  TCall Exchange() const {
    kovel::Lines info;
    kovel::BuildCmdSkel("BASIC", "GetServerInfo", info, false);
    return [this, info](int, std::string& Why) { return Send(info, Why); };
  }
  // The run of Clients client threads against the database server on
  // DatabasePort, whose messages per call are counted.
  TFloorRun Run(int Clients, int ServerPid, int DatabasePort) const {
    TFloorRun run;
    run.Clients = Clients;
    run.ServerPid = ServerPid;
    run.CallsPerRound = Clients == 1 ? 300 : 1200;
    run.DatabasePort = DatabasePort;
    return run;
  }

 private:
  castra_test::CastraServer& FServer;
  std::string FClass;
};

// A store command: Command with Name = "<side><client>" and ValueName =
// "21.5", for Clients client threads. The protocol side sends its own
// requests ("bench<client>"); the direct, paced and idle sides each read
// a parsed request of their own (SidesApart: a store that numbers a key's
// entries from what it holds must not see one side's rows grow faster than
// another's).
class TStoreRequests {
 public:
  TStoreRequests(const TFloorServer& Server, const std::string& Command, const std::string& Name,
                 const std::string& ValueName, int Clients) {
    for (int c = 0; c < Clients; ++c) {
      FSent.push_back(Server.Request(Command, {{Name, "bench" + std::to_string(c)}, {ValueName, "21.5"}}));
    }
    for (const char* side : {"direct", "paced", "idle"}) {
      for (int c = 0; c < Clients; ++c) {
        FParsed.push_back(std::make_unique<pugi::xml_document>());
        kovel::LoadLines(*FParsed.back(),
                         Server.Request(Command, {{Name, side + std::to_string(c)}, {ValueName, "21.5"}}));
      }
    }
  }
  // The protocol side's request of client thread Client.
  const kovel::Lines& Sent(int Client) const { return FSent[static_cast<std::size_t>(Client)]; }
  // The request the direct side's call Client runs (the paced and idle
  // sides call it with Client + clients and Client + 2 * clients).
  const pugi::xml_document& Parsed(int Client) const { return *FParsed[static_cast<std::size_t>(Client)]; }

 private:
  std::vector<kovel::Lines> FSent;
  std::vector<std::unique_ptr<pugi::xml_document>> FParsed;
};

}  // namespace store_floor
