// Downloads of server files into local files: the chunked enciphered
// download ("GTE:"), its one-call form, and the version-checked refresh
// of a program file. None raises.
#pragma once

#include <string>

namespace kovel {
class TKOVELClient;
}  // namespace kovel

namespace castra::client {

// Download result codes beyond those of kovel/KOVELClient.h.
enum : int {
  KC_LOCALCREATE = -23,  // the local file could not be created (or is a link)
};

// The chunked enciphered download ("GTE:") on a connected client. The
// file arrives in a temporary file beside LocalFile, which is renamed over
// LocalFile only when every chunk has arrived: a failure keeps the old
// file (or no file). A LocalFile that is a symbolic link is refused (-23,
// nothing sent). 0, or: -1 refused ("NG"), -2 not connected, -5 no control
// line, -18 short chunk, -19 size not a number, -20 local write failed,
// -22 a chunk did not decipher, -23 no local file could be made.
int CryptGetRemoteFileEx(kovel::TKOVELClient& Client, const std::string& RemoteFile,
                         const std::string& LocalFile);

// Connects to Host:Port and downloads RemoteFile: chunked and enciphered
// (CryptGetRemoteFileEx) with UseCrypt, else the plain "GET:". -1 when the
// connection cannot be opened or anything else raises; -23 for a LocalFile
// that is a symbolic link.
int XmtGetRemoteFileEx(void* AOwner, const std::string& Host, int PortNum,
                       const std::string& RemoteFile, const std::string& LocalFile, bool UseCrypt);

// Refreshes LocalFile from ServerFile (a path on the server): true when
// the local file's version equals the server's (BASIC FileVersion) or the
// download succeeded. Equal or fetch: an older server file also replaces
// the local one. False without a download when the version request fails.
bool NVCheckAndDownLoad(const std::string& ServerFile, const std::string& LocalFile,
                        const std::string& Host, int Port);

}  // namespace castra::client
