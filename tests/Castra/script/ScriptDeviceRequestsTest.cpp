// The requests the alarm device, MQTT and mail script functions send, as
// their services see them, and the replies only a service of the test's
// own can give: A/D buffers of the wrong length or with values that do not
// read, end point lists with numbers that do not read, device look-ups that
// refuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Castra/script/ScriptFunction.h"
#include "ScriptTestSupport.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

using namespace script_test;
using castra::TCallResult;
using castra::TLUASessionPool;
using castra::script::TScriptFunction;

namespace {

// The request as RequestSummary shows it (with the elements' attributes),
// then " +" and the leaves of every payload block with their parent's name
// ("Header/Subject=text").
std::string Summary(const kovel::Lines& Request) {
  // The part shared with the radio tests comes first. It is just text, so the request is parsed
  // again below to reach the payload blocks.
  std::string out = RequestSummary(Request, true);
  pugi::xml_document d;
  kovel::LoadLines(d, Request);
  // A std::function and not auto, because the lambda calls itself by name. It captures itself and
  // out by reference, which holds as long as it is used within this call.
  std::function<void(pugi::xml_node)> leaves = [&](pugi::xml_node n) {
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      // An element counts as a container when its first child is an element, and as a leaf
      // otherwise. An empty container is therefore shown as a leaf: mail_send without lines gives
      // "Body/Records=", with lines "Records/Item=a".
      if (c.first_child().type() == pugi::node_element) {
        leaves(c);
      } else {
        out += std::string(" ") + n.name() + "/" + c.name() + "=" + c.text().get();
      }
    }
  };
  for (pugi::xml_node block : d.document_element().children()) {
    const std::string name = block.name();
    // Just the direct children of the root are filtered here. The Header inside a mail's payload
    // is reached through leaves and does appear in the text.
    if (name == "Header" || name == "Request" || block.type() != pugi::node_element) continue;
    out += " +";
    leaves(block);
  }
  return out;
}

// Returns a string of its own, since the text pugixml hands out belongs to the document that ends
// with this function.
std::string CommandOf(const kovel::Lines& Request) {
  pugi::xml_document d;
  kovel::LoadLines(d, Request);
  return kovel::FindPath(d, "Request/Command").text().get();
}

// A "Success" reply to Request with the Reply children Nodes and, when
// given, a payload block written by Block.
kovel::Lines Reply(const kovel::Lines& Request, const std::vector<std::pair<std::string, std::string>>& Nodes,
                   const std::function<void(pugi::xml_node Message)>& Block = {}) {
  kovel::Lines r = ReplyTo(Request, true, Nodes);
  // Without a block the lines go back as ReplyTo made them, with no detour through a document.
  if (!Block) return r;
  pugi::xml_document d;
  kovel::LoadLines(d, r);
  // Block adds its elements to the root, beside the parts ReplyTo wrote. It works with plain text:
  // pugixml does the XML escaping on saving, so what is left for a test to write is the services'
  // own form such as "@#60;".
  Block(d.document_element());
  return kovel::SaveLines(d);
}

// Turns reply lines into the result of a call. Success is read from the reply itself, so a handler
// can return ReplyTo(q, false, ...) and needs no second way to say that it failed.
TCallResult Answered(kovel::Lines Reply) {
  TCallResult r;
  pugi::xml_document d;
  kovel::LoadLines(d, Reply);
  r.Ok = kovel::GetPathText(d, "Reply/Result") == "Success";
  r.ErrorText = kovel::GetPathText(d, "Reply/ErrorText");
  // Moved last, because the parse above still reads the lines from the parameter.
  r.Reply = std::move(Reply);
  return r;
}

// The samples "0,1,2,..." of Count items, 20 to a line as ALARM writes them.
std::string Samples(int Count, int Base) {
  std::string text = "\n";
  for (int i = 0; i < Count; ++i) {
    text += std::to_string(Base + i);
    // No comma follows the last item, so Count items have Count - 1 commas and a reader sees no
    // empty item at the end. With i = 19 the sum is 20 and the line is broken after the comma.
    if (i + 1 < Count) text += (i + 1) % 20 == 0 ? ",\n" : ",";
  }
  return text + "\n";
}

// Plays the services with one handler. The look-up is answered from uid, type and lost, other
// commands from replies when they have an entry there, and the rest with a bare Success. Tests
// change these fields between runs.
class AlarmMailMqttRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // The notes are kept outside the fixture, so whatever an earlier test left there has to be
    // dropped first.
    TakeNotes();
    // Works on a copy of the function table. t_note has to be added before the pool is built,
    // because the pool is given the table when it is constructed.
    std::vector<TScriptFunction> f = castra::script::ScriptFunctionTable();
    f.push_back({"t_note", &t_note});
    pool = std::make_shared<TLUASessionPool>(1, folder.Path(), f, &host, host.LogLines.Sink());
    // A fatal failure in SetUp keeps GoogleTest from running the test body, which would otherwise
    // work with a pool that did not start.
    ASSERT_TRUE(pool->InitPool());
    // A reachable device of the type the test sets; every command succeeds.
    host.Answer = [this](const kovel::Lines& q) {
      const std::string command = CommandOf(q);
      // Answered ahead of replies, so an entry for FindDeviceByName there would have no effect.
      // The three fields are read at the time of the request, and a test steers the look-up by
      // assigning them before Run.
      if (command == "FindDeviceByName") return Answered(Reply(q, {{"UID", uid}, {"Type", type}, {"LostConnection", lost}}));
      auto special = replies.find(command);
      if (special != replies.end()) return Answered(special->second(q));
      return Answered(Reply(q, {}));
    };
  }
  std::string Run(const std::string& Source) { return RunText(*pool, RunOf(Source)); }
  // The requests sent since the last call.
  std::vector<kovel::Lines> NewRequests() {
    // The host is expected to return its full list each time, and seen marks how much of it was
    // handed out already. Both have to agree, or the start iterator would point past the end.
    std::vector<kovel::Lines> all = host.TakeRequests();
    std::vector<kovel::Lines> out(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return out;
  }
  // Goes through NewRequests and so uses the requests up: a call of NewRequests right after it
  // finds nothing.
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    for (const auto& q : NewRequests()) out.push_back(CommandOf(q));
    return out;
  }
  size_t seen = 0;

  // The defaults describe a device that passes the checks of the rundle_* and alarm_* functions
  // alike: found, of a type both accept, and with an empty lost, which means that it is not marked
  // as lost.
  std::string uid = "AR1", type = "PULSOR", lost;
  // Keyed by the command. The values are functions of the request because a reply is built from
  // the request it answers.
  std::map<std::string, std::function<kovel::Lines(const kovel::Lines&)>> replies;
  // Members are destroyed in reverse order, so the pool goes first, while the host and the folder
  // it was set up with still exist. Keep pool last.
  TScriptFolder folder;
  TFakeHost host;
  std::shared_ptr<TLUASessionPool> pool;
};

