// Helpers of the CSVIF server tests: a server whose CSV listener has a
// port of its own, packets sent with the project's CSV client or written
// raw from a chosen address, and replies read back as items.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Castra/csvclient/CsvClient.h"
#include "Castra/csvif/CsvText.h"
#include "Castra/csvif/CsvWire.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "platform/text/Cp932.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace csvif_test {

using castra::csvif::TCsvItems;
using Pairs = std::vector<std::pair<std::string, std::string>>;

inline TCsvItems Items(const Pairs& P) {
  TCsvItems out;
  for (const auto& [t, d] : P) out.Add(t, d);
  return out;
}

inline std::string Line(const kovel::Lines& Items) {
  return platform::Utf8ToCp932(castra::csvif::StringsToCsv(Items));
}
inline kovel::Lines Split(const std::string& Line) {
  return castra::csvif::CsvToStrings(platform::Cp932ToUtf8(Line));
}

// The reply packet's type and items.
struct TCsvAnswer {
  std::string Type;
  TCsvItems Items;
  std::string Status() const { return Items.GetDataFromTitle("ResultStatus"); }
  std::string Error() const { return Items.GetDataFromTitle("ErrorMessage"); }
  std::string operator[](const std::string& Title) const { return Items.GetDataFromTitle(Title); }
};

class CsvifServer : public ::testing::Test {
 protected:
  // Starts the server with the CSV listener on a port held for it (SendPacket's
  // default target too) and Settings on top; waits for CSVIF and SCRIPT.
  void StartServer(castra_test::CastraServer::Options O = {}) {
    CsvPort = castra_test::ServerTcpPort();
    O.Settings.emplace("Class/CSVIF/ServerPort", std::to_string(CsvPort));
    O.Settings.emplace("Class/CSVIF/TargetPort", std::to_string(CsvPort));
    Server = std::make_unique<castra_test::CastraServer>(O);
    Server->Start();
    ASSERT_TRUE(Server->WaitModule("CSVIF", "ONLINE")) << Server->StderrText();
    ASSERT_TRUE(Server->WaitModule("SCRIPT", "ONLINE")) << Server->StderrText();
  }
  void WriteScript(const std::string& Name, const std::string& Text) {
    const std::string path = Server->ConfigFolder() + "/Scripts/" + Name + ".lua";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    castra_test::WriteFileBytes(path, Text);
  }

  // One packet through the project's CSV client.
  TCsvAnswer Packet(const std::string& Type, const TCsvItems& Items) {
    return Packet(Type, Line(Items.Titles()), Line(Items.Data()));
  }
  TCsvAnswer Packet(const std::string& Type, const std::string& TitleLine, const std::string& DataLine) {
    castra::csvif::TCSVIFClient client("127.0.0.1", CsvPort);
    std::string type, title, data;
    const int rc = client.SendAndReceive("CS", "10", Type, TitleLine, DataLine, type, title, data);
    EXPECT_EQ(rc, castra::csvif::CSVIFC_SUCCESS);
    return {type, TCsvItems(Split(title), Split(data))};
  }
  // One packet written raw from the address From to Port of 127.0.0.1
  // (0: the CSV listener's).
  TCsvAnswer PacketFrom(const std::string& From, const std::string& Type, const TCsvItems& Items, int Port = 0) {
    csv_test::TRawPeer peer(Port != 0 ? Port : CsvPort, From);
    EXPECT_TRUE(peer.Send(castra::csvif::EncodePacket("CS", "10", Type, Line(Items.Titles()), Line(Items.Data()))));
    const std::string reply = peer.ReadUntilClosed(std::chrono::seconds(30));
    if (reply.size() < castra::csvif::kHeaderSize) return {};
    const auto h = castra::csvif::DecodeHeader(reply.data());
    const std::string body = reply.substr(castra::csvif::kHeaderSize);
    return {h.PacketType, TCsvItems(Split(body.substr(0, h.TitleLength)), Split(body.substr(h.TitleLength)))};
  }

  // A request with a List/Records block of Title/Data items.
  static kovel::Lines RecordsRequest(const std::string& Command, const Pairs& Elements, const Pairs& Records) {
    kovel::Lines q;
    kovel::BuildCmdSkel2("CSVIF", Command, q, {});
    for (const auto& [k, v] : Elements) kovel::AddRequestNode(k, v, q);
    pugi::xml_document d;
    kovel::LoadLines(d, q);
    pugi::xml_node records = d.document_element().append_child("List").append_child("Records");
    for (const auto& [t, v] : Records) {
      pugi::xml_node item = records.append_child("Item");
      item.append_child("Title").text().set(t.c_str());
      item.append_child("Data").text().set(v.c_str());
    }
    return kovel::SaveLines(d);
  }
  // The Title/Data items of a reply's List/Records.
  static TCsvItems RecordsOf(const kovel::Lines& Reply) {
    pugi::xml_document d;
    kovel::LoadLines(d, Reply);
    TCsvItems out;
    for (pugi::xml_node i : kovel::FindPath(d, "List/Records").children("Item"))
      out.Add(i.child("Title").text().get(), i.child("Data").text().get());
    return out;
  }

  int CsvPort = 0;
  std::unique_ptr<castra_test::CastraServer> Server;
};

}  // namespace csvif_test
