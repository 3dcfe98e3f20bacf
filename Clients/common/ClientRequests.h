// The request functions of the client programs that their common
// description names: the downloads, the folder clean-up, the error-code
// suffix and the one-call wrappers of the login, logout, password encoding
// and session certification requests (true or false only; the request
// files, BasicRequests.h, UserRequests.h and SessionRequests.h, give the
// typed replies and the failure texts). Each call opens its own
// connection, sends one command and closes it; none keeps state between
// calls and none raises.
#pragma once

#include <string>

#include "Clients/common/BasicRequests.h"
#include "Clients/common/SessionRequests.h"
#include "kovel/Lines.h"

namespace kovel {
class TKOVELClient;
class TKOVELServer;
}  // namespace kovel

namespace castra::client {

// --- Going: the request exchange on lines, for the programs not yet on
// TServerLink and the request files. The same as TServerLink::Send
// ("SMG:"; UseCrypt must be set), in the client form: true when the
// reply's Result is "Success" (UsedDB then holds its UsedDB); else
// ErrorText holds CommandFailure's text ("Command failed, <ErrorText>",
// the transport's "KOVELClient: SendMessage() error, result = <code>", or
// "could not open socket(client)"). MyService is not used: a client
// program's requests always travel over TCP. ---
bool PerformKOVELCmd(void* AOwner, const std::string& Host, int PortNum, kovel::Lines& SendDoc,
                     kovel::Lines& RecvDoc, std::string& UsedDB, std::string& ErrorText,
                     bool UseCrypt);
bool PerformKOVELCmdEx(void* AOwner, const std::string& Host, int PortNum,
                       kovel::Lines& SendDoc, kovel::Lines& RecvDoc, std::string& UsedDB,
                       std::string& ErrorText, bool UseCrypt, kovel::TKOVELServer* MyService);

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

// Deletes everything inside TopDir (files and subfolders; TopDir itself
// stays). Follows no symbolic link (a link is removed, never its target),
// stays on TopDir's file system, and refuses "", "/" and the user's home
// folder. True when everything went.
bool NVRemoveAllFiles(const std::string& TopDir);

// " (" + Application + "-" + Place + "-" + Code + ")".
std::string NVErrorCodeSuffix(const std::string& Application, const std::string& Place,
                              const std::string& Code);

// BASIC EncodeString: EncodedText receives the server's EncodeText.
bool NVRemoteEncodeString(const std::string& Host, int Port, const std::string& PlainText,
                          std::string& EncodedText);
// USER LoginUser. On success the var arguments receive the reply's UID,
// NewSessionToken, LoginTimeStamp and PrevLoginTimeStamp, and OutLoginName
// the LoginName passed in; on failure they stay as they were.
bool NVLoginUser(const std::string& Host, int Port, const std::string& LoginName,
                 const std::string& Password, const std::string& ApplicationName,
                 std::string& UID, std::string& OutLoginName, std::string& SessionToken,
                 std::string& LoginTimeStamp, std::string& PrevLoginTimeStamp);
// USER LogoutUser.
bool NVLogoutUser(const std::string& Host, int Port, const std::string& LoginName,
                  const std::string& SessionToken);
// SESSION CertifyUpdateSession (also keeps the session alive).
bool NVCertifySession(const std::string& Host, int Port, const std::string& SessionToken);

}  // namespace castra::client