// A/D buffer replies: channel texts given per channel (CH1..CH4).
std::function<kovel::Lines(const kovel::Lines&)> ADReply(const std::vector<std::string>& Data,
                                                         const std::string& MaxValue = "1023",
                                                         const std::string& Overflow = "1") {
  // Copies the arguments, since the function is stored in replies and called after ADReply has
  // returned. The inner lambda may use references, as Reply calls it before it returns.
  return [=](const kovel::Lines& q) {
    return Reply(q, {{"UID", "AR1"}}, [&](pugi::xml_node m) {
      pugi::xml_node buffer = m.append_child("Document").append_child("ADBuffer");
      for (int ch = 1; ch <= 4; ++ch) {
        pugi::xml_node c = buffer.append_child(("CH" + std::to_string(ch)).c_str());
        // Overflow is given to CH1 alone and the others get "0", so the script can tell whether a
        // summary came from its own channel. Data is the ninth value and the one that does not go
        // into the summary table, which leaves eight fields.
        const std::pair<const char*, std::string> values[] = {
            {"Overflow", ch == 1 ? Overflow : "0"}, {"NextWritePointer", "10"}, {"TransferPointer", "3"},
            {"Sample", "1024"}, {"MeanValue", "512"}, {"MaxValue", MaxValue}, {"MinValue", "0"},
            {"LastValue", "9"}, {"Data", Data[static_cast<size_t>(ch - 1)]}};
        for (const auto& [name, text] : values) c.append_child(name).text() = text.c_str();
      }
    });
  };
}

// The results of alarm_adbuff_get('d') in a few words.
const char* kADNotes =
    "local r = {alarm_adbuff_get('d')} "
    "local n = 0 for _ in pairs(r[9]) do n = n + 1 end "
    "t_note(#r, r[1], #r[2], r[2][1], r[2][1024], r[8][1], r[3].Overflow, r[5].Overflow, r[3].LastValue, "
    "r[3].NextWritePointer, r[3].MaxValue, n)";

}  // namespace

