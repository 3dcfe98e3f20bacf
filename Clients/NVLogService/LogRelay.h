// The log service: event datagrams received on 127.0.0.1, each repeated to
// a second port on 127.0.0.1 for the log console and appended as one line
// to the current log file, msg<yyyymmddhhnnss>.log in the folder. A new
// file starts every Interval seconds and whenever a datagram asks for it
// with the text "$FLUSHLOG$"; files of this kind older than LogKeepDays
// are deleted when a file starts.
//
// One thread; the socket's own buffer is the only queue, so a flood drops
// datagrams in the kernel rather than growing memory here. The kernel
// counts what it drops, and the file says it: where datagrams were lost, a
// line of this service (module "NVLogService", level 7) tells how many, and
// how many since the start, before the line that follows the gap or, when
// the flood ended in drops, once the queue has been read empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Clients/NVLogService/LogServiceConfig.h"
#include "Clients/common/DatagramReceiver.h"

namespace castra::logservice {

class ELogRelay : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The receive queue asked for: room for a burst while a write to the file
// waits (the kernel caps it at net.core.rmem_max).
inline constexpr int DefaultReceiveBuffer = 4 * 1024 * 1024;

class TLogRelay {
 public:
  explicit TLogRelay(TLogServiceConfig Config, int ReceiveBufferBytes = DefaultReceiveBuffer);
  ~TLogRelay();
  TLogRelay(const TLogRelay&) = delete;
  TLogRelay& operator=(const TLogRelay&) = delete;

  // Makes the folder, deletes old files, starts the first file and binds
  // the receiving socket. Raises ELogRelay with the reason.
  void Open();
  // Handles every datagram that arrives within WaitMs, and the file switch
  // when it is due.
  void RunFor(int WaitMs);
  // Runs until Stop is set (checked at least every 500 ms).
  void Run(const std::atomic<bool>& Stop);

  // The current file's path.
  const std::string& CurrentFile() const { return FCurrentPath; }
  // Datagrams received and lines written so far.
  long Received() const { return FReceived; }
  // Datagrams the kernel dropped so far that the file has told.
  long Missed() const { return static_cast<long>(FReceiver.Missed()); }
  // The receive queue asked for, and what the kernel holds for it as the
  // kernel counts it: twice the size it granted (its own bookkeeping is
  // counted in), the grant being capped at net.core.rmem_max.
  int AskedQueueBytes() const { return FReceiveBufferBytes; }
  int QueueBytes() const { return FReceiver.QueueBytes(); }

  // The file's line for one datagram: its CP932 text in UTF-8 (bytes that
  // are not CP932 become U+FFFD), control characters as blanks.
  static std::string LineOf(std::string_view Datagram);
  // True when the datagram's text field (after its sixth colon), or the
  // whole datagram, is "$FLUSHLOG$".
  static bool IsFlushRequest(std::string_view Datagram);
  // The file's line for a gap of Missed datagrams, Total since the start,
  // at local time When on host Host: shaped as an event line.
  static std::string GapLine(std::uint64_t Missed, std::uint64_t Total, std::time_t When, const std::string& Host);
  // "msg<yyyymmddhhnnss>.log" for a local time.
  static std::string FileNameFor(std::time_t When);
  // Deletes this service's files in the folder last written more than
  // LogKeepDays before Now (none when LogKeepDays is 0); other files stay.
  void RemoveOldFiles(std::time_t Now);

 private:
  void StartFile();
  void Handle(std::string_view Datagram);
  void WriteLine(const std::string& Line);
  void WriteGap(std::uint32_t Missed);

  TLogServiceConfig FConfig;
  int FReceiveBufferBytes;
  client::TDatagramReceiver FReceiver;
  int FFile = -1;
  std::string FCurrentPath;
  std::string FHost;
  long FReceived = 0;
  long long FNextSwitchMs = 0;  // steady clock
};

}  // namespace castra::logservice
