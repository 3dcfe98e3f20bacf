// One section of the configuration file: a settings struct and the table of
// its keys. A module keeps both in its own folder (CounterSettings.h/.cpp)
// and names its section from TServiceModule::SettingsSection; the reader
// (TServerSettings, core/AppConfig.h) writes the template, completes the
// file and fills the struct from the table, so adding a key is one line in
// the module's table.
//
// The table of a struct S:
//
//   const TSettingsSection& TCounterSettings::Section() {
//     static const TSettingsSectionOf<TCounterSettings> section("Counter", {
//         {"AutoOnline", &TCounterSettings::AutoOnline, "True"},
//         {"DatabaseFile", &TCounterSettings::DatabaseFile, "/COUNTER.IB",
//          TSettingDefault::InFolder},
//     });
//     return section;
//   }
//
// Keys are read in table order; a number key whose text is no number takes
// its built-in default alone (logged), and every other key is read as the
// file says.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kovel/IntText.h"

namespace castra {

// A number key's text as the reader takes it: an optional sign, then
// decimal digits or "$" and up to eight hexadecimal digits (32 bits, taken
// as two's complement), no blanks, within 32 signed bits. Anything else is
// no number (nullopt): the key then takes its default. The set-up wizard
// reads the file by the same rule.
inline std::optional<int32_t> SettingNumber(std::string_view Text) {
  int32_t v = 0;
  if (!kovel::TryReadInt32(Text, kovel::TIntGrammar::Dollar, v)) return std::nullopt;
  return v;
}

// How a key's default is made.
enum class TSettingDefault {
  Text,       // the text as given
  InFolder,   // the configuration folder followed by the text
  ServerKey,  // a fresh server key
};

// A key of one section bound to the field of one values object.
struct TBoundSettingKey {
  const char* Key;
  const char* Default;
  TSettingDefault Kind;
  // The element the template writes for this key, when it is another one.
  const char* TemplateKey;
  std::variant<bool*, int32_t*, std::string*> Field;
};

// A list of items under a section, bound to one values object: each item
// adds one entry to every column, or none when its Required child is empty.
struct TBoundSettingList {
  const char* Element;
  const char* Required;
  const char* Escaped;  // the child stored escaped in the file, or nullptr
  std::vector<std::pair<const char*, std::vector<std::string>*>> Columns;
};

// A section as the reader sees it, whatever its struct.
class TSettingsSection {
 public:
  TSettingsSection(std::string Name, bool UnderClass)
      : FName(std::move(Name)), FUnderClass(UnderClass) {}
  virtual ~TSettingsSection() = default;
  TSettingsSection(const TSettingsSection&) = delete;
  TSettingsSection& operator=(const TSettingsSection&) = delete;

  // The element name ("Counter"), and whether it sits under Class (every
  // section but ServiceMain).
  const std::string& Name() const { return FName; }
  bool UnderClass() const { return FUnderClass; }

  // A fresh struct of this section's type, value-initialised, or a copy of
  // From (a struct of this section's type).
  virtual std::shared_ptr<void> NewValues(const void* From = nullptr) const = 0;
  // The keys in file order, bound to Values (a struct of this section's type).
  virtual std::vector<TBoundSettingKey> Keys(void* Values) const = 0;
  // The section's item list bound to Values; nullopt when it has none.
  virtual std::optional<TBoundSettingList> List(void* Values) const = 0;

 private:
  std::string FName;
  bool FUnderClass;
};

// One key of a settings struct S.
template <class S>
struct TSettingKey {
  const char* Key;
  std::variant<bool S::*, int32_t S::*, std::string S::*> Field;
  const char* Default;
  TSettingDefault Kind = TSettingDefault::Text;
  const char* TemplateKey = nullptr;
};

// The item list of a settings struct S: one column per child element.
template <class S>
struct TSettingList {
  const char* Element;
  const char* Required;
  const char* Escaped;
  std::vector<std::pair<const char*, std::vector<std::string> S::*>> Columns;
};

template <class S>
class TSettingsSectionOf final : public TSettingsSection {
 public:
  TSettingsSectionOf(std::string Name, std::vector<TSettingKey<S>> Keys,
                     std::optional<TSettingList<S>> List = std::nullopt, bool UnderClass = true)
      : TSettingsSection(std::move(Name), UnderClass), FKeys(std::move(Keys)), FList(std::move(List)) {}

  std::shared_ptr<void> NewValues(const void* From = nullptr) const override {
    return From ? std::make_shared<S>(*static_cast<const S*>(From)) : std::make_shared<S>();
  }

  std::vector<TBoundSettingKey> Keys(void* Values) const override {
    S& s = *static_cast<S*>(Values);
    std::vector<TBoundSettingKey> keys;
    keys.reserve(FKeys.size());
    for (const TSettingKey<S>& k : FKeys) {
      TBoundSettingKey b{k.Key, k.Default, k.Kind, k.TemplateKey, static_cast<bool*>(nullptr)};
      std::visit([&](auto member) { b.Field = &(s.*member); }, k.Field);
      keys.push_back(b);
    }
    return keys;
  }

  std::optional<TBoundSettingList> List(void* Values) const override {
    if (!FList) return std::nullopt;
    S& s = *static_cast<S*>(Values);
    TBoundSettingList l{FList->Element, FList->Required, FList->Escaped, {}};
    for (const auto& [child, column] : FList->Columns) l.Columns.emplace_back(child, &(s.*column));
    return l;
  }

 private:
  std::vector<TSettingKey<S>> FKeys;
  std::optional<TSettingList<S>> FList;
};

}  // namespace castra