// For device functions two requests go out, the look-up and the command, and the last one is
// compared. Elements are matched in order and with their attributes, so a change in the order of a
// request's elements fails here too.
TEST_F(AlarmMailMqttRequests, EachFunctionSendsItsCommandWithItsAttributesAndElements) {
  // On and off follow Lua's truth: 0 gives BlinkingRed=ON and nil gives Beep2=OFF. An output value
  // is written in hex with at least two digits and no upper limit: 5 is 05, 255 is FF, 300 is 12C,
  // and 'x' counts as 00. In alarm_adrange_flag_set the third argument picks HIGH or LOW and the
  // fourth ON or OFF.
  struct Case {
    // mqtt_publish takes QoS, retain and message id in that order, so 1, 0, 5 gives QoS=1,
    // Retain=True and MessageID=5, and a QoS of 'q' becomes 0. A string payload is escaped, a hex
    // payload is passed on as given, even "0a<&".
    const char* call;
    // For mail_send a table in fourth place supplies the lines and what follows it is ignored;
    // otherwise each further argument is a line. mail_receive deletes after reading unless told
    // false.
    const char* request;  // the last request the call sent
  } cases[] = {
      // alarm devices: the look-up, then the command for the UID
      {"rundle_get('a<b')", "ALARM FetchAlarm | UID=AR1"},
      {"rundle_set('d', 'BlinkingRed', 0)", "ALARM FetchAndUpdateAlarm | UID=AR1 BlinkingRed=ON"},
      {"rundle_set('d', 'Beep2', nil)", "ALARM FetchAndUpdateAlarm | UID=AR1 Beep2=OFF"},
      {"rundle_message('d', 'Pump <3> & [A]')", "ALARM StoreMessage | UID=AR1 Message=Pump @#60;3@#62; @#38; @#91;A@#93;"},
      {"rundle_reset('d')", "ALARM ResetAlarm | UID=AR1"},
      {"rundle_clock('d')", "ALARM SyncClock | UID=AR1"},
      {"alarm_dout_get('d')", "ALARM GetDOUTPUT | UID=AR1"},
      {"alarm_din_get('d')", "ALARM GetDINPUT | UID=AR1"},
      {"alarm_dout_set('d', 5)", "ALARM PutDOUTPUT | UID=AR1 DOUTPUT=05"},
      {"alarm_dout_set('d', 255)", "ALARM PutDOUTPUT | UID=AR1 DOUTPUT=FF"},
      {"alarm_dout_set('d', 300)", "ALARM PutDOUTPUT | UID=AR1 DOUTPUT=12C"},
      {"alarm_dout_set('d', 'x')", "ALARM PutDOUTPUT | UID=AR1 DOUTPUT=00"},
      {"alarm_adrange_flag_set('d', 2, true, false)",
       "ALARM UpdateADRangeCheckRunFlag | UID=AR1 MessageBackup=Yes AD2_HIGH=OFF"},
      {"alarm_adrange_flag_set('d', 4, nil, 0)", "ALARM UpdateADRangeCheckRunFlag | UID=AR1 MessageBackup=Yes AD4_LOW=ON"},
      {"alarm_adbuff_get('d')", "ALARM GetADBuffer summary_only=no | UID=AR1"},
      {"alarm_network_reset('any', 1)", "ALARM AllAlarmLostConnectionReset |"},
      {"alarm_all_list()", "ALARM GetCachedAlarmList |"},
      {"alarm_sysalert_list()", "ALARM GetCachedAlarmList |"},
      // MQTT
      {"mqtt_all_list()", "MQTT GetEndPointList |"},
      {"mqtt_find_endpoint('T&1')", "MQTT FindEndPoint | TitleOrClientID=T@#38;1"},
      {"mqtt_open('c[1]')", "MQTT CreateEndPoint | ClientID=c@#91;1@#93;"},
      {"mqtt_close('c')", "MQTT RemoveEndPoint | ClientID=c"},
      {"mqtt_connect('c')", "MQTT CONNECT wait_time=1000 | ClientID=c CleanSession=True"},
      {"mqtt_connect('c', false)", "MQTT CONNECT wait_time=1000 | ClientID=c CleanSession=False"},
      {"mqtt_connect('c', 0)", "MQTT CONNECT wait_time=1000 | ClientID=c CleanSession=True"},
      {"mqtt_disconnect('c')", "MQTT DISCONNECT | ClientID=c"},
      {"mqtt_ping('c')", "MQTT PINGREQ wait_time=1000 | ClientID=c"},
      {"mqtt_subscribe('c')",
       "MQTT SUBSCRIBE wait_time=1000 | ClientID=c MessageID= SubscribeTopicList= SubscribeReqQoSList="},
      {"mqtt_subscribe('c', 'a/<b>,c', '1,2', 7)",
       "MQTT SUBSCRIBE wait_time=1000 | ClientID=c MessageID=7 SubscribeTopicList=a/@#60;b@#62;,c "
       "SubscribeReqQoSList=1,2"},
      {"mqtt_unsubscribe('c')", "MQTT UNSUBSCRIBE wait_time=1000 | ClientID=c MessageID= UnsubscribeTopicList="},
      {"mqtt_unsubscribe('c', 't%', '9')", "MQTT UNSUBSCRIBE wait_time=1000 | ClientID=c MessageID=9 UnsubscribeTopicList=t@#37;"},
      {"mqtt_publish('c', 't*', 'p&q', 1, 0, 5)",
       "MQTT PUBLISH wait_time=20000 | ClientID=c MessageID=5 Topic=t@#42; Payload[encode=string]=p@#38;q "
       "Retain=True QoS=1"},
      {"mqtt_publish('c', 't', 'x', 'q')",
       "MQTT PUBLISH wait_time=20000 | ClientID=c MessageID= Topic=t Payload[encode=string]=x Retain=False QoS=0"},
      {"mqtt_publish('c', 't', 'x', 0, false, 0)",
       "MQTT PUBLISH wait_time=20000 | ClientID=c MessageID=0 Topic=t Payload[encode=string]=x Retain=False QoS=0"},
      {"mqtt_publish_hex('c', 't', '0a<&', 2, nil)",
       "MQTT PUBLISH wait_time=20000 | ClientID=c MessageID= Topic=t Payload[encode=hex]=0a<& Retain=False QoS=2"},
      // MAIL
      {"mail_send('to@x', 'me@x', 'S<1>')",
       "MAIL SendMail length_check=no | + Header/Recipients=to@x Header/From=me@x Header/Cc= Header/Bcc= "
       "Header/Subject=S@#60;1@#62; Header/Priority=3 Body/Records="},
      {"mail_send('to@x', 'me@x', 'S', {'l&1', 'l2'}, 'not a line')",
       "MAIL SendMail length_check=no | + Header/Recipients=to@x Header/From=me@x Header/Cc= Header/Bcc= "
       "Header/Subject=S Header/Priority=3 Records/Item=l@#38;1 Records/Item=l2"},
      {"mail_send('to@x', 'me@x', 'S', 'a', 'b')",
       "MAIL SendMail length_check=no | + Header/Recipients=to@x Header/From=me@x Header/Cc= Header/Bcc= "
       "Header/Subject=S Header/Priority=3 Records/Item=a Records/Item=b"},
      {"get_authorized_session('a&b@x')", "MAIL GetPooledSession | From=a@#38;b@x"},
      {"mail_retrieve_header()", "MAIL SearchMail |"},
      {"mail_receive('<id*1>')", "MAIL GetMail after_delete=yes | ID=@#60;id@#42;1@#62;"},
      {"mail_receive('i', false)", "MAIL GetMail after_delete=no | ID=i"},
      {"mail_delete('<a>', 'b', 3)", "MAIL DeleteMail | + Records/ID=@#60;a@#62; Records/ID=b Records/ID=3"},
  };
  for (const auto& c : cases) {
    // Drops what is left from before, so that back() below can only be a request of this row's
    // call.
    NewRequests();
    EXPECT_EQ(Run(c.call), "") << c.call;
    auto requests = NewRequests();
    // Has to be fatal: back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(requests.empty()) << c.call;
    EXPECT_EQ(Summary(requests.back()), c.request) << c.call;
  }
  // The look-up carries the name as it is (the document escapes it).
  Run("rundle_get('a<b')");
  // front() is the look-up here, because the last row of the loop has already taken its own
  // requests out of the list.
  EXPECT_EQ(Summary(NewRequests().front()), "ALARM FindDeviceByName | Name=a<b");
}

