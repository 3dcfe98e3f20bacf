// CSVIF's I/O board packets on the running server: DIRUVAZA drives the
// board simulated on a pseudo-terminal linked into the port folder.
#include <memory>

#include "support/CsvifTest.h"
#include "tools/TavroBoardSim.h"

using namespace csvif_test;
using namespace castra_test;

namespace {

class CsvifBoard : public CsvifServer {
 protected:
  void SetUp() override {
    board = std::make_unique<TTavroBoardSim>(ports.Path() + "/COM5");
    CastraServer::Options o;
    o.Settings["ServiceMain/SerialPortFolder"] = ports.Path();
    o.Settings["Class/DIRUVAZA/AutoOnline"] = "True";
    o.Settings["Class/DIRUVAZA/COMPort"] = "COM5";
    StartServer(o);
    ASSERT_TRUE(Server->WaitModule("DIRUVAZA", "ONLINE")) << Server->StderrText();
  }
  void TearDown() override {
    if (Server) Server->Stop();
  }
  // Answers Command with Value as the board does.
  void Answer(const std::string& Command, const std::string& Value) {
    board->Rule(Command, Command + ">" + Value + TTavroBoardSim::End());
  }

  TempDir ports;
  std::unique_ptr<TTavroBoardSim> board;
};

}  // namespace

TEST_F(CsvifBoard, UpdatesBecomeBoardCommandsInPacketOrder) {
  TCsvAnswer r = Packet("TAVRO_DEVICE_UPDATE", Items({{"IO_3", "ON"},
                                                      {"POS_1", "90"},
                                                      {"Other", "x"},
                                                      {"io_4", "ON"},
                                                      {"PWM_2", "on"},
                                                      {"DUTY_1", "50% <&>"},
                                                      {"SERVO_0", "ON"}}));
  EXPECT_EQ(r.Items.Titles(), (kovel::Lines{"ResultStatus", "ErrorMessage"}));
  EXPECT_EQ(r.Status(), "Success") << r.Error();
  // The value reaches the board exactly, the protocol's escapes undone;
  // a command sent again is a retry the server logged.
  std::size_t repeats = 0;
  EXPECT_EQ(board->CommandsOnce(repeats),
            (std::vector<std::string>{"do3 1", "pos1 90", "pwm2 0", "duty1 50% <&>", "servo0 1"}));
  EXPECT_EQ(TTavroBoardSim::LoggedRetries([&] { return Server->Log().Messages("DIRUVAZA"); }, repeats), repeats);

  // A line end or other control character in a title or a value would
  // split the board command: the packet is refused before anything goes
  // out.
  struct Case {
    const char* What;
    TCsvItems Request;
  } refused[] = {
      {"a line end in a value", Items({{"POS_1", "90"}, {"POS_2", "90\rdo0 1"}})},
      {"a control character in a title", Items({{"IO_1\rdo0", "ON"}})},
      {"a tab in a value", Items({{"DUTY_2", "5\t0"}})},
  };
  for (const auto& c : refused) {
    board->ClearCommands();
    r = Packet("TAVRO_DEVICE_UPDATE", c.Request);
    EXPECT_EQ(r.Status(), "Fail") << c.What;
    EXPECT_EQ(r.Error(), "parameter error") << c.What;
    EXPECT_TRUE(board->Commands().empty()) << c.What;
  }
}

