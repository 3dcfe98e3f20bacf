// TApiComOperation: the port object of a radio module in API mode. It owns
// the serial link to the module (platform/serial/SerialLink.h), cuts what
// the module sends into frames on the link's receive thread, and runs one
// command exchange at a time on the caller's thread:
//
//   caller                                  receive thread
//   note the answer key the frame waits
//   for, write the frame, wait up to
//   COMTimeOut                              a frame comes; the frame set says
//                                           what it is:
//                                           - event: handed to OnEventFrame
//                                           - answer of the waited key: ends
//                                             the wait with its status
//                                           - data frame of a multi-frame
//                                             answer: gathered (at most 100)
//                                           - answer nobody waits for, or of
//                                             another key: logged, dropped
//   read the answer
//
// So a late answer of one command never completes the next one of another
// kind (a late SH answer cannot end an SL). A garbled stream fails the
// waiting command with -1 or -2, as the module would not answer a garbled
// command either, and the receiver finds the next frame on its own.
// A lost port fails the waiting command at once (-5); the link reopens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Castra/radio/ApiFrame.h"
#include "Castra/radio/ApiFrameSet.h"
#include "Castra/radio/LogLimiter.h"
#include "platform/serial/SerialLink.h"

namespace castra::devices {

struct TApiPortEnv {
  std::string PortName;                 // configured name ("COM3") or device path
  std::string PortFolder = "/dev/castra";
  int ComTimeOutMs = 10000;             // clamped to 1 ms .. 10 minutes
  int ReopenMs = 3000;
  bool UseEventFrame = true;
  // Every event frame (start delimiter to checksum), on the receive thread:
  // hand it on quickly (the device-event queue), never wait here.
  std::function<void(std::string_view Frame)> OnEventFrame;
  // Log lines of the port (under the port's module name).
  std::function<void(const std::string& Text)> Log;
};

class TApiComOperation {
 public:
  // Opens the port at 9600 baud, 8N1, no handshake; raises the port's
  // failure (platform::serial::ESerialError) leaving nothing open.
  TApiComOperation(std::unique_ptr<TApiFrameSet> FrameSet, TApiPortEnv Env);
  ~TApiComOperation();
  TApiComOperation(const TApiComOperation&) = delete;
  TApiComOperation& operator=(const TApiComOperation&) = delete;

  // Writes Frame and waits for its answer. Returns the status (1: answer
  // with status 0); Answer gets the answer frame and the gathered data
  // frames (after a time-out: the data frames gathered so far). A write
  // that fails raises.
  int SendAndRecv(const std::string& Frame, TApiAnswer& Answer);
  // Writes Frame without waiting for an answer.
  void Send(const std::string& Frame);
  // Drops a partly received frame and the gathered data frames.
  void ResetFrameBuffer();

  std::string Caption(int Status) const { return ApiStatusCaption(FSet->CaptionPrefix(), Status); }
  bool IsOpen() const { return FLink->IsOpen(); }

  // The most data frames one answer gathers.
  static constexpr std::size_t kMultiFrameMax = 100;

 private:
  void OnData(std::string_view Chunk);
  void OnFrame(std::string_view Frame);
  void OnError(int Status);
  void OnLost();
  // Ends the waiting command (FMutex held).
  void Complete(int Status, std::string_view Frame, bool WithGathered);
  // A log line that may come in floods (garbage, stray answers): the first
  // of a run at once, then at most one a second with the count; each kind
  // of line has a limiter of its own, so one kind never hides another.
  void LogLimited(TLogLimiter& Limiter, const std::string& Text);
  void Log(const std::string& Text) const;

  std::unique_ptr<TApiFrameSet> FSet;
  TApiPortEnv FEnv;
  int FComTimeOutMs;

  std::mutex FRecvMutex;  // the receiver (receive thread, ResetFrameBuffer)
  TApiFrameReceiver FReceiver;

  std::mutex FCommandMutex;  // one exchange at a time
  std::mutex FMutex;         // the waiting command's side
  std::condition_variable FDoneCv;
  bool FWaiting = false;
  bool FDone = false;
  TAnswerKey FExpect;
  std::vector<std::string> FGathered;
  TApiAnswer FAnswer;

  TLogLimiter FDroppedAnswerLog, FCorruptLog, FChecksumLog;

  std::unique_ptr<platform::serial::SerialLink> FLink;
};

}  // namespace castra::devices
