#include "Castra/data/PermanentParamStore.h"

#include <limits>

#include "Castra/core/JobAbort.h"
#include "Castra/data/StoreSelection.h"
#include "Castra/data/StoreValues.h"

namespace castra {

namespace {

const char* const kWhereKey = "where ( key_data = :p_key ) ";

// The stored value of Key: the last row's value and the number of rows (0
// or 1 in a table whose key is unique). Lock: the row is locked for this
// transaction as it is read, for a write that depends on it.
struct TStored {
  std::string Value;
  int Rows = 0;
};
TStored Read(TStoreSession& S, const std::string& Key, bool Lock) {
  auto q = S.Query();
  q->Prepare({"select value_data from permanent_params ", kWhereKey, Lock ? S.Rules().LockRows : ""});
  q->SetString("p_key", Key);
  q->Execute();
  TStored stored;
  while (q->Fetch()) {
    stored.Value = q->AsString(0);
    ++stored.Rows;
  }
  return stored;
}

void Delete(TStoreSession& S, const std::string& Key) {
  auto q = S.Query();
  q->Prepare({"delete from permanent_params ", kWhereKey});
  q->SetString("p_key", Key);
  q->Execute();
}

void Insert(TStoreSession& S, const std::string& Key, const std::string& Value) {
  auto q = S.Query();
  q->Prepare({"insert into permanent_params ( key_data, value_data ) ", " values ( :p_key, :p_value ) "});
  q->SetString("p_key", Key);
  q->SetString("p_value", Value);
  q->Execute();
}

// The key's stored number (0 when missing or not an integer), the key
// removed; the caller stores the new number.
std::int64_t TakeNumber(TStoreSession& S, const std::string& Key) {
  TStored stored = Read(S, Key, true);
  std::int32_t old = 0;
  if (stored.Rows > 0) {
    if (!TryReadInt32(stored.Value, old)) old = 0;
    Delete(S, Key);
  }
  return old;
}

std::string RequiredKey(TStoreSession& S, const TRequestView& Request) {
  std::string key = StoreKey(Request, "Key", S.Rules());
  if (key.empty()) throw EJobAbort("parameter error");
  return key;
}

}  // namespace

void UpdatePermanentParamsStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                                TStoreResult& Out) {
  if (Command == "UpdatePermanentParam") {
    const std::string key = RequiredKey(S, Request);
    const std::string value = StoreText(Request, "Value", S.Rules());
    Delete(S, key);
    if (!value.empty()) Insert(S, key, value);
  }
  if (Command == "GetPermanentParam") {
    // ORACLE takes an empty Key (it finds nothing) and never deletes.
    const bool checks = S.Rules().GetChecksKeyAndDeletes;
    const std::string key = checks ? RequiredKey(S, Request) : StoreKey(Request, "Key", S.Rules());
    const bool remove = checks && Request.Option("after_delete");
    TStored stored = Read(S, key, remove);
    if (stored.Rows != 1 && !Request.Option("allow_null")) throw EJobAbort("record not found");
    if (remove) Delete(S, key);
    Out.Nodes.push_back({"Value", StoreEncode(stored.Value)});
  }
  if (Command == "DecPermanentParam") {
    const std::string key = StoreKey(Request, "Key", S.Rules());
    const std::int64_t value = TakeNumber(S, key) - 1;
    std::string result;
    if (value > 0) {
      result = std::to_string(value);
      Insert(S, key, result);
    }
    Out.Nodes.push_back({"Value", result});
  }
  if (Command == "ClearPermanentParams") {
    TKeyMatch::Read(Request, "Key", true, S.Rules()).Execute(S, "delete from permanent_params ", "key_data");
  }
  if (Command == "IncPermanentParam") {
    const std::string key = StoreKey(Request, "Key", S.Rules());
    const std::int64_t value = TakeNumber(S, key) + 1;
    if (value > std::numeric_limits<std::int32_t>::max()) {
      // The counter is 32 bits wide: it neither wraps to a negative value
      // nor grows past the width its readers expect.
      throw EJobAbort("IncPermanentParam: the value is 2147483647, the largest it can hold");
    }
    const std::string result = std::to_string(value);
    Insert(S, key, result);
    Out.Nodes.push_back({"Value", result});
  }
}

void SearchPermanentParamsStore(TStoreSession& S, const TRequestView& Request, const std::string& Command,
                                TStoreResult& Out) {
  const std::int64_t maxList = ReadMaxList(Request);
  if (Command != "SearchPermanentParams") return;
  auto q = TKeyMatch::Read(Request, "Key", true, S.Rules())
               .Execute(S, "select key_data, value_data from permanent_params ", "key_data");
  WriteListReply(*q, maxList, Out, [&](TXmlElement Records) {
    TXmlElement item = Records.Add("Item");
    item.Add("Key", StoreEncode(q->AsString(0)));
    item.Add("Value", StoreEncode(q->AsString(1)));
  });
}

}  // namespace castra
