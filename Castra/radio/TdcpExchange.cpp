/*
 * Matches replies received by radio to the requests waiting for them, with the global parameters
 * as the meeting point. Request reserves a random tag, waits on keys built from it and collects
 * the numbered fields; HandOver stores a message's fields when the first one is a tag being waited
 * for. FStoreMutex keeps a store and a clean-up apart, while the set of live tags has a lock of
 * its own.
 */
#include "Castra/radio/TdcpExchange.h"

#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>

#include "Castra/core/RequestView.h"

namespace castra::devices {

namespace {

std::string WaitKey(const std::string& Tag) { return "TDCP_STORE_REPLY_" + Tag; }
std::string CountKey(const std::string& Tag) { return "TDCP_" + Tag + "_COUNT"; }
std::string FieldKey(const std::string& Tag, std::size_t I) { return "TDCP_" + Tag + "_" + std::to_string(I); }

// A reply has at most this many fields (RF data of a packet is short).
constexpr long long kMaxFields = 1000;

struct TLiveTags {
  std::mutex M;
  std::set<std::string> Tags;
  std::mt19937 Rng{std::random_device{}()};
};
// One set for the whole process, shared by its exchanges, because the store keys are built from
// the tag alone and would collide between two services.
TLiveTags& Live() {
  static TLiveTags t;
  return t;
}

// A tag held for one request; given back when the request ends.
class TTagHold {
 public:
  // The tag is reserved in the set before the store is looked at, so two threads cannot both pick
  // it. A tag whose keys are in use is given back by hand and another drawn, up to 1000 times; the
  // destructor does not run when a constructor raises.
  explicit TTagHold(TGlobalParams& Store) {
    TLiveTags& l = Live();
    for (int attempt = 0; attempt < 1000; attempt++) {
      std::string tag;
      {
        std::lock_guard<std::mutex> lk(l.M);
        char buf[16];
        // Padded with zeros to five digits: 42 becomes "$$$00042".
        std::snprintf(buf, sizeof buf, "$$$%5.5u", static_cast<unsigned>(l.Rng() % 100000));
        tag = buf;
        if (l.Tags.count(tag) != 0) continue;
        l.Tags.insert(tag);
      }
      // A key another server process of the store may hold (or one a
      // crashed request left) is not taken either.
      if (Store.Get(WaitKey(tag), false).empty() && Store.Get(CountKey(tag), false).empty()) {
        FTag = tag;
        return;
      }
      std::lock_guard<std::mutex> lk(l.M);
      l.Tags.erase(tag);
    }
    throw std::runtime_error("no free TDCP tag");
  }
  ~TTagHold() {
    std::lock_guard<std::mutex> lk(Live().M);
    Live().Tags.erase(FTag);
  }
  TTagHold(const TTagHold&) = delete;
  TTagHold& operator=(const TTagHold&) = delete;
  const std::string& Tag() const { return FTag; }

