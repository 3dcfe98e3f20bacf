// Test support for the ALARM module used on its own: a host that serves
// the module's requests to itself (loopback look-ups, AllAlarmOFF's
// StoreAlarm) by the routing table, keeps the event scripts asked for, and
// keeps every log line; a device file written from a list of items; and a
// fixture with emulated devices on 127.0.0.3 and 127.0.0.4.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Castra/alarm/AlarmDeviceFile.h"
#include "Castra/alarm/AlarmMod.h"
#include "Castra/core/AppConfig.h"
#include "Castra/core/MainLoop.h"
#include "Castra/core/ModuleHost.h"
#include "Castra/core/RoutingTable.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/AlarmDeviceEmulator.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace alarm_test {

using Params = std::vector<std::pair<std::string, std::string>>;

// Stands in for the server around one ALARM module: a request arrives as lines, is parsed, and is
// either noted as an event script or routed to a handler of the module, whose reply goes back as
// lines. The fixture wires host and module to each other and sends its own commands through the
// same Send, so tests and the module's loopback requests take one path. Logs, scripts and
// loopbacks pile up under one mutex, since commands may run on several threads, and the readers
// return copies. The free functions build the device files and request blocks that go in.
class TAlarmTestHost : public castra::TModuleHost {
 public:
  castra::TServerSettings Cfg;
  // Not owned. While it is null, routed requests fail with the unknown command error.
  castra::TServiceModule* Alarm = nullptr;

  const castra::TServerSettings& Config() const override { return Cfg; }
  castra::TMainLoop& MainLoop() override { return FLoop; }
  // Module and text are joined by a bar, so a test can search for "ALARM|ALARM startup..." and pin
  // the source too. The number is ignored.
  void Log(const std::string& Module, const std::string& Text, int) override {
    std::lock_guard<std::mutex> lk(FMutex);
    FLog.push_back(Module + "|" + Text);
  }
  std::string OwnerName() const override { return "NVAppService"; }
  std::string IBLibraryPath() const override { return ""; }

  castra::TCallResult Send(const std::string&, kovel::Lines& Request) override {
    castra::TCallResult r;
    pugi::xml_document q;
    kovel::LoadLines(q, Request);
    const std::string cls = kovel::GetPathText(q, "Request/Class");
    const std::string cmd = kovel::GetPathText(q, "Request/Command");
    // A script is never run: its name and parameters are kept for Scripts and the call succeeds
    // with an empty Reply. It returns before the loopback list is touched.
    if (cls == "SCRIPT") {
      std::lock_guard<std::mutex> lk(FMutex);
      Params params;
      for (pugi::xml_node item : kovel::FindPath(q, "List/Params").children("Item")) {
        // XmtReplaceXMLText works on top of the decoding the parser has already done, as it does
        // for ErrorText below.
        params.emplace_back(kovel::XmtReplaceXMLText(item.child("Key").text().get(), false),
                            kovel::XmtReplaceXMLText(item.child("Value").text().get(), false));
      }
      FScripts.emplace_back(kovel::GetPathText(q, "Request/Name"), params);
      r.Ok = true;
      return r;
    }
    {
      // The lock ends with this block, before the handler is called. A handler can log or send
      // again on the same thread, and FMutex is not recursive, so holding it would deadlock.
      std::lock_guard<std::mutex> lk(FMutex);
      // Noted before routing, so requests that turn out to be unknown are listed too, as "ALARM
      // GetCachedAlarmList" for example.
      FLoopbacks.push_back(cls + " " + cmd);
    }
    const castra::TRouteClass* route = castra::FindRouteClass(cls);
    const std::string handler = route ? castra::FindRouteHandler(*route, cmd) : "";
    // An unknown class, an unknown command and a module not yet set all end in this one error.
    if (handler.empty() || Alarm == nullptr) {
      r.ErrorText = "unknown class or command";
      return r;
    }
    castra::TRequestView view(q);
    pugi::xml_document a;
    castra::TReplyWriter reply(a);
    // False means the handler did not run, as after Shutdown; Reply then stays empty. A command
    // that ran and failed instead returns a full Reply with Ok false.
    if (!Alarm->CallHandler(handler, view, reply)) {
      r.ErrorText = "service not ready";
      return r;
    }
    r.Reply = kovel::SaveLines(reply.Doc());
    r.Ok = reply.Status() == "Success";
    r.ErrorText = kovel::XmtReplaceXMLText(kovel::GetPathText(reply.Doc(), "Reply/ErrorText"), false);
    return r;
  }

  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lk(FMutex);
    return FLog;
  }
  // Takes no lock itself because LogLines does; locking here as well would block on the same
  // mutex. The search runs on a copy.
  bool Logged(const std::string& Needle) {
    for (const auto& l : LogLines()) {
      if (l.find(Needle) != std::string::npos) return true;
    }
    return false;
  }
  // The event scripts asked for: name and parameters.
  std::vector<std::pair<std::string, Params>> Scripts() {
    std::lock_guard<std::mutex> lk(FMutex);
    return FScripts;
  }
  std::vector<std::string> Loopbacks() {
    std::lock_guard<std::mutex> lk(FMutex);
    return FLoopbacks;
  }

 private:
  castra::TMainLoop FLoop;
  // Guards the three lists below and nothing else.
  std::mutex FMutex;
  std::vector<std::string> FLog;
  std::vector<std::pair<std::string, Params>> FScripts;
  std::vector<std::string> FLoopbacks;
};