// The look-up refuses, in this order, a device that is not found, one that
// is marked lost and one of another type; then nothing more is sent.
TEST_F(AlarmMailMqttRequests, TheLookUpRefusesMissingLostAndWrongTypeDevicesInOrder) {
  // The first rows fix the order by failing several checks at once. Row one has no uid, is lost
  // and has the wrong type, yet must report "device not found"; row two is lost and of the wrong
  // type and must report the network error.
  struct Case {
    // The type is compared with case, and the functions differ in what they accept: with RUNDLE
    // and no loss, rundle_clock and rundle_message are refused, as are the alarm_* functions.
    std::string uid, type, lost, call, log;
  } cases[] = {
      {"", "RUNDLE", "2024/01/01 00:00:00", "rundle_get('d')", "rundle_get:*EXCEPTION* device not found"},
      {"AR1", "RUNDLE", "2024/01/01 00:00:00", "rundle_clock('d')", "rundle_clock:*EXCEPTION* device network error"},
      {"AR1", "RUNDLE", "", "rundle_clock('d')", "rundle_clock:*EXCEPTION* device type error"},
      {"AR1", "RUNDLE", "", "rundle_message('d', 'm')", "rundle_message:*EXCEPTION* device type error"},
      {"AR1", "VUROVURE", "", "rundle_get('d')", "rundle_get:*EXCEPTION* device type error"},
      {"AR1", "RUNDLE", "", "alarm_din_get('d')", "alarm_din_get:*EXCEPTION* device type error"},
      {"AR1", "RUNDLE", "", "alarm_adbuff_get('d')", "alarm_adbuff_get:*EXCEPTION* device type error"},
      {"AR1", "rundle", "", "rundle_reset('d')", "rundle_reset:*EXCEPTION* device type error"},
  };
  for (const auto& c : cases) {
    // Takes effect at the next look-up, since the host's handler reads these fields when the
    // request comes in.
    uid = c.uid;
    type = c.type;
    lost = c.lost;
    NewRequests();
    TakeNotes();
    // n counts the returned tables that hold at least one entry, as next gives nil for an empty
    // one. It must stay 0, so a refused call may return its tables but must not have put anything
    // into them.
    EXPECT_EQ(Run("local r = {" + c.call + "} local n = 0 for _, v in ipairs(r) do "
                  "if type(v) == 'table' then n = n + (next(v) and 1 or 0) end end t_note(#r, r[1], n)"),
              "")
        << c.call;
    auto notes = TakeNotes();
    // Fatal, because the lines below index the notes. The first note, the number of results,
    // differs between the functions and is checked separately after the loop.
    ASSERT_EQ(notes.size(), 3u) << c.call;
    EXPECT_EQ(notes[1], "false") << c.call;
    EXPECT_EQ(notes[2], "0") << c.call << ": a table was filled";
    // The look-up and nothing behind it: a device that was refused must not receive the command.
    EXPECT_EQ(Commands(), std::vector<std::string>{"FindDeviceByName"}) << c.call;
    EXPECT_TRUE(host.LogLines.Contains(c.log)) << c.call;
  }
  // The failure results: a tower's table and the eight buffer tables stay.
  uid = "";
  // select('#', ...) counts the results themselves. rundle_get gives false and its table, 2;
  // alarm_adbuff_get gives false and eight tables, 9; alarm_dout_get gives false alone, 1.
  Run("t_note(select('#', rundle_get('d')), select('#', alarm_adbuff_get('d')), select('#', alarm_dout_get('d')))");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"2", "9", "1"}));
}

// Hex digits are read into a number: A5 is 10 * 16 + 5 = 165. G1 is not hex, so alarm_din_get logs
// the error and gives false, and the script still goes on to rundle_get.
TEST_F(AlarmMailMqttRequests, ReplyValuesAreReadAsTheServicesWriteThem) {
  replies["GetDOUTPUT"] = [](const kovel::Lines& q) {
    return Reply(q, {}, [](pugi::xml_node m) { m.append_child("Document").append_child("DOUTPUT").text() = "A5"; });
  };
  replies["GetDINPUT"] = [](const kovel::Lines& q) {
    return Reply(q, {}, [](pugi::xml_node m) { m.append_child("Document").append_child("DINPUT").text() = "G1"; });
  };
  replies["FetchAlarm"] = [](const kovel::Lines& q) {
    return Reply(q, {}, [](pugi::xml_node m) {
      pugi::xml_node s = m.append_child("Document").append_child("AlarmList").append_child("Item").append_child("Signal");
      // Beep2 is left out on purpose of the reply, and the script's table must still have it, as
      // false. Of the seven given here, Green and Beep1 are ON; the lower-case "on" of the others
      // does not count as lit.
      for (const char* n : {"Red", "Yellow", "Green", "BlinkingRed", "BlinkingYellow", "BlinkingGreen", "Beep1"}) {
        s.append_child(n).text() = std::string(n) == "Green" || std::string(n) == "Beep1" ? "ON" : "on";
      }
    });
  };
  // pairs visits a table in no fixed order, so the entries are sorted before they are joined.
  // Without that the expected text could not be compared.
  EXPECT_EQ(Run("t_note(alarm_dout_get('d')) t_note(alarm_din_get('d')) "
                "local ok, t = rundle_get('d') local keys = {} "
                "for k, v in pairs(t) do keys[#keys + 1] = k .. '=' .. tostring(v) end table.sort(keys) "
                "t_note(ok, table.concat(keys, ' '))"),
            "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "165", "false",
                                                   "true", "Beep1=true Beep2=false BlinkingGreen=false "
                                                   "BlinkingRed=false BlinkingYellow=false Green=true Red=false "
                                                   "Yellow=false"}));
  // The value is shown with a "$" in front, although the reply held just G1.
  EXPECT_TRUE(host.LogLines.Contains("alarm_din_get:*EXCEPTION* '$G1' is not a valid integer value"));
}

