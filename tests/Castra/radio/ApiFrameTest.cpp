// The radio modules' API frames: the XBee builders and their limits, the
// receive state machine, the frame set's sorting of received frames, the
// I/O sample decoder and the TDCP message fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Castra/radio/ApiFrame.h"
#include "Castra/devices/DeviceText.h"
#include "Castra/radio/TdcpExchange.h"
#include "Castra/radio/XbeeFrameSet.h"
#include "Castra/radio/XbeeIOSample.h"
#include "kovel/KovelTools.h"

using namespace castra::devices;

namespace {

// A whole frame (hex) of frame data given as hex.
std::string Frame(const std::string& DataHex) {
  const std::string data = HexToBytes(DataHex);
  // A start byte 7E, then the length of the data in two bytes with the high one first, then the
  // data and its checksum. The length counts neither the head nor the checksum: "8A02" becomes 7E
  // 00 02 8A 02 73, where 73 is FF less the sum 8C.
  std::string head = {static_cast<char>(0x7E), static_cast<char>(data.size() >> 8),
                      static_cast<char>(data.size() & 0xFF)};
  return HexForm(head + data + std::string(1, static_cast<char>(ApiChecksum(data))));
}

TEST(ApiFrame, BuildersWriteTheFrameOrRefuseTheirArguments) {
  // Two hex digits make one byte, so these are 100 and 101 bytes of data.
  const std::string rf200(200, 'A'), rf202(202, 'A');
  std::string f;
  // Exact frames.
  ASSERT_EQ(TXBeeFrameSet::TXDataAddr16(0x01, "1234", 0x00, "4F4B", f), 0);
  EXPECT_EQ(HexForm(f), Frame("01011234004F4B"));
  ASSERT_EQ(TXBeeFrameSet::TXDataAddr64(0x05, "0013A20040A0B0C0", 0x01, "", f), 0);
  EXPECT_EQ(HexForm(f), Frame("00050013A20040A0B0C001"));
  ASSERT_EQ(TXBeeFrameSet::ATCommand(0x01, "NI", "", f), 0);
  // Written out whole, so the checksum is tested without the Frame helper: 08 + 01 + 4E + 49 = A0,
  // and FF - A0 = 5F.
  EXPECT_EQ(HexForm(f), "7E000408014E495F");
  ASSERT_EQ(TXBeeFrameSet::RemoteATCommand(0x01, "0000000000000000", "1234", "D3", 0x02, "05", f), 0);
  EXPECT_EQ(HexForm(f), Frame("170100000000000000001234024433" "05"));
  // The limits.
  EXPECT_EQ(TXBeeFrameSet::TXDataAddr16(1, "1234", 0, rf200, f), 0);
  // Before the data stand 5 bytes: API id, frame id, a two-byte address and the options. The other
  // 4 are the start byte, the length and the checksum.
  EXPECT_EQ(f.size(), 5u + 100u + 4u);
  EXPECT_EQ(TXBeeFrameSet::TXDataAddr16(1, "1234", 0, rf202, f), kApiLibRFDataTooBig);
  EXPECT_EQ(TXBeeFrameSet::TXDataAddr64(1, "0013A20040A0B0C0", 0, rf202, f), kApiLibRFDataTooBig);
  // From here on the digits are fine but their number is wrong: half a byte of data, addresses one
  // digit too long or too short, a command of one letter.
  EXPECT_EQ(TXBeeFrameSet::TXDataAddr16(1, "1234", 0, "ABC", f), kApiLibParamError);
  EXPECT_EQ(TXBeeFrameSet::TXDataAddr16(1, "12345", 0, "", f), kApiLibParamError);
  EXPECT_EQ(TXBeeFrameSet::TXDataAddr64(1, "0013A20040A0B0C", 0, "", f), kApiLibParamError);
  EXPECT_EQ(TXBeeFrameSet::ATCommand(1, "N", "", f), kApiLibParamError);
  EXPECT_EQ(TXBeeFrameSet::ATCommand(1, "NI", "4", f), kApiLibParamError);
  EXPECT_EQ(TXBeeFrameSet::RemoteATCommand(1, "0000000000000000", "123", "D3", 2, "", f), kApiLibParamError);
  // A parameter is limited only by the 256-byte frame: 248 bytes fill it.
  EXPECT_EQ(TXBeeFrameSet::ATCommand(1, "NI", std::string(2 * 248, '4'), f), 0);
  // 4 bytes of framing, 4 for API id, frame id and the two letters, and 248 of parameter. A remote
  // command has 15 bytes in place of those 4, as it also carries both addresses and the options,
  // so it has room for 237.
  EXPECT_EQ(f.size(), 256u);
  EXPECT_EQ(TXBeeFrameSet::ATCommand(1, "NI", std::string(2 * 249, '4'), f), kApiLibParamError);
  EXPECT_EQ(TXBeeFrameSet::RemoteATCommand(1, "0000000000000000", "FFFE", "NI", 2, std::string(2 * 237, '4'), f), 0);
  EXPECT_EQ(TXBeeFrameSet::RemoteATCommand(1, "0000000000000000", "FFFE", "NI", 2, std::string(2 * 238, '4'), f),
            kApiLibParamError);
  EXPECT_EQ(TXBeeFrameSet::ATCommand(1, "NI", std::string(100000, '4'), f), kApiLibParamError);
  // Digits that are no hex are a conversion error.
  EXPECT_THROW(TXBeeFrameSet::TXDataAddr16(1, "12G4", 0, "", f), kovel::EConvertError);
  EXPECT_THROW(TXBeeFrameSet::ATCommand(1, "NI", "ZZ", f), kovel::EConvertError);
}

TEST(ApiFrame, StatusCaptions) {
  EXPECT_EQ(ApiStatusCaption("XBEE_", 1), "XBEE_RECV_FRAME_VALID");
  EXPECT_EQ(ApiStatusCaption("XBEE_", -3), "XBEE_SEND_FRAME_TOO_BIG");
  EXPECT_EQ(ApiStatusCaption("XBEE_", -6), "XBEE_COM_ERROR_WAIT_TIMEOUT");
  EXPECT_EQ(ApiStatusCaption("ZB_", -102), "ZB_LIB_RFDATA_TOO_BIG");
  // A status without a name gives an empty text, not the bare prefix.
  EXPECT_EQ(ApiStatusCaption("XBEE_", -7), "");
}

// Frames and errors are kept in two lists, so the order in which a frame and an error came is not
// recorded.
struct Received {
  std::vector<std::string> Frames;
  std::vector<int> Errors;
};

// Each string is one read, in hex. Without R a new receiver is used for the call; a receiver
// passed in keeps its unfinished bytes from one call to the next.
Received Feed(const std::vector<std::string>& HexChunks, TApiFrameReceiver* R = nullptr) {
  TApiFrameReceiver own;
  TApiFrameReceiver& r = R != nullptr ? *R : own;
  Received out;
  TApiFrameReceiver::TSink sink;
  sink.OnFrame = [&](std::string_view f) { out.Frames.push_back(HexForm(f)); };
  sink.OnError = [&](int s) { out.Errors.push_back(s); };
  for (const auto& c : HexChunks) r.Feed(HexToBytes(c), sink);
  return out;
}

TEST(ApiFrame, ReceiverCutsFramesAndResynchronisesOnTheNextStart) {
  // The cases cut these strings by hex digits, two to a byte: b.substr(4) lacks the start byte and
  // the first length byte. FD is 253, one more than a frame may hold. Garbage and bad lengths give
  // -1, once for a whole run of them even across two reads, and a wrong checksum gives -2. In each
  // case the intact frame that follows must still come out.
  const std::string a = Frame("8A02"), b = Frame("8801534C00"), c = Frame("8101234000" "414243");
  struct Case {
    const char* Name;
    std::vector<std::string> In;
    std::vector<std::string> Frames;
    std::vector<int> Errors;
  } cases[] = {
      {"split in bytes", {a.substr(0, 2), a.substr(2, 4), a.substr(6)}, {a}, {}},
      {"two in one read", {a + b}, {a, b}, {}},
      {"event then answer across reads", {a + b.substr(0, 6), b.substr(6)}, {a, b}, {}},
      {"garbage before a frame, one report", {"0102", "0304" + c}, {c}, {-1}},
      {"a read starting inside a frame", {b.substr(4) + a}, {a}, {-1}},
      {"length above 252", {"7E00FD01" + a}, {a}, {-1}},
      {"length 0", {"7E0000" + a}, {a}, {-1}},
      {"bad checksum, the next frame inside it is found",
       {b.substr(0, b.size() - 2) + "00" + a}, {a}, {-2}},
      {"delimiters inside garbage, one report", {"7E7E" + a}, {a}, {-1}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    Received r = Feed(k.In);
    EXPECT_EQ(r.Frames, k.Frames);
    EXPECT_EQ(r.Errors, k.Errors);
  }
}

TEST(ApiFrame, ReceiverTakesLongChunksWithoutOverrunningItsBuffer) {
  // 20 frames of 110 bytes and garbage in one 2,400-byte read: the buffer
  // holds 256 bytes and takes the chunk in parts.
  std::string rf(2 * 100, '5');
  std::string f = Frame("81123440" "00" + rf);
  std::string all;
  for (int i = 0; i < 20; i++) all += f;
  Received r = Feed({"FFFF" + all});
  EXPECT_EQ(r.Frames.size(), 20u);
  // The two FF bytes in front cost one report, and no later error means that no frame was damaged
  // where the buffer was refilled.
  EXPECT_EQ(r.Errors, std::vector<int>{-1});
  // A frame of the greatest length.
  std::string big = Frame("81123440" "00" + std::string(2 * 247, '6'));
  // 5 bytes of header and 247 of data make 252, the greatest length, and 4 bytes of framing fill
  // the buffer exactly. The second copy below shows that a full buffer is emptied again.
  EXPECT_EQ(HexToBytes(big).size(), 256u);
  EXPECT_EQ(Feed({big, big}).Frames.size(), 2u);
  // Reset drops a frame in the middle.
  TApiFrameReceiver rx;
  // 40 digits are the first 20 bytes, so the receiver waits for the rest. Without the Reset the
  // short frame below would be taken as more data of this one.
  Feed({big.substr(0, 40)}, &rx);
  EXPECT_GT(rx.Buffered(), 0u);
  rx.Reset();
  EXPECT_EQ(Feed({Frame("8A00")}, &rx).Frames.size(), 1u);
}

TEST(ApiFrame, XBeeFrameSetSortsReceivedFrames) {
  TXBeeFrameSet set;
  struct Case {
    const char* Name;
    std::string DataHex;
    TFrameKind Kind;
    int ApiId;
    std::string Letters;
    // Counted from the start byte: 3 bytes of head and 4 of API id, frame id and letters give 7. A
    // remote answer has 10 address bytes more, 17, and a transmit status has no letters, 5.
    std::size_t StatusOffset;
  } cases[] = {
      {"AT answer", "8801534C00" "40A0B0C0", TFrameKind::Answer, 0x88, "SL", 7},
      {"ND node", "88014E4400" "0001", TFrameKind::AnswerPart, 0x88, "ND", 7},
      {"ND closing", "88014E4400", TFrameKind::AnswerEnd, 0x88, "ND", 7},
      {"AS closing with error", "8801415301", TFrameKind::AnswerEnd, 0x88, "AS", 7},
      {"remote answer", "97010013A20040A0B0C012344433" "00" "05", TFrameKind::Answer, 0x97, "D3", 17},
      {"remote ND closing", "97010013A20040A0B0C012344E44" "00", TFrameKind::AnswerEnd, 0x97, "ND", 17},
      {"transmit status", "890100", TFrameKind::Answer, 0x89, "", 5},
      {"packet", "81123428004142", TFrameKind::Event, 0, "", 0},
      {"modem status", "8A02", TFrameKind::Event, 0, "", 0},
      {"unknown API id", "9001", TFrameKind::Drop, 0, "", 0},
      {"AT answer too short", "88014E", TFrameKind::Drop, 0, "", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string f = HexToBytes(Frame(k.DataHex));
    // For ND and AS the bytes after the status decide: with data the frame is one part of the
    // answer, without data it closes the answer, even when the status is an error.
    TFrameClass c = set.Classify(f);
    EXPECT_EQ(c.Kind, k.Kind);
    // Events and dropped frames belong to no command, so the table gives them an API id of 0 and
    // only their kind is checked.
    if (k.ApiId != 0) {
      EXPECT_EQ(c.Key.ApiId, k.ApiId);
      EXPECT_EQ(c.Key.Letters, k.Letters);
      EXPECT_EQ(c.StatusOffset, k.StatusOffset);
    }
  }
  std::string f;
  TXBeeFrameSet::ATCommand(1, "SH", "", f);
  // The key names the answer and not the request: a command sent as 08 waits for 88 with the same
  // letters. A data packet has no letters, so 89 alone identifies its transmit status.
  EXPECT_TRUE((set.ExpectedAnswer(f) == TAnswerKey{0x88, "SH"}));
  TXBeeFrameSet::RemoteATCommand(1, "0000000000000000", "1234", "IS", 2, "", f);
  EXPECT_TRUE((set.ExpectedAnswer(f) == TAnswerKey{0x97, "IS"}));
  TXBeeFrameSet::TXDataAddr16(1, "1234", 0, "", f);
  EXPECT_TRUE((set.ExpectedAnswer(f) == TAnswerKey{0x89, ""}));
}

TEST(ApiFrame, IOSampleBlocksDecodeOrFailWithTheirTexts) {
  // 2 samples, digital 0 and 8, analog 1: masks 0x03 (bit 0: DIO8, bit 1:
  // ADC0... here bit 2: ADC1) and 0x01.
  TIOSamples s = BuildXBeeIOSamples("02" "05" "01" "0101" "03FF" "0000" "0010");
  ASSERT_EQ(s.size(), 2u);
  // In the first mask byte, 05, bit 0 is digital 8 and bit 2 is analog 1; the second, 01, is
  // digital 0. Each sample is then a digital word and one analog word: 0101 sets bits 0 and 8, and
  // 03FF is 1023.
  EXPECT_EQ(s[0].DIO, (std::vector<std::pair<int, int>>{{0, 1}, {8, 1}}));
  EXPECT_EQ(s[0].ADC, (std::vector<std::pair<int, int>>{{1, 1023}}));
  EXPECT_EQ(s[1].DIO, (std::vector<std::pair<int, int>>{{0, 0}, {8, 0}}));
  EXPECT_EQ(s[1].ADC, (std::vector<std::pair<int, int>>{{1, 16}}));
  castra::devices::TScriptParams p;
  AddIOSampleParams(s, p);
  // Samples are numbered from 1 in the names although the vector starts at 0. SAMPLE_DIO and
  // SAMPLE_ADC list the channels once for the whole block and are present, though empty, when
  // there are no samples.
  EXPECT_EQ(p, (castra::devices::TScriptParams{{"SAMPLE_COUNT", "2"}, {"SAMPLE_1_DIO_0", "1"}, {"SAMPLE_1_DIO_8", "1"},
                                               {"SAMPLE_1_ADC_1", "1023"}, {"SAMPLE_2_DIO_0", "0"},
                                               {"SAMPLE_2_DIO_8", "0"}, {"SAMPLE_2_ADC_1", "16"},
                                               {"SAMPLE_DIO", "0,8"}, {"SAMPLE_ADC", "1"}}));
  EXPECT_TRUE(BuildXBeeIOSamples("000000").empty());
  p.clear();
  AddIOSampleParams({}, p);
  EXPECT_EQ(p, (castra::devices::TScriptParams{{"SAMPLE_COUNT", "0"}, {"SAMPLE_DIO", ""}, {"SAMPLE_ADC", ""}}));
  // Analog only: one word per channel per sample.
  s = BuildXBeeIOSamples("01" "06" "00" "0001" "0002");
  ASSERT_EQ(s.size(), 1u);
  // 06 sets bits 1 and 2, analog 0 and 1. No digital channel is on, so the samples have no digital
  // word and the first word is already analog 0.
  EXPECT_EQ(s[0].ADC, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
  // In order: 6 bytes of samples where 2 x 4 are due, 3 where 4 are due, half a byte, 256 bytes,
  // and a block too short for its count and two masks.
  struct Bad {
    std::string Hex;
    const char* Error;
  } bad[] = {
      {"02050101" "03FF" "0000" "00", "IOFrameData length error, with DIO"},
      {"010600000100", "IOFrameData length error, no DIO"},
      {"00000", "IOFrameData error"},
      {std::string(512, '0'), "IOFrameData error"},
      {"0000", "idx error"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.Hex);
    try {
      BuildXBeeIOSamples(b.Hex);
      // Reached only when nothing was thrown; without it a bad block that decodes would pass
      // unnoticed.
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), b.Error);
    }
  }
  // The block has the right length for one digital word, so it gets past the length checks and
  // fails on the digits.
  EXPECT_THROW(BuildXBeeIOSamples("01000100ZZ"), kovel::EConvertError);
}

TEST(ApiFrame, TdcpMessagesSplitIntoCommaFields) {
  // Blanks separate fields as commas do, but blanks around a comma add no empty field, whereas two
  // commas in a row or one at the end do. Quotes keep blanks and commas together, a doubled quote
  // stands for one, and an unclosed quote runs to the end. The text ends at a NUL; that case gives
  // its length of 8 because a plain literal would already be cut there.
  struct Case {
    std::string Text;
    std::vector<std::string> Fields;
  } cases[] = {
      {"$$$01234,OK", {"$$$01234", "OK"}},
      {"$$$,a b,c", {"$$$", "a", "b", "c"}},
      {"$$$,\"a b,c\",d", {"$$$", "a b,c", "d"}},
      {"$$$,\"say \"\"hi\"\"\"", {"$$$", "say \"hi\""}},
      {"$$$,a,,b", {"$$$", "a", "", "b"}},
      {"$$$,a,", {"$$$", "a", ""}},
      {"  $$$ , x", {"$$$", "x"}},
      {std::string("$$$,a\0,b", 8), {"$$$", "a"}},
      {"\"open", {"open"}},
      {"", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Text);
    EXPECT_EQ(SplitTdcpFields(k.Text), k.Fields);
  }
}

}  // namespace
