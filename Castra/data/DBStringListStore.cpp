#include "Castra/data/DBStringListStore.h"

#include "Castra/core/JobAbort.h"
#include "Castra/data/StoreSelection.h"
#include "Castra/data/StoreValues.h"

namespace castra {

namespace {

const char* const kWhereChannel = " where (channel = :p_channel ) ";
const char* const kWhereEntry = " where (channel = :p_channel ) and (list_count = :p_list_count) ";

// The decoded Channel; an empty one is "parameter error".
std::string Channel(TStoreSession& S, const TRequestView& Request) {
  std::string channel = StoreKey(Request, "Channel", S.Rules());
  if (channel.empty()) throw EJobAbort("parameter error");
  return channel;
}

// The number the channel's next entry gets: one above its highest, 1 for
// an empty channel. The maximum alone (NULL when there is none) can be
// read from the end of the channel's index entries where the database
// walks an index backwards; a count walks all of them at every addition.
std::int64_t NextNumber(TStoreSession& S, const std::string& Channel) {
  auto q = S.Query();
  q->Prepare({"select max(list_count) from string_list ", kWhereChannel});
  q->SetString("p_channel", Channel);
  q->Execute();
  std::int64_t top = 0;
  if (q->Fetch() && !q->IsNull(0)) top = q->AsInt64(0);
  return top + 1;
}

void Insert(TStoreSession& S, const std::string& Channel, std::int64_t Number, const std::string& Text) {
  auto q = S.Query();
  q->Prepare({"insert into string_list (channel, list_count, string_data) ",
              " values ( :p_channel, :p_list_count, :p_string_data ) "});
  q->SetString("p_channel", Channel);
  q->SetInt("p_list_count", Number);
  q->SetString("p_string_data", Text);
  q->Execute();
}

void DeleteChannel(TStoreSession& S, const std::string& Channel) {
  auto q = S.Query();
  q->Prepare({"delete from string_list ", kWhereChannel});
  q->SetString("p_channel", Channel);
  q->Execute();
}

void Remove(TStoreSession& S, const TRequestView& Request) {
  const std::string channel = Channel(S, Request);
  const std::string text = StoreText(Request, "String", S.Rules());
  if (text.empty()) throw EJobAbort("parameter error");
  auto q = S.Query();
  q->Prepare({"delete from string_list ", " where (channel = :p_channel ) and (string_data = :p_string_data) "});
  q->SetString("p_channel", channel);
  q->SetString("p_string_data", text);
  q->Execute();
}

void Append(TStoreSession& S, const TRequestView& Request) {
  const std::string channel = Channel(S, Request);
  // Every entry is looked at before the first is written.
  std::vector<std::string> texts;
  for (const std::string& text : Request.List("List/Records")) {
    if (text.empty()) continue;  // skipped without using a number
    texts.push_back(StoreDecode(text));
    CheckColumnWidth("Item", texts.back(), S.Rules().TextWidth);
  }
  if (Request.Option("before_delete")) DeleteChannel(S, channel);
  std::int64_t n = NextNumber(S, channel);
  for (const std::string& text : texts) Insert(S, channel, n++, text);
}

void Add(TStoreSession& S, const TRequestView& Request) {
  const std::string channel = Channel(S, Request);
  const std::string text = StoreText(Request, "String", S.Rules());
  if (text.empty()) throw EJobAbort("parameter error");
  const std::int64_t n = NextNumber(S, channel);
  if (Request.Option("unique_only")) {
    auto q = S.Query();
    q->Prepare({"select count(list_count) from string_list ",
                " where (channel = :p_channel ) and (string_data = :p_string_data) "});
    q->SetString("p_channel", channel);
    q->SetString("p_string_data", text);
    q->Execute();
    if (q->Fetch() && q->AsInt64(0) > 0) return;
  }
  Insert(S, channel, n, text);
}

void Clear(TStoreSession& S, const TRequestView& Request) {
  // Every channel whose name begins with Channel, as the command has
  // always done; the name is a plain prefix ("%" and "_" match themselves).
  TKeyMatch{Channel(S, Request), false, S.Rules().PrefixByLike}.Execute(S, "delete from string_list ", "channel");
}

void Get(TStoreSession& S, const TRequestView& Request, TStoreResult& Out) {
  const std::int64_t maxList = ReadMaxList(Request);
  const std::string channel = Channel(S, Request);
  const bool longList = Request.Option("long_list");
  auto q = S.Query();
  q->Prepare({"select channel, list_count, string_data from string_list ", kWhereChannel,
              " order by list_count asc "});
  q->SetString("p_channel", channel);
  q->Execute();
  std::int64_t last = 0;
  bool any = false;
  WriteListReply(*q, maxList, Out, [&](TXmlElement Records) {
    last = q->AsInt64(1);
    any = true;
    if (!longList) {
      Records.Add("Item", StoreEncode(q->AsString(2)));
      return;
    }
    TXmlElement item = Records.Add("Item");
    item.Add("Channel", StoreEncode(q->AsString(0)));
    item.Add("ListCount", last);
    item.Add("String", StoreEncode(q->AsString(2)));
  });
  if (!Request.Option("after_delete") || !any) return;
  // Only what the reply holds: the entries up to the last one returned.
  // Entries beyond maxlist stay for the next Get.
  auto d = S.Query();
  d->Prepare({"delete from string_list ", " where (channel = :p_channel ) and (list_count <= :p_list_count) "});
  d->SetString("p_channel", channel);
  d->SetInt("p_list_count", last);
  d->Execute();
}

void ListChannels(TStoreSession& S, const TRequestView& Request, TStoreResult& Out) {
  const std::int64_t maxList = ReadMaxList(Request);
  // Every channel where the service takes no prefix.
  TKeyMatch channel = TKeyMatch::Read(Request, "Channel", false, S.Rules());
  if (!S.Rules().ListsTakePrefix) channel.Key.clear();
  auto q = channel.Execute(S, "select distinct(channel) from string_list ", "channel");
  WriteListReply(*q, maxList, Out, [&](TXmlElement Records) { Records.Add("Item", StoreEncode(q->AsString(0))); });
}

void Count(TStoreSession& S, const TRequestView& Request, TStoreResult& Out) {
  auto q = S.Query();
  q->Prepare({"select count(list_count) from string_list ", kWhereChannel});
  q->SetString("p_channel", Channel(S, Request));
  q->Execute();
  Out.Nodes.push_back({"Count", std::to_string(q->Fetch() ? q->AsInt64(0) : 0)});
}

// Shift (the head) or Pop (the tail).
void TakeEnd(TStoreSession& S, const TRequestView& Request, bool Head, TStoreResult& Out) {
  const std::string channel = Channel(S, Request);
  const bool peek = Request.Option("peek_only");
  std::string text;
  auto q = S.Query();
  q->Prepare({"select count(list_count),min(list_count),max(list_count) from string_list ", kWhereChannel});
  q->SetString("p_channel", channel);
  q->Execute();
  if (q->Fetch() && q->AsInt64(0) > 0) {
    const std::int64_t k = q->AsInt64(Head ? 1 : 2);
    q->Close();
    // The entry is locked as it is read: a writer that took it meanwhile
    // makes this command fail at once, never return it a second time.
    auto r = S.Query();
    r->Prepare({"select string_data from string_list ", kWhereEntry,
                peek ? std::string() : std::string(S.Rules().LockRows)});
    r->SetString("p_channel", channel);
    r->SetInt("p_list_count", k);
    r->Execute();
    if (!r->Fetch()) throw EJobAbort("the list changed while it was read; nothing was taken");
    text = r->AsString(0);
    r->Close();
    if (!peek) {
      auto d = S.Query();
      d->Prepare({"delete from string_list ", kWhereEntry});
      d->SetString("p_channel", channel);
      d->SetInt("p_list_count", k);
      d->Execute();
    }
  }
  Out.Nodes.push_back({"String", StoreEncode(text)});
}

}  // namespace

void UpdateDBStringListStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                             TStoreResult&) {
  if (Command == "RemoveDBStringList") Remove(S, Request);
  if (Command == "AppendDBStringList") Append(S, Request);
  if (Command == "AddDBStringList") Add(S, Request);
  if (Command == "ClearDBStringList") Clear(S, Request);
}

void SearchDBStringListStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                             TStoreResult& Out) {
  if (Command == "GetDBStringList") Get(S, Request, Out);
  if (Command == "ListChannelsDBStringList") ListChannels(S, Request, Out);
  if (Command == "CountDBStringList") Count(S, Request, Out);
  if (Command == "ShiftDBStringList") TakeEnd(S, Request, true, Out);
  if (Command == "PopDBStringList") TakeEnd(S, Request, false, Out);
}

}  // namespace castra
