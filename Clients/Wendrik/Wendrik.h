/* Wendrik: the command library. Plain C functions that reach a Castra
 * server: log in and out, check and renew a session, read and change the
 * server's global and permanent parameters and its channel string lists,
 * run scripts, send a raw request document or a CSV packet, and escape
 * texts as the protocol does.
 *
 * Conventions of every function:
 * - Texts in are zero-terminated CP932 strings; a null pointer counts as
 *   the empty text. A byte 0x81-0x9F or 0xE0-0xFC followed by a byte
 *   0x40-0x7E or 0x80-0xFC is one character; every other byte stands
 *   alone. A caller's own request document (SKOVELCommand) is read in the
 *   encoding its declaration names instead (see there).
 * - The text functions and the look-ups work on the caller's bytes: what
 *   goes in comes back byte for byte, a character that CP932 holds under
 *   two codes (0xED40 and 0xFA5C) under the code the caller used, and a
 *   byte that is no CP932 character (0x81 alone, 0xFF) as that byte.
 * - The request functions carry texts in documents, which hold characters:
 *   a text with a byte that is no CP932 character, or with a control
 *   character XML text cannot hold (0x01-0x08, 0x0B, 0x0C, 0x0E-0x1F; TAB,
 *   LF and CR are text), cannot go into one and is refused before anything
 *   is sent (4; SKOVELCommand: 4 for its document, which is refused
 *   for a character reference to such a character too ("&#0;", "&#x1B;",
 *   "&#xFFFE;"), the result of an unreachable server for its host or
 *   token; SCSVIFCommand: -6 for its host or token; its packet lines go as
 *   their bytes). A character with two codes reaches the server as that
 *   character, which answers with its own code for it; a value of a
 *   reply that CP932 cannot hold (U+20AC, or one CP932 would write as a
 *   look-alike, U+00A5 as 0x5C) fails the call (4) with its buffer left
 *   as it was, never handed back with "?" or the look-alike. A reply that holds
 *   what no document may (bytes that are no character of its encoding, a
 *   character or a reference that XML does not allow) is no reply: the
 *   call fails as with a server that answered nothing, and never hands
 *   back a value cut short.
 * - Line ends are text: "\n", "\r", " \n " and "a\rb" come back as they
 *   went in (a CR LF pair goes in the protocol's escape).
 * - Ports are 1 to 65535; 0 counts as a missing port.
 * - Every output buffer is followed by its capacity in bytes, terminating
 *   zero included. A buffer that is null or too small for the text and its
 *   zero gets nothing written, and the call returns 6 (SCSVIFCommand: -8).
 *   A request that changes the server (an increment, a pop) has then
 *   already taken place; a null buffer or a capacity below 1 is refused
 *   before anything is sent.
 * - On any failure the output buffers are left untouched.
 * - Every function may be called from many threads at once; none raises a
 *   signal, ends the process or keeps state between calls.
 *
 * Results of the request functions (SX_, AG_): 0 success, 2 host empty or
 * port 0 (nothing sent), 4 any other failure, 6 an output buffer too
 * small. The look-ups SX_csv_key_value and AG_csv_key_value: 0 found, 1
 * not found or the lists differ in length, 6 buffer too small. The text,
 * host name and MAC functions: 0 written, 6 buffer too small.
 *
 * Comma lists (key, value and result lists): items separated by commas;
 * blanks and control characters around an item are skipped, and an
 * unquoted blank separates items like a comma; an item in double quotes
 * runs to its closing quote, a doubled quote standing for one; a comma that
 * ends the text adds one empty item.
 */
#ifndef WENDRIK_H
#define WENDRIK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sessions. */
int16_t SX_LoginUser(const char *host, uint16_t port, const char *login, const char *password,
                     char *token, int32_t token_cap);
int16_t SX_LogoutUser(const char *host, uint16_t port, const char *login, const char *token);
int16_t SX_session_renew(const char *host, uint16_t port, const char *token, char *new_token,
                         int32_t new_token_cap);
int16_t SX_session_update(const char *token, const char *host, uint16_t port);

/* Global parameters (SESSION), permanent parameters (COUNTER, ORACLE). */
int16_t SX_get_shared_data(const char *token, const char *host, uint16_t port, const char *key,
                           char *value, int32_t value_cap);
int16_t SX_set_shared_data(const char *token, const char *host, uint16_t port, const char *key,
                           const char *value);
int16_t SX_inc_shared_data(const char *token, const char *host, uint16_t port, const char *key,
                           char *value, int32_t value_cap);
int16_t SX_get_permanent_data(const char *token, const char *host, uint16_t port,
                              const char *key, char *value, int32_t value_cap);
int16_t SX_set_permanent_data(const char *token, const char *host, uint16_t port,
                              const char *key, const char *value);
int16_t SX_inc_permanent_data(const char *token, const char *host, uint16_t port,
                              const char *key, char *value, int32_t value_cap);
int16_t SX_clear_permanent_data(const char *token, const char *host, uint16_t port,
                                const char *key);
int16_t SX_get_oracle_data(const char *token, const char *host, uint16_t port, const char *key,
                           char *value, int32_t value_cap);
int16_t SX_set_oracle_data(const char *token, const char *host, uint16_t port, const char *key,
                           const char *value);
int16_t SX_inc_oracle_data(const char *token, const char *host, uint16_t port, const char *key,
                           char *value, int32_t value_cap);
int16_t SX_clear_oracle_data(const char *token, const char *host, uint16_t port,
                             const char *key);

