// TGlobalParams: the server's global parameters, one store of plain keys
// and texts that every module may read and write without a request (the
// reply hand-over of the device modules, a script's shared data and result
// records), and SESSION's channel string lists for reading. SESSION keeps
// the store and offers it to its host when it joins; other modules get it
// from TModuleHost::GlobalParams().
//
// Each call is one locked step of the store and raises the store's own
// failures: "WaitForSingleObject() failed" while SESSION is offline,
// "Key is null" for an empty key.
#pragma once

#include <functional>
#include <string>

namespace castra {

// The store's steps inside one TGlobalParams::Batch: the same operations,
// raising the same failures, without taking the lock again.
class TGlobalParamsSteps {
 public:
  virtual ~TGlobalParamsSteps() = default;
  virtual std::string Get(const std::string& Key, bool AfterDelete) = 0;
  virtual void Set(const std::string& Key, const std::string& Value) = 0;
  virtual std::string Inc(const std::string& Key) = 0;
  virtual void Clear(const std::string& Key, bool ExactNameMatch) = 0;
};

class TGlobalParams {
 public:
  virtual ~TGlobalParams() = default;
  // Whether the store serves now (SESSION online).
  virtual bool Online() const = 0;
  // The value ("" when absent), removed with AfterDelete.
  virtual std::string Get(const std::string& Key, bool AfterDelete) = 0;
  virtual void Set(const std::string& Key, const std::string& Value) = 0;
  // The value one up or down; a decrement to nothing removes the key ("").
  virtual std::string Inc(const std::string& Key) = 0;
  virtual std::string Dec(const std::string& Key) = 0;
  virtual void Delete(const std::string& Key) = 0;
  // Removes Key, or with ExactNameMatch false every key that begins with it.
  virtual void Clear(const std::string& Key, bool ExactNameMatch) = 0;
  // Runs Steps as one locked step of the store: steps that belong together
  // (a script's result pair, the collection of a run's pairs) take the
  // store's lock once, and no other caller sees them half done.
  virtual void Batch(const std::function<void(TGlobalParamsSteps&)>& Steps) = 0;
  // Whether SESSION's channel string list Channel holds String, letter case
  // not counting (its FindGlobalStringListEx, without the request).
  virtual bool ChannelHolds(const std::string& Channel, const std::string& String) = 0;
};

}  // namespace castra