TEST_F(CsvifBoard, ReadingsByInfo) {
  board->Inputs = 0xA5;
  board->Pwm = 0b10;
  board->Servo = 0b10000001;
  for (int i = 0; i < 4; ++i) board->Set("ad", i, std::to_string(100 + i));
  board->Set("duty", 1, "25");
  board->Set("duty", 2, "75");
  board->Set("pos", 7, "180");

  TCsvAnswer r = Packet("TAVRO_DEVICE_GET", Items({{"Info", "IO"}}));
  ASSERT_EQ(r.Status(), "Success") << r.Error();
  EXPECT_EQ(r.Items.Titles().size(), 2u + 8);
  for (int bit = 0; bit < 8; ++bit)
    EXPECT_EQ(r["IO_" + std::to_string(bit)], (0xA5 >> bit & 1) ? "ON" : "OFF") << bit;

  r = Packet("TAVRO_DEVICE_GET", Items({{"Info", "AD"}}));
  EXPECT_EQ(r.Items.Titles(), (kovel::Lines{"ResultStatus", "ErrorMessage", "AD_0", "AD_1", "AD_2", "AD_3"}));
  EXPECT_EQ(r["AD_3"], "103");

  r = Packet("TAVRO_DEVICE_GET", Items({{"Info", "PWM"}}));
  EXPECT_EQ(r.Items.Titles(), (kovel::Lines{"ResultStatus", "ErrorMessage", "PWM_1", "PWM_2", "DUTY_1", "DUTY_2"}));
  EXPECT_EQ(r["PWM_1"], "ON");
  EXPECT_EQ(r["PWM_2"], "OFF");
  EXPECT_EQ(r["DUTY_2"], "75");

  r = Packet("TAVRO_DEVICE_GET", Items({{"Info", "SERVO"}}));
  ASSERT_EQ(r.Items.Titles().size(), 2u + 16);
  EXPECT_EQ(r.Items.Titles()[2], "SERVO_0");
  EXPECT_EQ(r.Items.Titles()[10], "POS_0");
  EXPECT_EQ(r["SERVO_0"], "ON");
  EXPECT_EQ(r["SERVO_1"], "OFF");
  EXPECT_EQ(r["SERVO_7"], "ON");
  EXPECT_EQ(r["POS_7"], "180");
  EXPECT_EQ(r["POS_0"], "0");

  // Any other Info, in another case or none: nothing is asked.
  for (const char* info : {"", "io", "Everything"}) {
    board->ClearCommands();
    r = Packet("TAVRO_DEVICE_GET", info[0] ? Items({{"Info", info}}) : TCsvItems());
    EXPECT_EQ(r.Items.Titles(), (kovel::Lines{"ResultStatus", "ErrorMessage"})) << info;
    EXPECT_TRUE(board->Commands().empty()) << info;
  }
}

TEST_F(CsvifBoard, AllAddsTheBoardSettings) {
  // The board's firmware knows no setting commands: the first fails.
  TCsvAnswer r = Packet("TAVRO_DEVICE_GET", Items({{"Info", "ALL"}}));
  EXPECT_EQ(r.Error(), "command error");
  // What came before the failure stays in the reply.
  EXPECT_EQ(r.Items.Titles().size(), 2u + 8 + 4 + 4 + 16);

  Answer("signal_read", "31");
  Answer("signal_timer", "100");
  Answer("signal_event", "$a");
  Answer("change_detect", "0x1ff");
  Answer("count_high", "7");
  Answer("count_check", "8");
  Answer("sampling_rate", "1000 Hz");
  Answer("dcfg", "x3");
  Answer("pullup", "1");
  Answer("version", "TAVRO <v1.2>");
  r = Packet("TAVRO_DEVICE_GET", Items({{"Info", "ALL"}}));
  ASSERT_EQ(r.Status(), "Success") << r.Error();
  EXPECT_EQ(r.Items.Titles().size(), 2u + 8 + 4 + 4 + 16 + 10);
  EXPECT_EQ(r["SIGNAL_DATA"], "1F");
  EXPECT_EQ(r["SIGNAL_TIMER"], "100");
  EXPECT_EQ(r["SIGNAL_EVENT"], "0A");
  EXPECT_EQ(r["CHANGE_DETECT"], "1FF");
  EXPECT_EQ(r["DCFG"], "03");
  EXPECT_EQ(r["SAMPLING_RATE"], "1000 Hz");
  EXPECT_EQ(r["VERSION"], "TAVRO <v1.2>");

  // Answers that do not fit the request.
  struct Case {
    const char* What;
    std::string Bytes;
    std::string Error;
  } cases[] = {
      {"another command's answer", "version>1" + TTavroBoardSim::End(), "illegal device response"},
      {"no value mark", "signal_read 31" + TTavroBoardSim::End(), "invalid device response"},
      {"no number", "signal_read>zz" + TTavroBoardSim::End(), "'zz' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    board->Rule("signal_read", c.Bytes);
    EXPECT_EQ(Packet("TAVRO_DEVICE_GET", Items({{"Info", "ALL"}})).Error(), c.Error) << c.What;
  }
}