// The buffers: exactly 1024 items a channel, every value a number, and the
// tables filled only once all four channels were read.
TEST_F(AlarmMailMqttRequests, AnADBufferReachesTheScriptWholeOrNotAtAll) {
  // Values 0 to 1023, so the first and last entry of the script's table, 0 and 1023, show that
  // nothing was shifted or lost.
  const std::string good = Samples(1024, 0);
  // The results come as a status and then a data and a summary table per channel: r[2] and r[3]
  // belong to CH1, r[5] is the summary of CH2, r[8] the data of CH4 and r[9] its summary. In the
  // first row CH4 starts at 5, so r[8][1] proves that the channels were not mixed up.
  struct Case {
    const char* what;
    // The quoted row has three items and then Samples(1021, 4), 1024 in all. Samples begins with a
    // line break, so 3 and 4 are parted by that alone, without a comma. In the row with "x" the
    // count is 1 + 1023 = 1024, so it passes the count and fails on the value.
    std::vector<std::string> data;
    // An overflow of "1" reads as true and "2" as false. The maximum is a decimal number, which is
    // why "1F" makes the whole call fail although all samples are good.
    std::string max, overflow;
    // A failed call keeps its nine results, false and eight empty tables. The fields then read as
    // nil and the count of summary entries as 0, even when just the last channel was wrong.
    std::vector<std::string> notes;
    std::string log;
  } cases[] = {
      {"whole", {good, good, good, Samples(1024, 5)}, "1023", "1",
       {"9", "true", "1024", "0", "1023", "5", "true", "false", "9", "10", "1023", "8"}, ""},
      {"quoted and spaced items", {good, "\"1\", 2 ,3" + Samples(1021, 4), good, good}, "1023", "2",
       {"9", "true", "1024", "0", "1023", "0", "false", "false", "9", "10", "1023", "8"}, ""},
      {"1023 samples", {good, good, good, Samples(1023, 0)}, "1023", "1",
       {"9", "false", "0", "nil", "nil", "nil", "nil", "nil", "nil", "nil", "nil", "0"},
       "alarm_adbuff_get:*EXCEPTION* buffer count error"},
      {"1025 samples", {good, Samples(1025, 0), good, good}, "1023", "1",
       {"9", "false", "0", "nil", "nil", "nil", "nil", "nil", "nil", "nil", "nil", "0"},
       "alarm_adbuff_get:*EXCEPTION* buffer count error"},
      {"a sample that is no number", {good, good, "x," + Samples(1023, 0), good}, "1023", "1",
       {"9", "false", "0", "nil", "nil", "nil", "nil", "nil", "nil", "nil", "nil", "0"},
       "alarm_adbuff_get:*EXCEPTION* 'x' is not a valid integer value"},
      {"a summary value that is no number", {good, good, good, good}, "1F", "1",
       {"9", "false", "0", "nil", "nil", "nil", "nil", "nil", "nil", "nil", "nil", "0"},
       "alarm_adbuff_get:*EXCEPTION* '1F' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    replies["GetADBuffer"] = ADReply(c.data, c.max, c.overflow);
    TakeNotes();
    EXPECT_EQ(Run(kADNotes), "") << c.what;
    EXPECT_EQ(TakeNotes(), c.notes) << c.what;
    // An empty log means that the row is expected to succeed and there is no line to look for.
    if (!c.log.empty()) {
      EXPECT_TRUE(host.LogLines.Contains(c.log)) << c.what;
    }
  }
  // A refusal by the service itself, as opposed to a reply with bad contents. The logged text
  // joins the command, " failed, " and the service's own words.
  replies["GetADBuffer"] = [](const kovel::Lines& q) { return ReplyTo(q, false, {}, "ReceiveADBuffFromDevice failed"); };
  EXPECT_EQ(Run(kADNotes), "");
  EXPECT_TRUE(host.LogLines.Contains("alarm_adbuff_get:*EXCEPTION* GetADBuffer failed, ReceiveADBuffFromDevice failed"));
}

// Unlike alarm_adbuff_get, these two return no empty tables when they fail. A script must look at
// the first result before it uses the others.
TEST_F(AlarmMailMqttRequests, DeviceListsFailWithFalseAlone) {
  replies["GetCachedAlarmList"] = [](const kovel::Lines& q) { return ReplyTo(q, false, {}, "WaitForSingleObject() timeout"); };
  // Each function is called twice, once for the number of its results and once for the results.
  // With a single false each, that makes four notes.
  EXPECT_EQ(Run("t_note(select('#', alarm_all_list()), alarm_all_list()) "
                "t_note(select('#', alarm_sysalert_list()), alarm_sysalert_list())"),
            "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"1", "false", "1", "false"}));
  EXPECT_TRUE(host.LogLines.Contains("alarm_all_list:*EXCEPTION* GetCachedAlarmList failed, WaitForSingleObject() timeout"));
}

// A number of the end point list that does not read is given as 0 with
// one warning; the script still gets all seventeen results.
TEST_F(AlarmMailMqttRequests, AnEndPointListWithNumbersThatDoNotReadStillGivesEveryResult) {
  replies["GetEndPointList"] = [](const kovel::Lines& q) {
    return Reply(q, {}, [](pugi::xml_node m) {
      pugi::xml_node list = m.append_child("Document").append_child("EndPointList");
      // The second row holds three numbers that do not read: an empty PortNumber, WillQoS "x" and
      // RecvBuffInit "0x10", which is not taken as hex. Its empty text fields are valid and must
      // not be reported.
      const std::vector<std::vector<std::string>> rows = {
          {"True", "False", "T1", "c1", "h1", "1883", "a/#", "1", "u", "", "w", "bye @#60;3@#62;", "2", "True", "512",
           "False"},
          {"False", "False", "T2", "c2", "h2", "", "", "", "", "", "", "", "x", "False", "0x10", "True"},
      };
      // In the order of the columns above. The loop uses one index for both, so a column added to
      // the rows needs a name at the same place here.
      const char* names[] = {"Enable",    "SocketReady", "Title",    "ClientID", "BrokerHostName", "PortNumber",
                             "AutoSubscribeTopicList", "AutoSubscribeQoSList", "UserName", "Password", "WillTopic",
                             "WillMessage", "WillQoS", "WillRetain", "RecvBuffInit", "DetailLog"};
      for (const auto& row : rows) {
        pugi::xml_node item = list.append_child("Item");
        for (size_t k = 0; k < row.size(); ++k) item.append_child(names[k]).text() = row[k].c_str();
      }
    });
  };
  // Joins the columns with a bar and the results with a blank, which puts all seventeen into one
  // note. tostring is needed because table.concat does not take booleans.
  EXPECT_EQ(Run("local r = {mqtt_all_list()} local out = {#r, tostring(r[1])} "
                "for k = 2, 17 do local col = {} for i, v in ipairs(r[k]) do col[i] = tostring(v) end "
                "out[#out + 1] = table.concat(col, '|') end t_note(table.concat(out, ' '))"),
            "");
  EXPECT_EQ(TakeNotes(), std::vector<std::string>{
                             "17 true true|false false|false T1|T2 c1|c2 h1|h2 1883|0 a/#| 1| u| | w| bye <3>| 2|0 "
                             "true|false 512|0 false|true"});
  // Three bad values in one list, one warning: they are gathered and reported together, each with
  // its field, its text and the ClientID of its row.
  EXPECT_EQ(host.LogLines.Count("mqtt_all_list:*WARNING*"), 1u);
  EXPECT_TRUE(host.LogLines.Contains(
      "mqtt_all_list:*WARNING* not a number, given as 0: PortNumber '' of [c2], WillQoS 'x' of [c2], "
      "RecvBuffInit '0x10' of [c2]"));

  // No end point: sixteen empty arrays; a failed list: false alone.
  replies["GetEndPointList"] = [](const kovel::Lines& q) {
    return Reply(q, {}, [](pugi::xml_node m) { m.append_child("Document").append_child("EndPointList"); });
  };
  // n adds up the lengths of all arrays, so 0 says that they are there and empty. An empty list is
  // a success with true and differs in this from the failure below.
  EXPECT_EQ(Run("local r = {mqtt_all_list()} local n = 0 for k = 2, #r do n = n + #r[k] end t_note(#r, r[1], n)"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"17", "true", "0"}));
  replies["GetEndPointList"] = [](const kovel::Lines& q) { return ReplyTo(q, false, {}, "MQTT service is not online"); };
  EXPECT_EQ(Run("t_note(select('#', mqtt_all_list()), mqtt_all_list())"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"1", "false"}));
  EXPECT_TRUE(host.LogLines.Contains("mqtt_all_list:*EXCEPTION* GetEndPointList failed, MQTT service is not online"));
}

