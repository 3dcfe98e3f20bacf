/*
 * Sends one post-code search and turns the reply's record elements into a list of addresses, with
 * a mark that tells whether the list is complete.
 */
#include "Clients/common/ConvertRequests.h"

namespace castra::client {

TRequestResult<TPostCodeList> SearchPostCode(const TServerLink& Link, const std::string& PostCode5,
                                             const std::string& PostCode7, const std::string& Address,
                                             const std::string& AddressKana) {
  return Ask<TPostCodeList>(
      Link,
      kovel::TSubRequest("CONVERT", "SearchPostCode")
          .Attrs({{"maxlist", "100"}, {"uid_only", "no"}, {"address_only", "yes"}, {"exact_name_match", "no"}})
          .Elems({{"PostCode5", PostCode5},
                  {"PostCode7", PostCode7},
                  {"LongAddressName", Address},
                  {"LongAddressKana", AddressKana}}),
      [](const kovel::TSubReply& R) {
        TPostCodeList list;
        // The comparison is exact: "True" sets the mark, while "true" or an empty node leaves it
        // false.
        list.CutOff = R.Node("BreakList") == "True";
        for (pugi::xml_node item : R.Path("List/Records").children()) {
          // Children that are not elements, such as comments or text, would otherwise become
          // addresses with blank fields.
          if (item.type() != pugi::node_element) continue;
          list.Addresses.push_back(
              {Text(item, "PostCode7"), Text(item, "LongAddressName"), Text(item, "LongAddressKana")});
        }
        return list;
      });
}

}  // namespace castra::client