// One Item of the device file.
struct TItem {
  std::string Name;
  std::string Host;
  int Port = 27103;
  std::string Type = "PULSOR";
  std::string Group = "Line1";
  // Kept as text, like Alert, so that a test can write spellings such as "true".
  std::string Enabled = "True";
  std::string Alert = "False";
  std::string PortText;  // when set, written in place of Port
};

// The default stamp is fixed so that tests can compare it and send it back as LastUpdate.
inline void WriteDeviceFile(const std::string& Path, const std::vector<TItem>& Items,
                            const std::string& LastUpdate = "2024/01/02 03:04:05") {
  std::vector<castra_test::TAlarmDeviceFileItem> file;
  for (const TItem& i : Items) {
    // The order differs from TItem: Alert comes before Group and Enabled. The values are passed as
    // strings, so a swapped pair would go unnoticed by the compiler.
    file.push_back({i.Name, i.Host, i.PortText.empty() ? std::to_string(i.Port) : i.PortText, i.Type, i.Alert,
                    i.Group, i.Enabled});
  }
  castra_test::WriteAlarmDeviceFile(Path, file, LastUpdate);
}

// A request of class ALARM; Block, when given, adds the blocks after Request.
inline kovel::Lines AlarmRequest(const std::string& Command, const Params& Elements = {},
                                 const Params& Attrs = {},
                                 const std::function<void(pugi::xml_node Message)>& Block = nullptr) {
  kovel::Lines lines = castra::BuildRequest("ALARM", Command, Elements, Attrs);
  if (!Block) return lines;
  pugi::xml_document doc;
  kovel::LoadLines(doc, lines);
  Block(doc.document_element());
  return kovel::SaveLines(doc);
}

// The Document/Rundle block of StoreAlarm with the elements named ON.
inline std::function<void(pugi::xml_node)> Rundle(const std::vector<std::string>& On) {
  return [On](pugi::xml_node Message) {
    pugi::xml_node r = Message.append_child("Document").append_child("Rundle");
    for (const char* e : {"Red", "Yellow", "Green", "BlinkingRed", "BlinkingYellow", "BlinkingGreen",
                          "Beep1", "Beep2"}) {
      bool on = false;
      for (const auto& o : On) on = on || o == e;
      r.append_child(e).text() = on ? "ON" : "OFF";
    }
  };
}

// The ALARM module with a test host and a device file in a folder of its
// own, and two emulated devices.
class AlarmFixture : public ::testing::Test {
 protected:
  using Fault = castra_test::TAlarmDeviceEmulator::TFault;

  // Only wires things up. The module is not started, so a test can still change the timing or
  // write its own device file first.
  AlarmFixture() {
    host.Alarm = &mod;
    host.Cfg.EditSection<castra::TAlarmSettings>().AlarmDeviceFile = File();
    mod.AttachHost(host);
    mod.SetTiming({1000, 500, 1500, 3000});
  }
  // Skips the stop when the test has already shut the module down or its start failed. This body
  // runs before any member is destroyed, so host and devices are still there.
  ~AlarmFixture() override {
    if (mod.Online()) mod.Shutdown();
  }

  std::string File() const { return dir.Path() + "/alarmdevice.xml"; }
  TItem Item(const std::string& Name, castra_test::TAlarmDeviceEmulator& Dev,
             const std::string& Type = "PULSOR", const std::string& Group = "Line1") {
    TItem i;
    i.Name = Name;
    i.Host = Dev.Address();
    // The emulator's own port is used, not the default 27103 of TItem.
    i.Port = Dev.Port();
    i.Type = Type;
    i.Group = Group;
    return i;
  }
  // The file must be written first because the start builds the table from it. Errors raised by
  // the start pass through to the test.
  void Start(const std::vector<TItem>& Items) {
    WriteDeviceFile(File(), Items);
    mod.StartupFromConfig(host);
  }
  // The UID of the device of that name.
  std::string UID(const std::string& Name) {
    for (const auto& d : mod.DeviceRecords()) {
      if (d.Name == Name) return d.UID;
    }
    return "";
  }
  // Gives a default record when the name is not in the table, so check a field such as Name where
  // that matters.
  castra::TAlarmDeviceRecord Record(const std::string& Name) {
    for (const auto& d : mod.DeviceRecords()) {
      if (d.Name == Name) return d;
    }
    return {};
  }
  // Returns the reply alone. When Send fails before a handler has run, its error text is dropped
  // and the lines are empty.
  kovel::Lines Call(const std::string& Command, const Params& Elements = {}, const Params& Attrs = {},
                    const std::function<void(pugi::xml_node)>& Block = nullptr) {
    kovel::Lines q = AlarmRequest(Command, Elements, Attrs, Block);
    castra::TCallResult r = host.Send("localhost", q);
    return r.Reply;
  }
  // The Result and ErrorText of a reply, as "Success" or "Fail:<text>".
  static std::string Outcome(const kovel::Lines& Reply) {
    const std::string result = castra_test::ReplyResult(Reply);
    if (result != "Fail") return result;
    return "Fail:" + kovel::XmtReplaceXMLText(kovel::GetReplyNode("ErrorText", Reply), false);
  }

  // Members are destroyed from the last to the first, so the module goes before the host it is
  // attached to, and the folder with the device file goes last.
  castra_test::TempDir dir;
  TAlarmTestHost host;
  castra::TAlarmMod mod;
  castra_test::TAlarmDeviceEmulator dev3{"127.0.0.3"};
  castra_test::TAlarmDeviceEmulator dev4{"127.0.0.4"};
};

}  // namespace alarm_test
