// Looped playback of one sound at a time through the sound server
// (libpulse-simple; PipeWire's pipewire-pulse serves the same interface).
// One thread plays the current image over and over; Play switches to
// another image (or to silence) at once, dropping what was queued of the
// old one. When no sound server answers, one line goes to the log (not
// one per attempt) and the player tries again every 2 s while a sound is
// wanted. When no thread can be made for the playback (a machine out of
// threads), the player stays silent and says so in one line; the next
// sound asked for tries again.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sound/WavImage.h"

namespace platform {

class TLoopPlayer {
 public:
  using TLog = std::function<void(const std::string&)>;
  // Name: the application and stream name the sound server shows.
  TLoopPlayer(std::string Name, TLog Log);
  ~TLoopPlayer();
  TLoopPlayer(const TLoopPlayer&) = delete;
  TLoopPlayer& operator=(const TLoopPlayer&) = delete;

  // Loops Image from now on; nullptr stops the sound. StreamName names the
  // playback stream (the sound server lists it).
  void Play(std::shared_ptr<const TWavImage> Image, const std::string& StreamName);

 private:
  void Run();
  // Makes the playback thread; one refused is logged (once until one is
  // made) and the player stays silent.
  void MakeThread();

  std::string FName;
  TLog FLog;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::shared_ptr<const TWavImage> FImage;
  std::string FStreamName;
  unsigned FGeneration = 0;
  bool FStop = false;
  // Touched by the owner's thread alone.
  std::thread FThread;
  bool FThreadRefusedSaid = false;
};

}  // namespace platform