// A message id that is not a number, or 0 for a packet that carries one,
// is refused before anything is sent.
TEST_F(AlarmMailMqttRequests, MessageIdsThatABrokerWouldDropAreRefusedBeforeSending) {
  // A message id of 0 is refused for subscribe, unsubscribe and publish with QoS 1 or 2, also when
  // given as '0'. With QoS 0 the number 0 is let through, as the request table above shows, but a
  // value that is no number, here a table, is refused there too.
  const struct {
    const char* call;
    const char* log;
  } refused[] = {
      {"mqtt_subscribe('c', 't', '1', 0)", "mqtt_subscribe:*EXCEPTION* MessageID error"},
      {"mqtt_subscribe('c', 't', '1', 'seven')", "mqtt_subscribe:*EXCEPTION* MessageID error"},
      {"mqtt_unsubscribe('c', 't', 0)", "mqtt_unsubscribe:*EXCEPTION* MessageID error"},
      {"mqtt_publish('c', 't', 'p', 1, false, 0)", "mqtt_publish:*EXCEPTION* MessageID error"},
      {"mqtt_publish_hex('c', 't', '00', 2, false, '0')", "mqtt_publish_hex:*EXCEPTION* MessageID error"},
      {"mqtt_publish('c', 't', 'p', 0, false, {})", "mqtt_publish:*EXCEPTION* MessageID error"},
  };
  for (const auto& c : refused) {
    NewRequests();
    TakeNotes();
    // t_note around the call catches its results, so the single "false" shows that the script went
    // on and got nothing more than that.
    EXPECT_EQ(Run(std::string("t_note(") + c.call + ")"), "") << c.call;
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"false"}) << c.call;
    EXPECT_TRUE(NewRequests().empty()) << c.call;
    EXPECT_TRUE(host.LogLines.Contains(c.log)) << c.call;
  }
}

