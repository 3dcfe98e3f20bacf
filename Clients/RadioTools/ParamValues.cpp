#include "Clients/RadioTools/ParamValues.h"

#include <limits>

#include "Clients/RadioTools/RadioText.h"

namespace radiotools {

namespace {

// The digits of a 64-bit value.
constexpr int kValueDigits = 16;

}  // namespace

bool KeptFromReply(const TParamDef& Def, const std::string& ReplyText, TKeptValue& Out) {
  Out.Applies = true;
  const QString text = QString::fromStdString(ReplyText);
  switch (Def.Read) {
    case TReadAs::None:
      return true;
    case TReadAs::Text:
    case TReadAs::Escaped:  // unescaped by the request
      Out.Text = text;
      return true;
    case TReadAs::Hex:
    case TReadAs::Volt: {
      const auto v = ParseHex(text, kValueDigits);
      if (!v) return false;
      const std::uint64_t kept = *v & Def.KeepBits;
      // Spin values and masks live in 63 bits; a larger value is no value
      // of these parameters.
      if (kept > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max() / 1200)) return false;
      Out.Number = static_cast<qint64>(kept);
      if (Def.Read == TReadAs::Volt) Out.Number = MillivoltsFromSteps(Out.Number);
      return true;
    }
    case TReadAs::Decimal: {
      bool ok = false;
      const qint64 v = text.toLongLong(&ok);
      if (!ok || v < 0) return false;
      Out.Number = v;
      return true;
    }
  }
  return false;
}

castra::client::TRadioParam RadioParam(const TParamDef& Def) {
  return {Def.AT.toStdString(), Def.Element, Def.Read == TReadAs::Escaped || Def.Write == TWriteAs::Escaped};
}

}  // namespace radiotools