 private:
  std::string FTag;
};

std::size_t FieldCount(const std::string& Text) {
  return static_cast<std::size_t>(TRequestView::ParseInt(Text, 0, kMaxFields, "TDCP reply count"));
}

}  // namespace

// The text $$$00042,"a,b",,5 gives four fields: $$$00042, then a,b, then an empty one, then 5.
// Inside quotes a doubled quote stands for one quote character, and a missing closing quote ends
// the field at the end of the text.
std::vector<std::string> SplitTdcpFields(std::string_view Text) {
  const std::size_t nul = Text.find('\0');
  if (nul != std::string_view::npos) Text = Text.substr(0, nul);
  std::vector<std::string> fields;
  std::size_t p = 0;
  const std::size_t n = Text.size();
  auto blank = [&](std::size_t i) { return i < n && static_cast<unsigned char>(Text[i]) <= ' '; };
  while (blank(p)) p++;
  while (p < n) {
    std::string field;
    if (Text[p] == '"') {
      p++;
      while (p < n) {
        if (Text[p] == '"') {
          if (p + 1 < n && Text[p + 1] == '"') {
            field.push_back('"');
            p += 2;
            continue;
          }
          p++;
          break;
        }
        field.push_back(Text[p++]);
      }
    } else {
      const std::size_t start = p;
      while (p < n && static_cast<unsigned char>(Text[p]) > ' ' && Text[p] != ',') p++;
      field.assign(Text.substr(start, p - start));
    }
    fields.push_back(std::move(field));
    while (blank(p)) p++;
    if (p < n && Text[p] == ',') {
      // A comma as the very last character stands before one more, empty field; the outer loop
      // ends there and would not add it.
      if (p + 1 == n) fields.emplace_back();
      do {
        p++;
      } while (blank(p));
    }
  }
  return fields;
}

TTdcpExchange::TTdcpExchange(std::shared_ptr<TGlobalParams> Globals, std::string EventName)
    : FGlobals(std::move(Globals)), FEventName(std::move(EventName)) {}

std::size_t TTdcpExchange::LiveTags() {
  std::lock_guard<std::mutex> lk(Live().M);
  return Live().Tags.size();
}

bool TTdcpExchange::HandOver(const std::vector<std::string>& Fields) {
  if (Fields.empty()) return false;
  const std::string& tag = Fields[0];
  bool stored = false;
  if (FGlobals) {
    std::lock_guard<std::mutex> lk(FStoreMutex);
    if (!FGlobals->Get(WaitKey(tag), false).empty()) {
      // Fields are numbered from 1 and stored before the count: the count is what the waiting side
      // looks for, so all fields must be in place when it appears.
      for (std::size_t i = 0; i < Fields.size(); i++) FGlobals->Set(FieldKey(tag, i + 1), Fields[i]);
      stored = HandOverReply(*FGlobals, WaitKey(tag), CountKey(tag), std::to_string(Fields.size()));
    }
  }
  TReplySignal::Pulse(FEventName);
  return stored;
}

// Holds the mutex HandOver stores under: either the reply is complete and is removed here, or
// HandOver finds no wait key afterwards and stores nothing.
void TTdcpExchange::Clear(const std::string& Tag) {
  std::lock_guard<std::mutex> lk(FStoreMutex);
  FGlobals->Delete(WaitKey(Tag));
  const std::string count = FGlobals->Get(CountKey(Tag), true);
  if (count.empty()) return;
  const std::size_t n = FieldCount(count);
  for (std::size_t i = 1; i <= n; i++) FGlobals->Delete(FieldKey(Tag, i));
}

TTdcpExchange::TResult TTdcpExchange::Request(const std::function<void(const std::string& Tag)>& Send, int Slices,
                                              int SliceMs) {
  if (!FGlobals) throw std::runtime_error("SESSION service not found");
  // Declared first so that it is destroyed last: the tag stays reserved until the keys have been
  // read or cleared.
  TTagHold hold(*FGlobals);
  TResult result;
  result.Tag = hold.Tag();
  TReplyWait wait{WaitKey(result.Tag), CountKey(result.Tag), FEventName, Slices, SliceMs};
  TReplyResult r;
  try {
    r = AwaitReply(*FGlobals, wait, [&] { Send(result.Tag); });
  } catch (...) {
    Clear(result.Tag);
    throw;
  }
  if (r.Outcome != TReplyOutcome::Answered) {
    Clear(result.Tag);
    return result;
  }
  result.Answered = true;
  std::size_t n = 0;
  try {
    n = FieldCount(r.Reply);
  } catch (...) {
    Clear(result.Tag);
    throw;
  }
  // Reading with true also removes each field. The wait key is gone by now, so HandOver stores
  // nothing more under this tag and the mutex is not needed.
  for (std::size_t i = 1; i <= n; i++) result.Fields.push_back(FGlobals->Get(FieldKey(result.Tag, i), true));
  return result;
}

}  // namespace castra::devices