// The status says whether the service carried the command out, not what the broker decided: a
// connect with return code 5 still gives true, then 5. The granted QoS list is handed on as text,
// not split.
TEST_F(AlarmMailMqttRequests, MqttRepliesAndRefusals) {
  replies["CONNECT"] = [](const kovel::Lines& q) { return Reply(q, {{"ConnectReturnCode", "5"}}); };
  replies["SUBSCRIBE"] = [](const kovel::Lines& q) { return Reply(q, {{"GrantedQoSList", "0,128"}}); };
  replies["FindEndPoint"] = [](const kovel::Lines& q) { return Reply(q, {{"ClientID", "c-1"}}); };
  // A refused publish is logged as *ERROR* with the service's text alone, while a reply that
  // cannot be read, such as the return code "x" further down, is logged as *EXCEPTION*.
  replies["PUBLISH"] = [](const kovel::Lines& q) { return ReplyTo(q, false, {}, "Payload is null"); };
  EXPECT_EQ(Run("t_note(mqtt_connect('c')) t_note(mqtt_subscribe('c', 't', '0,1')) t_note(mqtt_find_endpoint('T')) "
                "t_note(select('#', mqtt_publish('c', 't', '')))"),
            "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "5", "true", "0,128", "true", "c-1", "1"}));
  EXPECT_TRUE(host.LogLines.Contains("mqtt_publish:*ERROR* Payload is null"));
  replies["CONNECT"] = [](const kovel::Lines& q) { return Reply(q, {{"ConnectReturnCode", "x"}}); };
  // A return code that does not read makes the whole call fail with false alone, so the script
  // does not get true with a made-up code.
  EXPECT_EQ(Run("t_note(select('#', mqtt_connect('c')), mqtt_connect('c'))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"1", "false"}));
  EXPECT_TRUE(host.LogLines.Contains("mqtt_connect:*EXCEPTION* 'x' is not a valid integer value"));
}

// Blanks part levels just as slashes do, and empty levels are dropped, so "/a//b/" gives a and b.
// Quotes hold a level together, as in "x/y", and a doubled quote inside them stands for one. The
// last literal is split before the 3 because a hex escape in C++ would otherwise take that digit
// in.
TEST_F(AlarmMailMqttRequests, TopicsSplitIntoTheirLevels) {
  const struct {
    const char* topic;
    const char* levels;
  } cases[] = {
      {"a/b/c", "a|b|c"},
      {"/a//b/", "a|b"},
      {"a b/c", "a|b|c"},
      {"", ""},
      {"  ", ""},
      {"\"x/y\"/z", "x/y|z"},
      {"\"say \"\"hi\"\"\"/ z ", "say \"hi\"|z"},
      {"plant/\xE7\xAC\xAC" "3/temp", "plant|\xE7\xAC\xAC" "3|temp"},
  };
  for (const auto& c : cases) {
    TakeNotes();
    // The topic goes through a file, so its quotes and bytes need no escaping for Lua and arrive
    // exactly as they stand in the table.
    folder.Write("topic.txt", c.topic);
    EXPECT_EQ(Run("local f = io.open('" + folder.Path() + "/topic.txt') local t = f:read('*a') f:close() "
                  "t_note(table.concat(topic_to_tbl(t), '|'))"),
              "")
        << c.topic;
    // For a topic without levels the joined text is empty, which is still one note.
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{c.levels}) << c.topic;
  }
  // The split is done without a service, so after all rows the host must have seen nothing.
  EXPECT_TRUE(NewRequests().empty());
}

TEST_F(AlarmMailMqttRequests, MailRepliesReachTheScriptUnescaped) {
  replies["SearchMail"] = [](const kovel::Lines& q) {
    return Reply(q, {}, [](pugi::xml_node m) {
      pugi::xml_node records = m.append_child("List").append_child("Records");
      pugi::xml_node i = records.append_child("Item");
      // The subject has blanks and a tab around it and escaped brackets inside. In the header list
      // it is expected trimmed, as "Hello [1]".
      const std::pair<const char*, const char*> fields[] = {
          {"TimeStamp", "2024/05/06 07:08:09"}, {"From", "a@#60;b@#62;"}, {"Recipients", "c@x"},
          {"Subject", " \tHello @#91;1@#93; "}, {"Priority", "3"}, {"ID", "@#60;id@x@#62;"}};
      for (const auto& [k, v] : fields) i.append_child(k).text() = v;
    });
  };
  replies["GetMail"] = [](const kovel::Lines& q) {
    return Reply(q, {}, [](pugi::xml_node m) {
      pugi::xml_node mail = m.append_child("Document").append_child("Mail");
      pugi::xml_node h = mail.append_child("Header");
      // The same kind of blanks as in the header list, but mail_receive is expected to keep them:
      // " S% ". A change that makes the two functions share their reading has to keep this
      // difference.
      h.append_child("Subject").text() = " S@#37; ";
      h.append_child("From").text() = "f@x";
      pugi::xml_node body = mail.append_child("Body");
      pugi::xml_node records = body.append_child("Records");
      records.append_child("Item").text() = "line @#38; 1";
      // An empty line of the mail has to stay a line. It gives #lines = 2 with "" in second place;
      // dropping it would close up the paragraphs of a text.
      records.append_child("Item").text() = "";
    });
  };
  replies["GetPooledSession"] = [](const kovel::Lines& q) { return Reply(q, {{"SessionToken", "tok@#38;1"}}); };
  EXPECT_EQ(Run("local ok, s, f, r, subj, p, id = mail_retrieve_header() "
                "t_note(ok, #s, s[1], f[1], r[1], '[' .. subj[1] .. ']', p[1], id[1]) "
                "local ok2, h, lines = mail_receive('x') "
                "t_note(ok2, '[' .. h.Subject .. ']', h.From, h.TimeStamp, h.MissedParts, #lines, lines[1], lines[2]) "
                "t_note(get_authorized_session('f@x'))"),
            "");
  // The reply of GetMail has neither a TimeStamp nor a MissedParts, and the script still gets both
  // fields, the first as "" and the second as "Yes".
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "1", "2024/05/06 07:08:09", "a<b>", "c@x", "[Hello [1]]", "3",
                                                   "<id@x>", "true", "[ S% ]", "f@x", "", "Yes", "2", "line & 1", "",
                                                   "true", "tok&1"}));
  // Failures: logged with their prefixes by the readers, silent for the
  // writers.
  replies["GetMail"] = [](const kovel::Lines& q) { return ReplyTo(q, false, {}, "ID not found"); };
  replies["SendMail"] = [](const kovel::Lines& q) { return ReplyTo(q, false, {}, "Recipients are null"); };
  replies["DeleteMail"] = [](const kovel::Lines& q) { return ReplyTo(q, false, {}, "POP3 Delete failed"); };
  replies["GetPooledSession"] = [](const kovel::Lines& q) { return ReplyTo(q, false, {}, "session not found"); };
  // mail_receive stands inside select, so its note is the number of its results. The other three
  // are called to note their value, false in each case.
  EXPECT_EQ(Run("t_note(select('#', mail_receive('x')), mail_send('', 'f', 's'), mail_delete('x'), "
                "get_authorized_session('n@x'))"),
            "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"1", "false", "false", "false"}));
  EXPECT_TRUE(host.LogLines.Contains("mail_receive:*EXCEPTION* GetMail failed, ID not found"));
  EXPECT_TRUE(host.LogLines.Contains("get_authorized_session:*ERROR* session not found"));
  // The two writers report a refusal through their result alone, so a script that ignores it
  // leaves no trace in the log.
  EXPECT_FALSE(host.LogLines.Contains("mail_send:"));
  EXPECT_FALSE(host.LogLines.Contains("mail_delete:"));
  // The session token was handed to the script earlier in this test; it must not turn up in the
  // log, neither from that call nor from the failures after it.
  EXPECT_FALSE(host.LogLines.Contains("tok"));
}

