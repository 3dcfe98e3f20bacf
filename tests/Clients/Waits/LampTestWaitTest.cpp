// Vesper's lamp test on a desktop against a server that stops answering:
// its first step, the read of every target before any lamp is set, waits
// with the busy box and Cancel, and Esc typed into the box through the X
// server ends it at once, with no box and no lamp changed.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>

#include "Clients/Vesper/MainForm.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Waits/WaitProbe.h"
#include "support/AlarmDeviceEmulator.h"
#include "support/CastraServer.h"
#include "support/ScriptedDialogs.h"

TEST(LampTestWait, TheReadOfTheTargetsEndsOnEscWithNoLampSet) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no virtual X server with openbox here";
  castra_test::TAlarmDeviceEmulator device("127.0.0.3");
  castra_test::CastraServer server;
  castra_test::WriteAlarmDeviceFile(server.ConfigFolder() + "/alarmdevice.xml",
                                    {castra_test::AlarmDeviceItem("P1", device)});
  server.Start();
  ASSERT_TRUE(server.WaitModule("ALARM", "ONLINE", std::chrono::seconds(30))) << server.StderrText();
  castra_test::ScriptedDialogs dialogs;
  vesper::TMainForm form;
  form.UseServer("127.0.0.1", server.Port(), "");
  form.ShowModal = [](QDialog&) { return false; };
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.UpdateAlarmList();
  ASSERT_EQ(form.List()->topLevelItemCount(), 1);
  form.SelectAllDevices();
  device.SetSignal(0x01);

  server.Freeze();
  waits_test::TWaitProbe probe(&form);
  form.LampTestClick();
  probe.Settle();
  server.Thaw();
  ASSERT_EQ(probe.Waits.size(), 1u) << "one wait, ended by Esc";
  waits_test::ExpectEscEnded(probe.Waits[0]);
  EXPECT_FALSE(castra::ui::TRequestRunner::AnyRunning());
  EXPECT_EQ(dialogs.Texts(),
            QStringList{QStringLiteral("アラームデバイスのランプとブザーの試験を行います。続けますか?")});
  EXPECT_EQ(device.Signal(), 0x01) << "no lamp was set";
}
