// The radio tools' test bench: the real server with the ZB or XBEE service
// on COM1, a link in a port folder made by socat to the project's module
// simulator (a ZigBee coordinator with its routers and end devices, or an
// XBee 802.15.4 module and its nodes), which records every frame it gets.
// The windows run offscreen; the boxes go to scripted dialogs and the
// modal dialogs to a driver the test gives.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QTreeWidgetItem>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Clients/RadioTools/ConfigEditor.h"
#include "Clients/RadioTools/MainForm.h"
#include "Clients/RadioTools/RadioKind.h"
#include "support/CastraServer.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"
#include "tools/XbeeModuleSim.h"

namespace radiotest {

// One AT command frame the module received.
struct TATFrame {
  bool Remote = false;
  std::string Address;  // the 64-bit destination of a remote command
  std::string AT;       // "NI"
  std::string Param;    // hex
};

// Hex digits as the bytes they stand for.
inline std::string HexText(const std::string& Hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < Hex.size(); i += 2) out += static_cast<char>(std::stoi(Hex.substr(i, 2), nullptr, 16));
  return out;
}

// The AT command frames (local 0x08, remote 0x17) among whole frames.
inline std::vector<TATFrame> ATFrames(const std::vector<std::string>& Frames) {
  std::vector<TATFrame> out;
  for (const std::string& f : Frames) {
    if (f.size() < 16) continue;
    const std::string api = f.substr(6, 2);
    TATFrame a;
    std::size_t at = 0;
    if (api == "08") {
      at = 10;
    } else if (api == "17") {
      a.Remote = true;
      a.Address = f.substr(10, 16);
      at = 32;
    } else {
      continue;
    }
    a.AT = HexText(f.substr(at, 4));
    a.Param = f.substr(at + 4, f.size() - at - 4 - 2);
    out.push_back(a);
  }
  return out;
}

// "AT=param" of the frames that change something (a value, or WR).
inline std::vector<std::string> Writes(const std::vector<std::string>& Frames) {
  std::vector<std::string> out;
  for (const TATFrame& a : ATFrames(Frames)) {
    if (!a.Param.empty() || a.AT == "WR") out.push_back(a.AT + "=" + a.Param);
  }
  return out;
}

class RadioToolBench {
 public:
  RadioToolBench(const std::string& Class, bool ZigBee) {
    sim = std::make_unique<castra_test::TXBeeModuleSim>(ports.Path(), "COM1", ZigBee);
    castra_test::CastraServer::Options o;
    o.Settings["ServiceMain/SerialPortFolder"] = ports.Path();
    o.Settings["Class/" + Class + "/AutoOnline"] = "True";
    o.Settings["Class/" + Class + "/COMPort"] = "COM1";
    o.Settings["Class/" + Class + "/COMTimeOut"] = "600";
    o.Settings["Class/" + Class + "/ATCommandMaxRetry"] = "0";
    server = std::make_unique<castra_test::CastraServer>(o);
  }
  bool Start(const std::string& Class) {
    server->Start();
    return server->WaitModule(Class, "ONLINE") && server->WaitModule("MASTERS", "ONLINE") &&
           server->WaitModule("SESSION", "ONLINE");
  }
  // Sim commands; each must answer "ok".
  void Sim(const std::string& Line) { ASSERT_EQ(sim->Cmd(Line), "ok") << Line; }

  castra_test::TempDir ports;
  std::unique_ptr<castra_test::TXBeeModuleSim> sim;
  std::unique_ptr<castra_test::CastraServer> server;
};

// Selects the one row whose serial number is Serial; false when none.
inline bool SelectSerial(radiotools::TMainForm& Form, const QString& Serial) {
  Form.List()->clearSelection();
  for (int i = 0; i < Form.List()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = Form.List()->topLevelItem(i);
    if (item->text(1) == Serial) {
      item->setSelected(true);
      return true;
    }
  }
  return false;
}

// The row of Serial as its cells.
inline QStringList RowOf(radiotools::TMainForm& Form, const QString& Serial) {
  for (int i = 0; i < Form.List()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = Form.List()->topLevelItem(i);
    if (item->text(1) != Serial) continue;
    QStringList cells;
    for (int c = 0; c < item->columnCount(); ++c) cells << item->text(c);
    return cells;
  }
  return {};
}

// Runs the settings editor on the row of Serial; Drive works the editor
// and says OK (true) or Cancel. The frames the module got meanwhile;
// Shown tells whether the editor came up at all.
inline std::vector<std::string> RunEditor(radiotools::TMainForm& Form, castra_test::TXBeeModuleSim& Sim,
                                          const QString& Serial,
                                          const std::function<bool(radiotools::TDetailConfigForm&)>& Drive,
                                          bool* Shown = nullptr) {
  EXPECT_TRUE(SelectSerial(Form, Serial));
  bool shown = false;
  Form.ShowModal = [&](QDialog& D) {
    shown = true;
    auto& editor = dynamic_cast<radiotools::TDetailConfigForm&>(D);
    D.setResult(0);
    if (!Drive(editor)) return int(QDialog::Rejected);
    editor.accept();
    return D.result();
  };
  Form.ModifyOrtley();
  Form.ShowModal = [](QDialog&) { return int(QDialog::Rejected); };
  if (Shown != nullptr) *Shown = shown;
  return Sim.Frames();
}

}  // namespace radiotest