// The limits lie next to calls that the request table accepts: mqtt_subscribe takes one, three or
// four arguments but not two or five, and the range check takes channels 2 and 4 but not 0 or 5.
// The lamp's name is compared with case, so 'red' is a wrong argument.
TEST_F(AlarmMailMqttRequests, WrongArgumentsEndTheRunAndSendNothing) {
  const struct {
    const char* call;
    const char* text;
  } cases[] = {
      {"rundle_set('d', 'red', true)", "incorrect argument (rundle_set)"},
      {"rundle_set('d', 'Red')", "incorrect argument (rundle_set)"},
      {"alarm_adrange_flag_set('d', 0, true, true)", "incorrect argument (alarm_adrange_flag_set)"},
      {"alarm_adrange_flag_set('d', 5, true, true)", "incorrect argument (alarm_adrange_flag_set)"},
      {"rundle_get()", "incorrect argument (rundle_get)"},
      {"alarm_adbuff_get('a', 'b')", "incorrect argument (alarm_adbuff_get)"},
      {"alarm_all_list(1)", "incorrect argument (alarm_all_list)"},
      {"alarm_dout_set('d')", "incorrect argument (alarm_dout_set)"},
      {"mqtt_subscribe('c', 't')", "incorrect argument (mqtt_subscribe)"},
      {"mqtt_subscribe('c', 't', '0', 1, 2)", "incorrect argument (mqtt_subscribe)"},
      {"mqtt_publish('c', 't')", "incorrect argument (mqtt_publish)"},
      {"mqtt_all_list(1)", "incorrect argument (mqtt_all_list)"},
      {"topic_to_tbl()", "incorrect argument (topic_to_tbl)"},
      {"mail_send('a', 'b')", "incorrect argument (mail_send)"},
      {"mail_retrieve_header(1)", "incorrect argument (mail_retrieve_header)"},
      {"mail_receive()", "incorrect argument (mail_receive)"},
      {"mail_delete()", "incorrect argument (mail_delete)"},
      {"get_authorized_session('a', 'b')", "incorrect argument (get_authorized_session)"},
  };
  for (const auto& c : cases) {
    NewRequests();
    // The call stands inside pcall, which would normally turn an error into a return value. The
    // text must come out of the run all the same, so a script cannot hide a wrong call.
    EXPECT_EQ(Run(std::string("pcall(function() return ") + c.call + " end)"), c.text) << c.call;
    // Covers the look-up too: for the device functions the arguments have to be judged before the
    // name is sent.
    EXPECT_TRUE(NewRequests().empty()) << c.call;
  }
}
