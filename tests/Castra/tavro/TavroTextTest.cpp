// The board's lines without a board: chunks cut from a byte stream, the
// first segment of a chunk, event line parameters, and the query answers
// turned into reply values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Castra/tavro/TavroChunker.h"
#include "Castra/tavro/TavroQueries.h"
#include "Castra/tavro/TavroText.h"

using namespace castra::devices;

namespace {

// The length is given because the board's line end closes with a NUL, and building the string from
// the bare literal would stop there and leave only "\r\n".
const std::string kEnd("\r\n\0", 3);

// Feeds the reads in order to one chunker, so bytes held back from one read can be completed by
// the next, and returns the chunks in the order they came out.
std::vector<std::string> Chunks(const std::vector<std::string>& Reads, bool FlushAtEnd = false,
                                std::size_t Max = TTavroChunker::kMaxChunk) {
  TTavroChunker c(Max);
  std::vector<std::string> out;
  auto emit = [&](std::string s) { out.push_back(std::move(s)); };
  for (const auto& r : Reads) c.Feed(r, emit);
  // Without the flush, held bytes are missing from the result, which is how a test sees that a
  // chunk has not ended yet. With it, they come out as a last chunk.
  if (FlushAtEnd) c.Flush(emit);
  return out;
}

TEST(TavroText, FirstSegment) {
  // In the last row the length 10 takes in the literal's own terminator, so the input ends in
  // "\r\n" and NUL. The NUL after "in" has no "\r\n" before it and stays in the answer, 7 bytes
  // long.
  struct Case {
    std::string In, Out;
  } cases[] = {
      {"pos1>120" + kEnd + "junk", "pos1>120"},
      {"pos1>120\r\n", "pos1>120"},
      {"a\r\nb\r\n", "a\r\nb"},                         // two lines without NUL stay two lines
      {"a\r\nb" + kEnd + "c" + kEnd, "a\r\nb"},
      {"x \t\x01", "x"},
      {kEnd, ""},
      {"", ""},
      {std::string("in\0side\r\n", 10), std::string("in\0side", 7)},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimFirstSegment(c.In), c.Out) << c.In;
}

TEST(TavroText, EventLineParameters) {
  // The marker counts only at the very start of the line, and only with all three characters.
  EXPECT_TRUE(IsTavroEventLine("$$$,1"));
  EXPECT_FALSE(IsTavroEventLine("ok$$$"));
  EXPECT_FALSE(IsTavroEventLine("$$"));
  const TScriptParams p = TavroEventParams("COM5", "$$$,1,0,255");
  // The comparison covers the order of the pairs too: port, whole line, count, then the fields
  // numbered from 1. The index checks below rely on that order.
  EXPECT_EQ(p, (TScriptParams{{"COMPort", "COM5"},
                              {"EVENT_DATA_WHOLE", "$$$,1,0,255"},
                              {"EVENT_DATA_COUNT", "4"},
                              {"EVENT_DATA_1", "$$$"},
                              {"EVENT_DATA_2", "1"},
                              {"EVENT_DATA_3", "0"},
                              {"EVENT_DATA_4", "255"}}));
  // Quotes, empty fields and a comma at the end, as a comma list reads them.
  const TScriptParams q = TavroEventParams("COM5", "$$$, \"a, b\",,<&>,");
  // Three pairs come before the fields, so field n sits at index n + 2. The comma inside the
  // quotes does not split, and the one at the end adds an empty fifth field.
  EXPECT_EQ(q[2].second, "5");
  EXPECT_EQ(q[4].second, "a, b");
  EXPECT_EQ(q[5].second, "");
  EXPECT_EQ(q[6].second, "<&>");
  EXPECT_EQ(q[7].second, "");
}

TEST(TavroChunker, ChunksEndAtTheBoardsLineEndWhereverReadsEnd) {
  // One read holding an answer and an event line.
  EXPECT_EQ(Chunks({"pos1>5" + kEnd + "$$$,1" + kEnd}),
            (std::vector<std::string>{"pos1>5" + kEnd, "$$$,1" + kEnd}));
  // The end split over three reads.
  EXPECT_EQ(Chunks({"ab\r", "\n", std::string("\0cd", 3)}), (std::vector<std::string>{"ab" + kEnd}));
  // Without an end, bytes wait for the idle gap.
  EXPECT_TRUE(Chunks({"a\r\nb\r\n"}).empty());
  EXPECT_EQ(Chunks({"a\r\n", "b\r\n"}, true), (std::vector<std::string>{"a\r\nb\r\n"}));
  // A board that never ends its line gives chunks of the cap.
  const auto big = Chunks({std::string(2500, 'x')}, true);
  // 2500 bytes make 1024 + 1024 + 452. The assert stops the test here on a wrong count, before the
  // indexing below could run past the end.
  ASSERT_EQ(big.size(), 3u);
  EXPECT_EQ(big[0].size(), 1024u);
  EXPECT_EQ(big[1].size(), 1024u);
  EXPECT_EQ(big[2].size(), 452u);
  // An end at the cap's edge.
  EXPECT_EQ(Chunks({"abcd", "e\r\n" + std::string(1, '\0')}, false, 5).front(), "abcde");
}

// Runs a query's answer check.
std::string Values(const char* Command, const std::string& Board, const std::string& Answer) {
  const TTavroQuery* q = FindTavroQuery(Command);
  // The lookup gives a null pointer for an unknown command, which must not reach the dereference
  // below.
  if (q == nullptr) return "no query";
  try {
    std::string out;
    // Each pair ends in ";", so an empty string means the answer was accepted but gave no values.
    for (const auto& [n, v] : TavroValues(*q, Board, Answer)) out += n + "=" + v + ";";
    return out;
  } catch (const std::exception& e) {
    // Failures become text as well, so one table can hold both values and error messages.
    return std::string("error: ") + e.what();
  }
}

TEST(TavroQueries, AnswersBecomeValues) {
  // A position is cut to 999 characters. Hex needs its "0x" and must fit 32 bits: 0xffffffff
  // passes, 0x100000000 fails, and the message shows "$" for the prefix. A bare "*ERROR*" gives
  // "command error" although it lacks the command's name, so that check comes before the name
  // check, and "pos1=5" passes the name check but fails for want of ">".
  struct Case {
    const char *Command, *Board;
    std::string Answer, Out;
  } cases[] = {
      {"TAVRO_pos", "pos1", "pos1>1500", "Position=1500;"},
      {"TAVRO_pos", "pos1", "pos1>" + std::string(1200, '7'), "Position=" + std::string(999, '7') + ";"},
      {"TAVRO_servo", "servo2", "servo2>1", "OutputFlag=True;"},
      {"TAVRO_servo", "servo2", "servo2>0", "OutputFlag=False;"},
      {"TAVRO_servo", "servo2", "servo2>x1", "OutputFlag=False;"},
      {"TAVRO_servo", "servo2", "servo2>", "OutputFlag=False;"},
      {"TAVRO_pwm", "pwm0", "pwm0>1", "OutputFlag=True;"},
      {"TAVRO_duty", "duty3", "duty3><50&>", "Duty=<50&>;"},
      {"TAVRO_din", "di4", "di4>1", "BitFlag=True;"},
      {"TAVRO_di", "di", "di>0x1F", "Value=31;"},
      {"TAVRO_di", "di", "di>0xffffffff", "Value=4294967295;"},
      {"TAVRO_di", "di", "di>0x100000000", "error: '$100000000' is not a valid integer value"},
      {"TAVRO_di", "di", "di>0x1G", "error: '$1G' is not a valid integer value"},
      {"TAVRO_di", "di", "di>0x", "error: '$' is not a valid integer value"},
      {"TAVRO_di", "di", "di>1F", "error: invalid device response"},
      {"TAVRO_adn", "ad1", "ad1>512", "Value=512;"},
      {"TAVRO_ad", "ad", "ad>1,2,3,4", "AD0=1;AD1=2;AD2=3;AD3=4;"},
      {"TAVRO_ad", "ad", "ad>1,2,3", "error: List index out of bounds (3)"},
      {"TAVRO_force_sample", "force_sample", "force_sample>7,100,1,2,3,4",
       "IO=7;Counter=100;AD0=1;AD1=2;AD2=3;AD3=4;"},
      {"TAVRO_force_sample", "force_sample", "force_sample>7,60,100,1,2,3,4",
       "IO=7;Frequency=60;Counter=100;AD0=1;AD1=2;AD2=3;AD3=4;"},
      {"TAVRO_force_sample", "force_sample", "force_sample>7,100,1,2,3", ""},
      // The checks in their order.
      {"TAVRO_pos", "pos1", "pos1>*ERROR*", "error: command error"},
      {"TAVRO_pos", "pos1", "*ERROR*", "error: command error"},
      {"TAVRO_pos", "pos1", "pos2>5", "error: illegal device response"},
      {"TAVRO_pos", "pos1", "pos1=5", "error: invalid device response"},
  };
  for (const auto& c : cases) EXPECT_EQ(Values(c.Command, c.Board, c.Answer), c.Out) << c.Command << " " << c.Answer;
  EXPECT_EQ(FindTavroQuery("TAVRO_foo"), nullptr);
  // Command names match by exact case.
  EXPECT_EQ(FindTavroQuery("tavro_pos"), nullptr);
}

}  // namespace
