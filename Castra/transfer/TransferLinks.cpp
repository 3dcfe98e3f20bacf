/*
 * Runs each file transfer under TCallAbort::Run, so that Abort() can end it from another thread.
 * An exception becomes the result -1, so callers need test for nothing but a non-zero code.
 */
#include "Castra/transfer/TransferLinks.h"

#include <exception>

#include "kovel/KOVELClient.h"

namespace castra {

int TTransferLinks::GetFile(const std::string& Host, const std::string& Remote, const std::string& Local) {
  try {
    return FCalls.Run(Host, FPort, [&](kovel::TKOVELClient& c) { return c.CryptGetRemoteFile(Remote, Local); });
  } catch (const std::exception&) {
    return -1;
  }
}

int TTransferLinks::PutFile(const std::string& Host, const std::string& Remote, const std::string& Local) {
  try {
    return FCalls.Run(Host, FPort, [&](kovel::TKOVELClient& c) { return c.CryptPutRemoteFile(Remote, Local); });
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace castra