/* Scripts: key and value lists are comma lists of the same length. */
int16_t SX_script_exec(const char *token, const char *host, uint16_t port, const char *name,
                       const char *keys, const char *values);
int16_t SX_script_exec2(const char *token, const char *host, uint16_t port, const char *name,
                        const char *keys, const char *values, char *result_keys,
                        int32_t result_keys_cap, char *result_values,
                        int32_t result_values_cap);

/* The value at the position of key in two lists, letter case ignored:
 * A-Z, and the full-width Latin, Greek and Cyrillic letters and the Roman
 * numerals of CP932 ("\x82\x60" matches "\x82\x81"). */
int16_t SX_csv_key_value(const char *keys, const char *values, const char *key, char *value,
                         int32_t value_cap);

/* Agent requests ("USS:" exchange, no session). */
int16_t AG_get_shared_data(const char *host, uint16_t port, const char *key, char *value,
                           int32_t value_cap);
int16_t AG_set_shared_data(const char *host, uint16_t port, const char *key, const char *value);
int16_t AG_inc_shared_data(const char *host, uint16_t port, const char *key, char *value,
                           int32_t value_cap);
int16_t AG_clear_shared_strlist(const char *host, uint16_t port, const char *channel);
int16_t AG_add_shared_strlist(const char *host, uint16_t port, const char *channel,
                              int16_t unique, int16_t limit, const char *string);
int16_t AG_pop_shared_strlist(const char *host, uint16_t port, const char *channel, char *string,
                              int32_t string_cap);
int16_t AG_shift_shared_strlist(const char *host, uint16_t port, const char *channel,
                                char *string, int32_t string_cap);
int16_t AG_script_exec(const char *host, uint16_t port, const char *name, const char *keys,
                       const char *values);
int16_t AG_script_exec2(const char *host, uint16_t port, const char *name, const char *keys,
                        const char *values, char *result_keys, int32_t result_keys_cap,
                        char *result_values, int32_t result_values_cap);
int16_t AG_csv_key_value(const char *keys, const char *values, const char *key, char *value,
                         int32_t value_cap);

/* A request document of the caller's own. The reply without its XML
 * declaration goes into buffer when it fits (buffer_length counts the
 * terminating zero), else the whole reply into overflow_file. 0 success, 1
 * success with the reply in the file, 2 the text could not be split into
 * lines, 4 the document did not parse, is in an encoding the library does
 * not read or holds what no document may (nothing sent) or the call failed
 * with its reply in the buffer, 5 failed with the reply in the file, 8 the
 * reply could not be stored (a reply that holds what no document may is
 * none), -1 host empty or port 0.
 *
 * The document is read in the encoding its XML declaration names, in any
 * case of letters: every name of Shift_JIS the server reads ("Shift_JIS",
 * "Windows-31J", "SJIS", "CP932", "MS_Kanji" ...) is CP932, "UTF-8" is
 * UTF-8; a document that names no encoding (or has no declaration) is
 * CP932, and one that begins with a UTF-8 byte order mark and names none
 * is UTF-8. Any other encoding named ("EUC-JP", "UTF-16", "ISO-8859-1"),
 * byte order marks (one or more) before a declaration of CP932, and bytes
 * that are no character of the encoding are refused with 4, nothing sent.
 * A CP932 document's character references ("&#x20AC;") go as they are.
 * The reply comes back in the encoding the document was read in, its
 * declaration naming it ("Shift_JIS" or "utf-8"), every character as
 * itself: in a CP932 reply a character CP932 cannot hold is a character
 * reference, and a reply that could not be written so (such a character
 * in a name) is not stored (8). */
int16_t SKOVELCommand(const char *token, const char *host, uint16_t port, const char *request,
                      char *buffer, int32_t buffer_length, const char *overflow_file);

/* One CSV packet to the CSV gateway at host:csv_port after a session check
 * at host:port. 0 reply received, -1 failed, -2 no connection, -3 no
 * stream, -4 send failed, -5 no reply, -6 session check failed, -7 host
 * null or a port 0, -8 an output buffer too small. */
int16_t SCSVIFCommand(const char *token, uint16_t port, const char *host, uint16_t csv_port,
                      const char *packet_type, const char *title_line, const char *data_line,
                      char *out_packet_type, int32_t out_packet_type_cap, char *out_title_line,
                      int32_t out_title_line_cap, char *out_data_line,
                      int32_t out_data_line_cap);

/* The protocol's text escaping ("&" becomes "@#38;" and so on), its
 * reverse, and the reverse without carriage returns. Only one-byte
 * characters are escaped or restored; every other byte is copied. Decoding
 * an encoded text gives it back, unless it held an escape of its own, or a
 * lead byte right before an escaped character (0x81 "&" is encoded as
 * 0x81 "@#38;", in which 0x81 "@" is one character). */
int16_t KOVELEncodeStr(const char *text, char *out, int32_t out_cap);
int16_t KOVELDecodeStr(const char *text, char *out, int32_t out_cap);
int16_t KOVELDecodeStrNoCR(const char *text, char *out, int32_t out_cap);

/* This host's name, and its MAC address ("00-1A-2B-3C-4D-5E", empty when
 * no adapter was found). */
int16_t KOVELGetHostName(char *out, int32_t out_cap);
int16_t KOVELGetMACAddr(char *out, int32_t out_cap);

#ifdef __cplusplus
}
#endif

#endif /* WENDRIK_H */
