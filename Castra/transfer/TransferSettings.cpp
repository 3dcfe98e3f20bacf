/*
 * Binds the keys of the Transfer section to the members of TTransferSettings, each with a default
 * text such as "60", which stands in for the member's own initial value.
 */
#include "Castra/transfer/TransferSettings.h"

namespace castra {

const TSettingsSection& TTransferSettings::Section() {
  using S = TTransferSettings;
  // Built once, on the first call, and shared by later callers, so the returned reference stays
  // valid.
  static const TSettingsSectionOf<S> section("Transfer", {
      {"AutoOnline", &S::AutoOnline, "True"},
      {"UseRepeater", &S::UseRepeater, "False"},
      {"RepeaterHost", &S::RepeaterHost, ""},
      {"DatabaseFile", &S::DatabaseFile, "/TRANSFER.IB", TSettingDefault::InFolder},
      {"SessionPool", &S::SessionPool, "4"},
      {"JobExecTimerInterval", &S::JobExecTimerInterval, "60"},
      {"RetryOverCount", &S::RetryOverCount, "3"},
      {"SourceHost", &S::SourceHost, "localhost"},
      {"DestinationHost", &S::DestinationHost, "transfer-destination"},
      {"AutoTransfer", &S::AutoTransfer, "False"},
      {"AutoTransferExecHost", &S::AutoTransferExecHost, "localhost"},
      {"JobCacheLimit", &S::JobCacheLimit, "100000"},
  });
  return section;
}

}  // namespace castra
