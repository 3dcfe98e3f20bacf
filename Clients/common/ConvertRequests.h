// The CONVERT requests of the client programs.
#pragma once

#include <string>
#include <vector>

#include "Clients/common/RequestOutcome.h"

namespace castra::client {

// One address of a post-code search.
struct TPostAddress {
  std::string PostCode7, LongAddressName, LongAddressKana;
};
struct TPostCodeList {
  std::vector<TPostAddress> Addresses;
  bool CutOff = false;  // the server left more out (BreakList "True")
};
// CONVERT SearchPostCode with at most 100 addresses (maxlist=100,
// uid_only=no, address_only=yes, exact_name_match=no; empty criteria are
// ignored by the server).
TRequestResult<TPostCodeList> SearchPostCode(const TServerLink& Link, const std::string& PostCode5,
                                             const std::string& PostCode7, const std::string& Address,
                                             const std::string& AddressKana);

}  // namespace castra::client
