// What the radio module tests share: API frames written as hex, and
// requests to a service object with their replies read back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/NVAppService.h"
#include "Castra/masters/MastersMod.h"
#include "Castra/session/UserSessionMod.h"
#include "Castra/radio/ApiFrame.h"
#include "Castra/devices/DeviceText.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/ModuleService.h"
#include "support/ScriptStandIn.h"
#include "tools/XbeeModuleSim.h"

namespace castra_test {

// The whole frame (start delimiter to checksum) of frame data given as
// hex, as hex.
inline std::string FrameHex(const std::string& DataHex) {
  const std::string data = castra::devices::HexToBytes(DataHex);
  std::string head = {static_cast<char>(0x7E), static_cast<char>(data.size() >> 8),
                      static_cast<char>(data.size() & 0xFF)};
  return castra::devices::HexForm(head + data +
                                  std::string(1, static_cast<char>(castra::devices::ApiChecksum(data))));
}

// A reply read back.
struct TRadioCall {
  bool Ok = false;
  pugi::xml_document Doc;
  std::string Node(const std::string& N) const { return kovel::GetPathText(Doc, "Reply/" + N); }
  std::string Error() const { return kovel::XmtReplaceXMLText(Node("ErrorText"), false); }
  std::vector<std::string> Texts(const std::string& Path, const char* Child) const {
    std::vector<std::string> out;
    for (pugi::xml_node n : kovel::FindPath(Doc, Path).children(Child)) out.push_back(n.text().get());
    return out;
  }
};

// One request of Class to the service object (see RequestWith).
inline TRadioCall CallRadio(castra::TNVAppService& Service, const std::string& Class, const std::string& Command,
                            const std::vector<kovel::TNameValue>& Elements = {},
                            const std::vector<kovel::TNameValue>& Attrs = {}, const TElemAttrs& ElemAttrs = {}) {
  kovel::Lines lines = RequestWith(Class, Command, Elements, Attrs, ElemAttrs);
  castra::TCallResult r = Service.Send("localhost", lines);
  TRadioCall c;
  c.Ok = r.Ok;
  if (!r.Reply.empty()) kovel::LoadLines(c.Doc, r.Reply);
  return c;
}

// A radio service (Module, of request class Class) inside a service object
// with SESSION, MASTERS and a module in SCRIPT's place that records the
// event script runs; the simulated module on the port COM1.
template <class Module>
class TRadioModuleTest : public ::testing::Test {
 protected:
  explicit TRadioModuleTest(std::string Class) : FClass(std::move(Class)) {}
  void TearDown() override {
    if (service) service->ServiceStop();
  }

  // Starts the service with Settings inside the service's element (COM1
  // and a time-out of 400 ms are given).
  void StartService(const std::string& Settings) {
    service = StartModuleService(home.Path(), log.Port(), ports.Path(),
                                 "<Session><AutoOnline>False</AutoOnline></Session>"
                                 "<Masters><AutoOnline>False</AutoOnline></Masters>"
                                 "<Script><AutoOnline>False</AutoOnline><SessionPool>4</SessionPool></Script><" +
                                     FClass + "><AutoOnline>False</AutoOnline><COMPort>COM1</COMPort>"
                                     "<COMTimeOut>400</COMTimeOut>" + Settings + "</" + FClass + ">",
                                 {&basic, &session, &masters, &script, &module}, basic);
    session.StartupFromConfig(*service);
    masters.StartupFromConfig(*service);
    script.StartupFromConfig(*service);
    module.StartupFromConfig(*service);
  }
  // A request of the service's class; ElemAttrs are element, attribute, value.
  TRadioCall Ask(const std::string& Command, const std::vector<kovel::TNameValue>& Elements = {},
                 const std::vector<kovel::TNameValue>& Attrs = {}, const TElemAttrs& ElemAttrs = {}) {
    return CallRadio(*service, FClass, Command, Elements, Attrs, ElemAttrs);
  }
  bool Logged(const std::string& Needle, std::chrono::milliseconds T = std::chrono::seconds(3)) {
    return log.WaitFor(Needle, T);
  }
  // One named AT parameter command and what it must do.
  struct TATCase {
    const char* Name;
    std::string Command;
    std::vector<kovel::TNameValue> Elements;
    TElemAttrs ElemAttrs;
    std::string Sent;   // the frame data written ("" = nothing)
    std::string Node;   // reply element ...
    std::string Value;  // ... and its text ("" = only Success)
    std::string Error;  // "" = success
  };
  void CheckATCases(const std::vector<TATCase>& Cases) {
    for (const auto& k : Cases) {
      SCOPED_TRACE(k.Name);
      TRadioCall c = Ask(k.Command, k.Elements, {}, k.ElemAttrs);
      if (k.Error.empty()) {
        EXPECT_TRUE(c.Ok) << c.Error();
        if (!k.Node.empty()) {
          EXPECT_EQ(c.Node(k.Node), k.Value);
        }
      } else {
        EXPECT_EQ(c.Error(), k.Error);
      }
      if (k.Sent.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(sim->Frames().empty());
      } else {
        EXPECT_EQ(sim->WaitFrames(1), std::vector<std::string>{FrameHex(k.Sent)});
      }
    }
  }
  // The script runs of one script name.
  std::vector<Params> Runs(const std::string& Name) {
    std::vector<Params> out;
    for (auto& [n, p] : script.Taken()) {
      if (n == Name) out.push_back(p);
    }
    return out;
  }

  std::string FClass;
  TempDir home, ports;
  EventLogCatcher log;
  castra::TBasicSvcMod basic;
  castra::TUserSessionMod session;
  castra::TMastersMod masters;
  TScriptStandIn script;
  Module module;
  std::unique_ptr<castra::TNVAppService> service;
  std::unique_ptr<TXBeeModuleSim> sim;
};

}  // namespace castra_test
