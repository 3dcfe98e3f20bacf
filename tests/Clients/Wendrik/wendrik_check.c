/* A C99 caller of the command library, as a site's program would be:
 * it includes nothing of the project but Wendrik.h.
 *
 *   wendrik_check HOST PORT CSV_PORT LOGIN PASSWORD DEAD_PORT SCRATCH_DIR
 *   wendrik_check --unfit HOST PORT LOGIN PASSWORD
 *   wendrik_check --replies HOST PORT SCRATCH_DIR
 *
 * The server at HOST:PORT holds the user LOGIN, ORACLE, COUNTER and MASTERS
 * online (and no master WOdd),
 * the scripts wendrik/results (result pairs "ab" = "a,b", "blank" = "x y",
 * "echo" = its parameter "p") and wendrik/empty (no results), and
 * its CSV gateway on CSV_PORT. Nothing listens on DEAD_PORT. Prints one
 * line per failed check; the exit status is 0 when all passed.
 * WENDRIK_FUZZ_ROUNDS sets the number of random texts put through the text
 * functions and the look-ups (20000 unless set).
 *
 * With --unfit it puts texts that no document can carry into every text
 * argument of the requests (unfit_texts), and then logs in once: run
 * behind a relay that counts connections, only that last call gets
 * through.
 *
 * With --replies the peer at HOST:PORT stands in the server's place
 * (peer_replies says what it answers and sends). */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Wendrik.h"

static int failures = 0;

#define CHECK(cond)                                                 \
  do {                                                              \
    if (!(cond)) {                                                  \
      ++failures;                                                   \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                               \
  } while (0)
#define CHECK_EQ_INT(a, b)                                                          \
  do {                                                                              \
    long va_ = (long)(a), vb_ = (long)(b);                                          \
    if (va_ != vb_) {                                                               \
      ++failures;                                                                   \
      fprintf(stderr, "%s:%d: %s is %ld, expected %ld\n", __FILE__, __LINE__, #a, va_, vb_); \
    }                                                                               \
  } while (0)
#define CHECK_EQ_STR(a, b)                                                                  \
  do {                                                                                      \
    if (strcmp((a), (b)) != 0) {                                                            \
      ++failures;                                                                           \
      fprintf(stderr, "%s:%d: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__, #a, (a), (b)); \
    }                                                                                       \
  } while (0)

/* Byte texts are shown in hexadecimal when a check fails. */
static void print_bytes(const char *label, const char *text) {
  const unsigned char *p = (const unsigned char *)text;
  fprintf(stderr, "  %s:", label);
  for (; *p; ++p) fprintf(stderr, " %02X", *p);
  fprintf(stderr, "\n");
}

static int same_bytes(const char *what, const char *got, const char *want) {
  if (strcmp(got, want) == 0) return 1;
  ++failures;
  fprintf(stderr, "%s\n", what);
  print_bytes("got", got);
  print_bytes("expected", want);
  return 0;
}

static const char *host, *login;
static uint16_t port, csv_port, dead_port;
static char token[64];

/* A buffer pattern that shows whether a call wrote anything. */
#define UNTOUCHED "untouched"

/* Comma lists as the look-up reads them. */
static void comma_lists(void) {
  static const struct {
    const char *keys, *values, *key;
    int16_t rc;
    const char *value;
  } cases[] = {
      {"a,b,c", "1,2,3", "b", 0, "2"},
      {"A,B", "1, 2", "b", 0, "2"},              /* case ignored, blank after comma skipped */
      {"a b", "1,2", "b", 0, "2"},               /* an unquoted blank separates items */
      {"\"a b\"", "1", "a b", 0, "1"},           /* ...but not inside quotes */
      {"\"a b\"", "1,2", "a", 1, NULL},          /* one key, two values */
      {"a,b,", "1,2,3", "", 0, "3"},             /* a trailing comma adds an empty item */
      {"a,,b", "1,2,3", "", 0, "2"},             /* two commas give an empty item */
      {"a,b", "\"x\"\"y\",\"p,q\"", "a", 0, "x\"y"}, /* doubled quote */
      {"a,b", "\"x\"\"y\",\"p,q\"", "B", 0, "p,q"},
      {"\"a,b", "1", "a,b", 0, "1"},             /* an unmatched quote runs to the end */
      {"", "", "", 1, NULL},                     /* empty lists */
      {NULL, NULL, NULL, 1, NULL},               /* null pointers are empty texts */
      {"\t a \r\n,\x01" "b", "1,2", "b", 0, "2"}, /* control characters are blanks */
      {"a,b", "1,2", "c", 1, NULL},
      /* Keys and values as bytes. The value comes back as it stands. */
      {"k", "\xED\x40\x87\x90\x80\xA0\xFD\xFE\xFF\xB1", "K", 0,
       "\xED\x40\x87\x90\x80\xA0\xFD\xFE\xFF\xB1"},
      {"k,j", "\x81,\x9F", "j", 0, "\x9F"},          /* lead bytes ending an item */
      {"\xED\x40", "1", "\xED\x40", 0, "1"},
      {"\xFA\x5C", "1", "\xED\x40", 0, "1"},        /* two codes of one character */
      {"\x81\xE0", "1", "\x87\x90", 0, "1"},
      {"\x81,\xFF", "1,2", "\xFF", 0, "2"},          /* bytes that are no character */
      {"\x81", "1", "\xFF", 1, NULL},                /* ...are not the same */
      {"\x80", "1", "\xA0", 1, NULL},
      {"\x83\x41", "1", "\x83\x61", 1, NULL},      /* a second byte is no letter */
      {"\x83\x41x", "1", "\x83\x41X", 0, "1"},
      {"\xB1", "1", "\xB2", 1, NULL},                /* half-width kana */
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char out[32] = UNTOUCHED;
    int16_t rc = SX_csv_key_value(cases[i].keys, cases[i].values, cases[i].key, out, sizeof out);
    int16_t rc2;
    char out2[32] = UNTOUCHED;
    rc2 = AG_csv_key_value(cases[i].keys, cases[i].values, cases[i].key, out2, sizeof out2);
    if (rc != cases[i].rc || rc2 != rc ||
        strcmp(out, cases[i].value ? cases[i].value : UNTOUCHED) != 0 || strcmp(out, out2) != 0) {
      ++failures;
      fprintf(stderr, "comma list case %u: rc %d/%d\n", (unsigned)i, rc, rc2);
      print_bytes("value", out);
    }
  }
}

/* The letters the look-ups take in either case beyond A-Z: every capital
 * of CP932's full-width Latin, Greek and Cyrillic alphabets and Roman
 * numerals finds its small letter and the other way round, and never the
 * small letter after it. */
static void case_blind_letters(void) {
  static const struct {
    const char *name;
    unsigned capital, small; /* the first codes */
    int count;
  } alphabets[] = {
      {"full-width Latin", 0x8260, 0x8281, 26},
      {"Greek", 0x839F, 0x83BF, 24},
      {"Cyrillic", 0x8440, 0x8470, 33}, /* the small letters skip 0x847F */
      {"Roman numerals, NEC capitals", 0x8754, 0xFA40, 10},
      {"Roman numerals, IBM capitals", 0xFA4A, 0xEEEF, 10},
  };
  static const struct {
    const char *keys, *key;
    int16_t rc;
  } others[] = {
      {"\x82\x60", "a", 1},             /* full-width and ASCII are different letters */
      {"\x82\x60", "A", 1},
      {"\x83\x9F", "\x82\x60", 1},      /* Greek Alpha and full-width A */
      {"\x84\x46", "\x84\x75", 1},      /* Cyrillic Io and small Ie */
      {"\x84\x45", "\x84\x76", 1},      /* Cyrillic Ie and small Io */
      {"x\x82\x60y", "X\x82\x81Y", 0}, /* mixed with ASCII */
      {"\x82\xA0", "\x82\xA0", 0},      /* kana have no case */
      {"\x82\xA0", "\x83\x41", 1},
  };
  size_t a, i;
  for (a = 0; a < sizeof alphabets / sizeof alphabets[0]; ++a) {
    unsigned capital = alphabets[a].capital, small = alphabets[a].small;
    int n;
    for (n = 0; n < alphabets[a].count; ++n) {
      char c[3] = {(char)(capital >> 8), (char)(capital & 0xFF), 0};
      char s[3] = {(char)(small >> 8), (char)(small & 0xFF), 0};
      unsigned after = (small & 0xFF) == 0x7E ? small + 2 : small + 1;
      char next[3] = {(char)(after >> 8), (char)(after & 0xFF), 0};
      char out[16] = UNTOUCHED, out2[16] = UNTOUCHED;
      int16_t found = SX_csv_key_value(c, "v", s, out, sizeof out);
      int16_t back = AG_csv_key_value(s, "w", c, out2, sizeof out2);
      int16_t wrong = SX_csv_key_value(c, "v", n + 1 < alphabets[a].count ? next : "", out, 8);
      if (found != 0 || back != 0 || strcmp(out, "v") != 0 || strcmp(out2, "w") != 0 ||
          wrong != 1) {
        ++failures;
        fprintf(stderr, "%s letter %d (%04X/%04X): %d %d %d\n", alphabets[a].name, n, capital,
                small, found, back, wrong);
      }
      ++capital;
      small = after;
    }
  }
  for (i = 0; i < sizeof others / sizeof others[0]; ++i) {
    char out[16] = UNTOUCHED;
    int16_t rc = SX_csv_key_value(others[i].keys, "v", others[i].key, out, sizeof out);
    if (rc != others[i].rc) {
      ++failures;
      fprintf(stderr, "case-blind case %u: rc %d\n", (unsigned)i, rc);
    }
  }
}

/* The capacity rule on the text functions: nothing is written unless the
 * text and its zero fit. */
static void capacities(void) {
  char out[64];
  char *big;
  size_t n = 1024 * 1024;

  memcpy(out, UNTOUCHED, sizeof UNTOUCHED);
  CHECK_EQ_INT(KOVELEncodeStr("a&b", out, 0), 6);
  CHECK_EQ_INT(KOVELEncodeStr("a&b", out, 1), 6);
  CHECK_EQ_INT(KOVELEncodeStr("a&b", out, 7), 6); /* "a@#38;b" is 7 bytes */
  CHECK_EQ_INT(KOVELEncodeStr("a&b", NULL, 64), 6);
  CHECK_EQ_INT(KOVELEncodeStr("a&b", out, -5), 6);
  CHECK_EQ_STR(out, UNTOUCHED);
  CHECK_EQ_INT(KOVELEncodeStr("a&b", out, 8), 0);
  CHECK_EQ_STR(out, "a@#38;b");
  CHECK_EQ_INT(KOVELEncodeStr(NULL, out, 1), 0);
  CHECK_EQ_STR(out, "");
  CHECK_EQ_INT(KOVELEncodeStr("plain text", out, sizeof out), 0);
  CHECK_EQ_STR(out, "plain text");

  CHECK_EQ_INT(KOVELDecodeStr("x@#13;@#10;y", out, sizeof out), 0);
  CHECK_EQ_STR(out, "x\r\ny");
  CHECK_EQ_INT(KOVELDecodeStrNoCR("x@#13;@#10;y", out, sizeof out), 0);
  CHECK_EQ_STR(out, "x\ny");
  CHECK_EQ_INT(KOVELDecodeStr("abc", out, 3), 6);
  CHECK_EQ_STR(out, "x\ny");

  CHECK_EQ_INT(KOVELGetHostName(out, 1), 6);
  CHECK_EQ_INT(KOVELGetHostName(out, sizeof out), 0);
  CHECK(strlen(out) > 0);
  CHECK_EQ_INT(KOVELGetMACAddr(out, sizeof out), 0);
  CHECK(strlen(out) == 0 || strlen(out) == 17);

  /* A 1 MiB text through the escaping, with a buffer one byte short and
   * one that fits. */
  big = malloc(n + 1);
  memset(big, 'k', n);
  big[n] = 0;
  {
    char *o = malloc(n + 1);
    o[0] = 'u';
    CHECK_EQ_INT(KOVELEncodeStr(big, o, (int32_t)n), 6);
    CHECK(o[0] == 'u');
    CHECK_EQ_INT(KOVELEncodeStr(big, o, (int32_t)n + 1), 0);
    CHECK(strlen(o) == n);
    free(o);
  }
  free(big);
}

/* The escaping on CP932 bytes: only the one-byte characters of its table
 * change; every other byte, and every two-byte character (even one whose
 * second byte is "[", "]" or "@"), comes back as it went in. */
static void byte_texts(void) {
  static const struct {
    const char *text;
    const char *encoded; /* NULL: the text itself */
    int round_trip;      /* decoding the encoded text gives the text */
  } cases[] = {
      {"\xED\x40\xEE\xFC", NULL, 1},         /* NEC-selected IBM extensions */
      {"\xFA\x5C\xFB\xFC", NULL, 1},         /* IBM extensions (0x5C is a second byte) */
      {"\x87\x90\x87\x54", NULL, 1},         /* NEC row 13 */
      {"\x81\xE0\x81\xCA", NULL, 1},         /* the JIS forms of two of them */
      {"a\x81", NULL, 1},                     /* a lead byte ending the text */
      {"\x9F", NULL, 1},
      {"\xE0\x7F\xFC\xFD", NULL, 1},         /* lead bytes before no second byte */
      {"\x80\xA0\xFD\xFE\xFF", NULL, 1},     /* bytes that are no character */
      {"\xB1\xDD\xC3\xDE\xDF", NULL, 1},     /* half-width kana */
      {"\x81\x5B\x83\x5D\x83\x40", NULL, 1}, /* second bytes "[", "]", "@" */
      {"[\xED\x40]&\x81\x5B<\xFF>%\xB1*\t\x87\x90\r\n",
       "@#91;\xED\x40@#93;@#38;\x81\x5B@#60;\xFF@#62;@#37;\xB1@#42;@#09;\x87\x90@#13;@#10;", 1},
      {"\x83\x41\r\n\x83\x42\r\x81", "\x83\x41@#13;@#10;\x83\x42\r\x81", 1},
      /* A lead byte right before an escaped character is still no
       * character: the escape is made, and its "@" then pairs with the
       * lead byte (0x81 0x40 is the ideographic space). */
      {"\x81&\x9F<", "\x81@#38;\x9F@#60;", 0},
  };
  static const struct {
    const char *text, *decoded, *decoded_no_cr;
  } decodes[] = {
      {"\x81@#38;", "\x81@#38;", "\x81@#38;"}, /* "@" is the second byte of 0x8140 */
      {"@#38;\x83@#91;@#91;", "&\x83@#91;[", "&\x83@#91;["},
      {"\xB1@#13;@#10;\xFF@#13;", "\xB1\r\n\xFF@#13;", "\xB1\n\xFF@#13;"},
      {"\xED\x40\r\n", "\xED\x40\r\n", "\xED\x40\n"},
  };
  char enc[256], dec[256], what[64];
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const char *want = cases[i].encoded ? cases[i].encoded : cases[i].text;
    snprintf(what, sizeof what, "byte text case %u", (unsigned)i);
    CHECK_EQ_INT(KOVELEncodeStr(cases[i].text, enc, sizeof enc), 0);
    same_bytes(what, enc, want);
    if (cases[i].round_trip) {
      CHECK_EQ_INT(KOVELDecodeStr(enc, dec, sizeof dec), 0);
      same_bytes(what, dec, cases[i].text);
    }
    if (!cases[i].encoded) { /* nothing to decode either */
      CHECK_EQ_INT(KOVELDecodeStr(cases[i].text, dec, sizeof dec), 0);
      same_bytes(what, dec, cases[i].text);
      CHECK_EQ_INT(KOVELDecodeStrNoCR(cases[i].text, dec, sizeof dec), 0);
      same_bytes(what, dec, cases[i].text);
    }
  }
  for (i = 0; i < sizeof decodes / sizeof decodes[0]; ++i) {
    snprintf(what, sizeof what, "decode case %u", (unsigned)i);
    CHECK_EQ_INT(KOVELDecodeStr(decodes[i].text, dec, sizeof dec), 0);
    same_bytes(what, dec, decodes[i].decoded);
    CHECK_EQ_INT(KOVELDecodeStrNoCR(decodes[i].text, dec, sizeof dec), 0);
    same_bytes(what, dec, decodes[i].decoded_no_cr);
  }
}

/* Random byte texts through the text functions and the look-ups, with
 * the bytes that matter drawn often. Run under AddressSanitizer too; more
 * rounds with WENDRIK_FUZZ_ROUNDS. */
static unsigned fuzz_state = 0x2545F491u;
static unsigned fuzz_next(void) {
  fuzz_state ^= fuzz_state << 13;
  fuzz_state ^= fuzz_state >> 17;
  fuzz_state ^= fuzz_state << 5;
  return fuzz_state;
}

static int is_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

static void random_text(char *text, size_t max) {
  static const char pool[] = "&<>[]%*\t\r\n@#0139;6\",  aA\x81\x40\x5B\x5D\xED\xFA\x5C\x87\x90"
                             "\xE0\x80\xA0\xFD\xFE\xFF\xB1\x83\x41\x61\x7F\xFC";
  size_t n = fuzz_next() % max, i;
  for (i = 0; i < n; ++i) {
    unsigned r = fuzz_next();
    text[i] = (r & 3) ? pool[(r >> 2) % (sizeof pool - 1)] : (char)(1 + (r >> 2) % 255);
  }
  text[n] = 0;
}

static void byte_fuzz(void) {
  enum { MAX = 48 };
  char text[MAX + 1], enc[5 * MAX + 1], dec[MAX + 1], dec2[MAX + 1], probe[5 * MAX + 1];
  const char *env = getenv("WENDRIK_FUZZ_ROUNDS");
  long rounds = env ? atol(env) : 20000, r;
  for (r = 0; r < rounds; ++r) {
    size_t n, i;
    int plain = 1, escapes = 0, lead_before_escaped = 0;
    int before = failures;
    random_text(text, MAX);
    n = strlen(text);
    for (i = 0; i < n; ++i) {
      unsigned char c = (unsigned char)text[i];
      if (strchr("&<>[]%*\t\r", c)) plain = 0;
      if (c == '@' && text[i + 1] == '#') escapes = 1;
      if (is_lead(c) && text[i + 1] && strchr("&<>%*\t\r", text[i + 1])) lead_before_escaped = 1;
    }
    /* Encoding grows a text at most five times; decoding never grows it. */
    CHECK_EQ_INT(KOVELEncodeStr(text, enc, (int32_t)(5 * n + 1)), 0);
    CHECK(strlen(enc) <= 5 * n);
    CHECK_EQ_INT(KOVELDecodeStr(text, dec, (int32_t)(n + 1)), 0);
    CHECK_EQ_INT(KOVELDecodeStrNoCR(text, dec2, (int32_t)(n + 1)), 0);
    CHECK(strlen(dec2) <= strlen(dec) && strchr(dec2, '\r') == NULL);
    /* A buffer one byte short gets nothing. */
    memcpy(probe, UNTOUCHED, sizeof UNTOUCHED);
    CHECK_EQ_INT(KOVELEncodeStr(text, probe, (int32_t)strlen(enc)), 6);
    CHECK_EQ_STR(probe, UNTOUCHED);
    if (plain) same_bytes("nothing to escape", enc, text);
    if (!escapes) same_bytes("nothing to decode", dec, text);
    if (!escapes && !lead_before_escaped) {
      CHECK_EQ_INT(KOVELDecodeStr(enc, probe, sizeof probe), 0);
      same_bytes("encoded and decoded", probe, text);
    }
    /* The look-ups on random lists: a found value is an item of the list. */
    {
      char values[MAX + 1], key[MAX + 1], out[MAX + 1];
      int16_t rc;
      random_text(values, MAX);
      random_text(key, 8);
      rc = SX_csv_key_value(text, values, key, out, sizeof out);
      CHECK(rc == 0 || rc == 1);
      if (rc == 0) CHECK(strlen(out) <= strlen(values));
      rc = AG_csv_key_value(text, text, key, out, 1);
      CHECK(rc == 1 || rc == 6 || (rc == 0 && out[0] == 0));
    }
    if (failures != before) {
      print_bytes("fuzz text", text);
      return;
    }
  }
}

/* Host and port checks: nothing is sent without both. */
static void missing_host_or_port(void) {
  char v[32] = UNTOUCHED;
  CHECK_EQ_INT(SX_get_shared_data(token, NULL, port, "k", v, sizeof v), 2);
  CHECK_EQ_INT(SX_get_shared_data(token, "", port, "k", v, sizeof v), 2);
  CHECK_EQ_INT(SX_get_shared_data(token, host, 0, "k", v, sizeof v), 2);
  CHECK_EQ_INT(AG_get_shared_data(NULL, port, "k", v, sizeof v), 2);
  CHECK_EQ_INT(SX_LoginUser("", port, "u", "p", v, sizeof v), 2);
  CHECK_EQ_INT(SX_session_update(token, host, 0), 2);
  CHECK_EQ_INT(SX_script_exec(token, host, 0, "x", "", ""), 2);
  CHECK_EQ_INT(SKOVELCommand(token, "", port, "<x/>", v, sizeof v, NULL), -1);
  CHECK_EQ_INT(SCSVIFCommand(token, port, NULL, csv_port, "A", "", "", v, 8, v, 8, v, 8), -7);
  CHECK_EQ_INT(SCSVIFCommand(token, port, host, 0, "A", "", "", v, 8, v, 8, v, 8), -7);
  CHECK_EQ_STR(v, UNTOUCHED);
  /* An unreachable server; the library writes nothing of it. */
  CHECK_EQ_INT(SX_session_update(token, host, dead_port), 4);
  CHECK_EQ_INT(SX_get_shared_data(token, host, dead_port, "k", v, sizeof v), 4);
  CHECK_EQ_INT(AG_get_shared_data(host, dead_port, "k", v, sizeof v), 4);
  CHECK_EQ_STR(v, UNTOUCHED);
}

static void sessions(const char *login, const char *password) {
  char t[64] = UNTOUCHED, renewed[64] = UNTOUCHED;
  CHECK_EQ_INT(SX_LoginUser(host, port, login, "wrong", t, sizeof t), 4);
  CHECK_EQ_STR(t, UNTOUCHED);
  /* A token ("ST" and 14 digits) needs 17 bytes. */
  CHECK_EQ_INT(SX_LoginUser(host, port, login, password, t, 16), 6);
  CHECK_EQ_STR(t, UNTOUCHED);
  CHECK_EQ_INT(SX_LoginUser(host, port, login, password, token, sizeof token), 0);
  CHECK_EQ_INT(strlen(token), 16);
  CHECK_EQ_INT(SX_session_update(token, host, port), 0);
  CHECK_EQ_INT(SX_session_update("STnosuchtoken000", host, port), 4);
  CHECK_EQ_INT(SX_session_renew(host, port, token, renewed, sizeof renewed), 0);
  CHECK(strcmp(renewed, token) != 0 && strlen(renewed) == 16);
  CHECK_EQ_INT(SX_session_update(renewed, host, port), 0);
  CHECK_EQ_INT(SX_LogoutUser(host, port, login, renewed), 0);
  CHECK_EQ_INT(SX_session_update(renewed, host, port), 4);
}

static void parameters(void) {
  char v[64] = UNTOUCHED;
  char *bigkey;
  size_t n = 1024 * 1024;

  CHECK_EQ_INT(SX_set_shared_data(token, host, port, "w/k1", "a&b<c>"), 0);
  CHECK_EQ_INT(SX_get_shared_data(token, host, port, "w/k1", v, 6), 6);
  CHECK_EQ_STR(v, UNTOUCHED);
  CHECK_EQ_INT(SX_get_shared_data(token, host, port, "w/k1", v, 7), 0);
  CHECK_EQ_STR(v, "a&b<c>");
  CHECK_EQ_INT(SX_get_shared_data(token, host, port, "w/k1", NULL, 64), 6);
  CHECK_EQ_INT(SX_inc_shared_data(token, host, port, "w/n", v, sizeof v), 0);
  CHECK_EQ_STR(v, "1");
  CHECK_EQ_INT(AG_inc_shared_data(host, port, "w/n", v, sizeof v), 4); /* agent_only is refused */
  CHECK_EQ_STR(v, "1");
  CHECK_EQ_INT(SX_get_shared_data("STnosuchtoken000", host, port, "w/k1", v, sizeof v), 4);

  /* Permanent parameters on COUNTER and ORACLE alike. */
  {
    typedef int16_t (*get_fn)(const char *, const char *, uint16_t, const char *, char *, int32_t);
    typedef int16_t (*set_fn)(const char *, const char *, uint16_t, const char *, const char *);
    typedef int16_t (*clr_fn)(const char *, const char *, uint16_t, const char *);
    static const struct {
      const char *name;
      get_fn get, inc;
      set_fn set;
      clr_fn clear;
    } services[] = {
        {"COUNTER", SX_get_permanent_data, SX_inc_permanent_data, SX_set_permanent_data,
         SX_clear_permanent_data},
        {"ORACLE", SX_get_oracle_data, SX_inc_oracle_data, SX_set_oracle_data,
         SX_clear_oracle_data},
    };
    size_t i;
    for (i = 0; i < 2; ++i) {
      int before = failures;
      strcpy(v, UNTOUCHED);
      CHECK_EQ_INT(services[i].get(token, host, port, "w/none", v, sizeof v), 0);
      CHECK_EQ_STR(v, ""); /* a key that does not exist reads as empty */
      CHECK_EQ_INT(services[i].set(token, host, port, "w/p/1", "x,\"y\""), 0);
      CHECK_EQ_INT(services[i].set(token, host, port, "w/p/2", "z"), 0);
      CHECK_EQ_INT(services[i].set(token, host, port, "w/q", "keep"), 0);
      CHECK_EQ_INT(services[i].get(token, host, port, "w/p/1", v, sizeof v), 0);
      CHECK_EQ_STR(v, "x,\"y\"");
      CHECK_EQ_INT(services[i].inc(token, host, port, "w/c", v, sizeof v), 0);
      CHECK_EQ_INT(services[i].inc(token, host, port, "w/c", v, sizeof v), 0);
      CHECK_EQ_STR(v, "2");
      CHECK_EQ_INT(services[i].clear(token, host, port, "w/p/"), 0); /* a prefix */
      CHECK_EQ_INT(services[i].get(token, host, port, "w/p/2", v, sizeof v), 0);
      CHECK_EQ_STR(v, "");
      CHECK_EQ_INT(services[i].get(token, host, port, "w/q", v, sizeof v), 0);
      CHECK_EQ_STR(v, "keep");
      /* Values go in unchanged: blanks only are a value, not an empty one
       * (which would remove the key). */
      CHECK_EQ_INT(services[i].set(token, host, port, "w/blank", "   "), 0);
      CHECK_EQ_INT(services[i].get(token, host, port, "w/blank", v, sizeof v), 0);
      CHECK_EQ_STR(v, "   ");
      CHECK_EQ_INT(services[i].set(token, host, port, "w/blank", " "), 0);
      CHECK_EQ_INT(services[i].get(token, host, port, "w/blank", v, sizeof v), 0);
      CHECK_EQ_STR(v, " ");
      if (failures != before) fprintf(stderr, "  (service %s)\n", services[i].name);
    }
  }

  /* A 1 MiB key reaches the server and comes back as a plain failure or
   * an empty value, never as a crash. */
  bigkey = malloc(n + 1);
  memset(bigkey, 'k', n);
  bigkey[n] = 0;
  strcpy(v, UNTOUCHED);
  {
    int16_t rc = SX_get_shared_data(token, host, port, bigkey, v, sizeof v);
    CHECK(rc == 0 || rc == 4);
  }
  free(bigkey);
}

/* Byte texts through the server. Each value goes in as a global
 * parameter's value and key and as a script parameter, and comes back as
 * it went in; a character with two codes comes back under the server's
 * code for it. A text holding bytes that are no CP932 character cannot go
 * into a document: it is refused and nothing changes on the server. */
static void byte_requests(void) {
  static const struct {
    const char *value, *back; /* back NULL: the value itself */
  } cases[] = {
      {"\xB1\xDD\xC3\xDE\xDF", NULL},                    /* half-width kana */
      {"\x81\x5B\x83\x5D[&]<\x83\x40>%\x83\x5C", NULL},  /* second bytes "[", "]", "@", "\\" */
      {"\xFA\x5C\x81\xE0\x81\xCA", NULL},                /* the server's codes */
      {"\xED\x40\x87\x90\xEE\xF9", "\xFA\x5C\x81\xE0\x81\xCA"}, /* the same, other codes */
      {"\x82\xA0\x88\x9F*\xB1\x81\x40\xEA\xA4", NULL},    /* mixed */
  };
  static const char *const refused[] = {"\x81", "a\xFF", "\x80", "\xA0x", "\xFD\xFE",
                                        "\x85\x40", "\x81\x7F"};
  /* Control characters XML text cannot hold (outside quotes in a comma
   * list they separate items: unfit_texts has the lists). */
  static const char *const controls[] = {"a\x01" "b", "\x0B", "\x82\xA0\x1F"};
  char v[64], k[64], what[64];
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const char *back = cases[i].back ? cases[i].back : cases[i].value;
    snprintf(what, sizeof what, "byte request case %u", (unsigned)i);
    CHECK_EQ_INT(SX_set_shared_data(token, host, port, "w/bytes", cases[i].value), 0);
    CHECK_EQ_INT(SX_get_shared_data(token, host, port, "w/bytes", v, sizeof v), 0);
    same_bytes(what, v, back);
    CHECK_EQ_INT(SX_set_shared_data(token, host, port, cases[i].value, "as a key"), 0);
    strcpy(v, UNTOUCHED);
    CHECK_EQ_INT(SX_get_shared_data(token, host, port, back, v, sizeof v), 0);
    same_bytes(what, v, "as a key");
    CHECK_EQ_INT(SX_script_exec2(token, host, port, "wendrik/results", "p", cases[i].value, k,
                                 sizeof k, v, sizeof v),
                 0);
    CHECK(strncmp(v, "\"a,b\",\"x y\",", 12) == 0);
    same_bytes(what, v + (strncmp(v, "\"a,b\",\"x y\",", 12) == 0 ? 12 : 0), back);
  }

  CHECK_EQ_INT(SX_set_shared_data(token, host, port, "w/bytes", "kept"), 0);
  for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    int before = failures;
    strcpy(v, UNTOUCHED);
    strcpy(k, UNTOUCHED);
    CHECK_EQ_INT(SX_set_shared_data(token, host, port, "w/bytes", refused[i]), 4);
    CHECK_EQ_INT(SX_set_shared_data(token, host, port, refused[i], "v"), 4);
    CHECK_EQ_INT(SX_get_shared_data(token, host, port, refused[i], v, sizeof v), 4);
    CHECK_EQ_INT(SX_script_exec2(token, host, port, "wendrik/results", "p", refused[i], k,
                                 sizeof k, v, sizeof v),
                 4);
    CHECK_EQ_INT(SX_LoginUser(host, port, login, refused[i], k, sizeof k), 4);
    CHECK_EQ_STR(v, UNTOUCHED);
    CHECK_EQ_STR(k, UNTOUCHED);
    CHECK_EQ_INT(SX_get_shared_data(token, host, port, "w/bytes", v, sizeof v), 0);
    CHECK_EQ_STR(v, "kept");
    if (failures != before) print_bytes("refused text", refused[i]);
  }
  /* A stored "a\x01b" never reads back "ab": nothing is stored. */
  for (i = 0; i < sizeof controls / sizeof controls[0]; ++i) {
    int before = failures;
    strcpy(v, UNTOUCHED);
    CHECK_EQ_INT(SX_set_shared_data(token, host, port, "w/bytes", controls[i]), 4);
    CHECK_EQ_INT(SX_set_shared_data(token, host, port, controls[i], "v"), 4);
    CHECK_EQ_INT(SX_get_shared_data(token, host, port, controls[i], v, sizeof v), 4);
    CHECK_EQ_STR(v, UNTOUCHED);
    CHECK_EQ_INT(SX_get_shared_data(token, host, port, "w/bytes", v, sizeof v), 0);
    CHECK_EQ_STR(v, "kept");
    if (failures != before) print_bytes("control text", controls[i]);
  }
}

/* Line ends are text: a value that is a line end, or holds one, comes
 * back as it went in, through the global parameters, COUNTER's and
 * ORACLE's permanent parameters (where an empty value would remove the
 * key) and a script's parameters and results; and a caller's own document
 * that gives one as a reference. */
static void line_ends(void) {
  static const char *const values[] = {"\n", "\r", " \n ", "a\rb", "\r\n", "a\nb", "\n\n",
                                       "\t\r", "\r\r\n", "\x82\xA0\n\x82\xA0"};
  typedef int16_t (*get_fn)(const char *, const char *, uint16_t, const char *, char *, int32_t);
  typedef int16_t (*set_fn)(const char *, const char *, uint16_t, const char *, const char *);
  static const struct {
    const char *name;
    get_fn get;
    set_fn set;
  } stores[] = {{"SESSION", SX_get_shared_data, SX_set_shared_data},
                {"COUNTER", SX_get_permanent_data, SX_set_permanent_data},
                {"ORACLE", SX_get_oracle_data, SX_set_oracle_data}};
  char v[64], k[64], list[64], what[64];
  size_t i, s;
  for (i = 0; i < sizeof values / sizeof values[0]; ++i) {
    int before = failures;
    for (s = 0; s < sizeof stores / sizeof stores[0]; ++s) {
      snprintf(what, sizeof what, "%s, line end case %u", stores[s].name, (unsigned)i);
      CHECK_EQ_INT(stores[s].set(token, host, port, "w/le", values[i]), 0);
      strcpy(v, UNTOUCHED);
      CHECK_EQ_INT(stores[s].get(token, host, port, "w/le", v, sizeof v), 0);
      same_bytes(what, v, values[i]);
    }
    /* As a key, too. */
    CHECK_EQ_INT(SX_set_shared_data(token, host, port, values[i], "line end key"), 0);
    strcpy(v, UNTOUCHED);
    CHECK_EQ_INT(SX_get_shared_data(token, host, port, values[i], v, sizeof v), 0);
    same_bytes("line end key", v, "line end key");
    /* A script's parameter, quoted in the list, and its result. */
    snprintf(list, sizeof list, "\"%s\"", values[i]);
    CHECK_EQ_INT(SX_script_exec2(token, host, port, "wendrik/results", "p", list, k, sizeof k, v,
                                 sizeof v),
                 0);
    CHECK(strncmp(v, "\"a,b\",\"x y\",", 12) == 0);
    same_bytes("script parameter", v + (strncmp(v, "\"a,b\",\"x y\",", 12) == 0 ? 12 : 0), list);
    if (failures != before) print_bytes("line end", values[i]);
  }

  /* A caller's document with line ends as references: they reach the
   * server, and the reply carries them as references. */
  {
    static const char set_doc[] =
        "<Message><Request><Class>SESSION</Class><Command>UpdateGlobalParam</Command>"
        "<Key>w/le-doc</Key><Value>&#13;</Value></Request></Message>";
    static const char get_doc[] =
        "<Message><Request><Class>SESSION</Class><Command>GetGlobalParam</Command>"
        "<Key>w/le-doc</Key></Request></Message>";
    char buf[4096];
    CHECK_EQ_INT(SKOVELCommand(token, host, port, set_doc, buf, sizeof buf, NULL), 0);
    strcpy(v, UNTOUCHED);
    CHECK_EQ_INT(SX_get_shared_data(token, host, port, "w/le-doc", v, sizeof v), 0);
    same_bytes("document's reference", v, "\r");
    CHECK_EQ_INT(SKOVELCommand(token, host, port, get_doc, buf, sizeof buf, NULL), 0);
    CHECK(strstr(buf, "<Value>&#13;</Value>") != NULL);
  }
}

static void scripts(void) {
  char k[64] = UNTOUCHED, v[64] = UNTOUCHED;
  CHECK_EQ_INT(SX_script_exec2(token, host, port, "wendrik/results", "p", "\"hi there\"", k,
                               sizeof k, v, sizeof v),
               0);
  CHECK_EQ_STR(k, "ab,blank,echo");
  CHECK_EQ_STR(v, "\"a,b\",\"x y\",\"hi there\"");
  /* A result of one blank comes back as one blank (quoted in the list). */
  CHECK_EQ_INT(SX_script_exec2(token, host, port, "wendrik/results", "p", "\" \"", k, sizeof k, v,
                               sizeof v),
               0);
  CHECK_EQ_STR(v, "\"a,b\",\"x y\",\" \"");
  /* Key and value lists of different length: nothing is run. */
  strcpy(k, UNTOUCHED);
  CHECK_EQ_INT(SX_script_exec2(token, host, port, "wendrik/results", "p,q", "1", k, sizeof k, v,
                               sizeof v),
               4);
  CHECK_EQ_STR(k, UNTOUCHED);
  /* Both result lists must fit, else neither is written. */
  CHECK_EQ_INT(SX_script_exec2(token, host, port, "wendrik/results", "p", "x", k, sizeof k, v,
                               10),
               6);
  CHECK_EQ_STR(k, UNTOUCHED);
  CHECK_EQ_INT(SX_script_exec2(token, host, port, "wendrik/empty", "", "", k, sizeof k, v,
                               sizeof v),
               0);
  CHECK_EQ_STR(k, ""); /* a script that stored no result pairs */
  CHECK_EQ_STR(v, "");
  CHECK_EQ_INT(SX_script_exec(token, host, port, "wendrik/results", "p", "1"), 0);
  CHECK_EQ_INT(SX_script_exec(token, host, port, "wendrik/nosuch", "", ""), 4);
  CHECK_EQ_INT(SX_script_exec("STnosuchtoken000", host, port, "wendrik/results", "", ""), 4);
  /* The server refuses agent-only script runs. */
  CHECK_EQ_INT(AG_script_exec(host, port, "wendrik/results", "", ""), 4);
  CHECK_EQ_INT(AG_script_exec2(host, port, "wendrik/results", "", "", k, sizeof k, v, sizeof v),
               4);
}

static char *read_file(const char *path) {
  FILE *f = fopen(path, "rb");
  char *text;
  long n;
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  fseek(f, 0, SEEK_SET);
  text = malloc((size_t)n + 1);
  if (fread(text, 1, (size_t)n, f) != (size_t)n) n = 0;
  text[n] = 0;
  fclose(f);
  return text;
}

/* A caller's own document is read in the encoding its declaration names:
 * the names of Shift_JIS the server reads ("Shift_JIS", "Windows-31J",
 * "SJIS", "CP932" ...) as CP932, "UTF-8" as UTF-8, none as CP932, a byte
 * order mark as UTF-8. Any other encoding named, byte order marks before a
 * declaration of Shift_JIS, and bytes that are no character of the
 * encoding, are refused with 4 and nothing is sent (encoding_cases with
 * rc 4 go through the counting relay in --unfit). */
static const struct {
  const char *what, *head, *value; /* head: what stands before <Message> */
  int16_t rc;
  const char *stored; /* as SX_get_shared_data reads it back (CP932) */
} encoding_cases[] = {
    {"UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "\xE6\x97\xA5\xE6\x9C\xAC", 0,
     "\x93\xFA\x96\x7B"},
    {"UTF-8 in capitals, standalone", "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>",
     "\xE2\x91\xA0\xEF\xBD\x9E", 0, "\x87\x40\x81\x60"},
    {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", "\x93\xFA\x96\x7B\xB6\xC5", 0,
     "\x93\xFA\x96\x7B\xB6\xC5"},
    {"shift_jis in small letters", "<?xml version=\"1.0\" encoding=\"shift_jis\"?>", "\x83\x65", 0,
     "\x83\x65"},
    {"Windows-31J", "<?xml version=\"1.0\" encoding=\"Windows-31J\"?>", "\xFA\x5C\x87\x40", 0,
     "\xFA\x5C\x87\x40"},
    {"windows-31j in small letters", "<?xml version=\"1.0\" encoding=\"windows-31j\"?>", "\x83\x58", 0,
     "\x83\x58"},
    {"no encoding named", "<?xml version=\"1.0\"?>", "\x83\x65\x83\x58\x83\x67", 0,
     "\x83\x65\x83\x58\x83\x67"},
    {"no declaration", "", "\x93\xFA\x96\x7B", 0, "\x93\xFA\x96\x7B"},
    {"a byte order mark", "\xEF\xBB\xBF", "\xE6\x97\xA5", 0, "\x93\xFA"},
    {"a byte order mark and UTF-8", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
     "\xE6\x97\xA5", 0, "\x93\xFA"},
    {"another name of CP932", "<?xml version=\"1.0\" encoding=\"SJIS\"?>", "\x93\xFA", 0, "\x93\xFA"},
    {"CP932 by its own name", "<?xml version=\"1.0\" encoding=\"cp932\"?>", "\x96\x7B", 0, "\x96\x7B"},
    {"MS_Kanji", "<?xml version=\"1.0\" encoding=\"MS_Kanji\"?>", "\x83\x58", 0, "\x83\x58"},
    /* Refused. */
    {"EUC-JP", "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>", "\xC6\xFC\xCB\xDC", 4, NULL},
    {"EUC-JP, ASCII only", "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>", "plain", 4, NULL},
    {"UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", "plain", 4, NULL},
    {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "caf\xE9", 4, NULL},
    {"UTF-8 without its hyphen", "<?xml version=\"1.0\" encoding=\"UTF8\"?>", "plain", 4, NULL},
    {"a byte order mark and Shift_JIS", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>",
     "plain", 4, NULL},
    {"two byte order marks and Shift_JIS",
     "\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", "plain", 4, NULL},
    {"two byte order marks and SJIS", "\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"SJIS\"?>",
     "plain", 4, NULL},
    {"UTF-8 holding CP932 bytes", "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "\x93\xFA\x96\x7B", 4,
     NULL},
    {"Shift_JIS holding a byte that is no CP932", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>",
     "a\xFF", 4, NULL},
};

/* The document of encoding case I: SESSION UpdateGlobalParam of KEY. */
static void encoding_document(char *doc, size_t cap, size_t i, const char *key) {
  snprintf(doc, cap,
           "%s\r\n<Message><Request><Class>SESSION</Class><Command>UpdateGlobalParam</Command>"
           "<Key>%s</Key><Value>%s</Value></Request></Message>",
           encoding_cases[i].head, key, encoding_cases[i].value);
}

static void declared_encodings(const char *scratch) {
  /* GetGlobalParam of "w/enc" in a UTF-8 and in a CP932 document, the
   * first line of its reply in the file and the value as it comes back. */
  static const struct {
    const char *get, *line, *value;
  } reads[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Message><Request><Class>SESSION</Class>"
       "<Command>GetGlobalParam</Command><Key>w/enc</Key></Request></Message>",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n", "<Value>\xE6\x97\xA5\xE6\x9C\xAC</Value>"},
      {"<Message><Request><Class>SESSION</Class><Command>GetGlobalParam</Command>"
       "<Key>w/enc</Key></Request></Message>",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n", "<Value>\x93\xFA\x96\x7B</Value>"},
  };
  static const char set_euro[] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Message><Request><Class>SESSION</Class>"
      "<Command>UpdateGlobalParam</Command><Key>w/enc</Key>"
      "<Value>\xE2\x82\xAC \xC2\xA5" "100 \xE6\x97\xA5</Value></Request></Message>";
  static const char set_euro_sjis[] =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><Message><Request><Class>SESSION</Class>"
      "<Command>UpdateGlobalParam</Command><Key>w/enc</Key><Value>&#x20AC; &#xA5;100 \x93\xFA</Value>"
      "</Request></Message>";
  char doc[512], buf[4096], v[64], file[512];
  char *text;
  size_t i;
  for (i = 0; i < sizeof encoding_cases / sizeof encoding_cases[0]; ++i) {
    int before = failures;
    const char *want = encoding_cases[i].stored ? encoding_cases[i].stored : "kept";
    CHECK_EQ_INT(SX_set_shared_data(token, host, port, "w/enc", "kept"), 0);
    encoding_document(doc, sizeof doc, i, "w/enc");
    strcpy(buf, UNTOUCHED);
    CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, buf, sizeof buf, NULL), encoding_cases[i].rc);
    if (encoding_cases[i].rc != 0) CHECK_EQ_STR(buf, UNTOUCHED);
    strcpy(v, UNTOUCHED);
    CHECK_EQ_INT(SX_get_shared_data(token, host, port, "w/enc", v, sizeof v), 0);
    same_bytes("stored value", v, want);
    if (failures != before) fprintf(stderr, "  (encoding case %s)\n", encoding_cases[i].what);
  }

  /* The reply comes back in the document's encoding, and its declaration
   * (in the file) says which: "日本" stored from a UTF-8 document reads
   * back as "日本" in UTF-8, and in CP932 from a CP932 document. */
  snprintf(file, sizeof file, "%s/encoding.xml", scratch);
  encoding_document(doc, sizeof doc, 0, "w/enc");
  CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, buf, sizeof buf, NULL), 0);
  for (i = 0; i < sizeof reads / sizeof reads[0]; ++i) {
    CHECK_EQ_INT(SKOVELCommand(token, host, port, reads[i].get, buf, sizeof buf, NULL), 0);
    CHECK(strstr(buf, reads[i].value) != NULL);
    CHECK_EQ_INT(SKOVELCommand(token, host, port, reads[i].get, buf, 0, file), 1);
    text = read_file(file);
    CHECK(text != NULL && strncmp(text, reads[i].line, strlen(reads[i].line)) == 0);
    CHECK(text != NULL && strstr(text, reads[i].value) != NULL);
    free(text);
  }
  /* A character CP932 cannot hold goes in a UTF-8 document as it is, and
   * in a Shift_JIS one as a reference, sent as it stands; either way it
   * comes back as itself: as it is in a UTF-8 reply, as a reference in a
   * Shift_JIS one. A CP932 text buffer cannot hold it: the call fails and
   * the buffer is left alone, never given "?" or a look-alike. */
  for (i = 0; i < 2; ++i) {
    CHECK_EQ_INT(SKOVELCommand(token, host, port, i == 0 ? set_euro : set_euro_sjis, buf, sizeof buf, NULL), 0);
    CHECK_EQ_INT(SKOVELCommand(token, host, port, reads[0].get, buf, sizeof buf, NULL), 0);
    CHECK(strstr(buf, "<Value>\xE2\x82\xAC \xC2\xA5" "100 \xE6\x97\xA5</Value>") != NULL);
    CHECK_EQ_INT(SKOVELCommand(token, host, port, reads[1].get, buf, sizeof buf, NULL), 0);
    CHECK(strstr(buf, "<Value>&#x20AC; &#xA5;100 \x93\xFA</Value>") != NULL);
    strcpy(v, UNTOUCHED);
    CHECK_EQ_INT(SX_get_shared_data(token, host, port, "w/enc", v, sizeof v), 4);
    CHECK_EQ_STR(v, UNTOUCHED);
  }
}

/* "¥100 ¥‾〜¬−‖¢£— €": the nine characters CP932 writes as look-alikes
 * and one it lacks, as UTF-8 and as the references a Shift_JIS document
 * carries them in. */
#define ODD_UTF8                                                                                 \
  "\xC2\xA5" "100 \xC2\xA5\xE2\x80\xBE\xE3\x80\x9C\xC2\xAC\xE2\x88\x92\xE2\x80\x96\xC2\xA2\xC2\xA3" \
  "\xE2\x80\x94 \xE2\x82\xAC"
#define ODD_REFS "&#xA5;100 &#xA5;&#x203E;&#x301C;&#xAC;&#x2212;&#x2016;&#xA2;&#xA3;&#x2014; &#x20AC;"

/* A MASTERS request of COMMAND with BODY after it, in a Shift_JIS (sjis)
 * or a UTF-8 document. */
static void masters_document(char *doc, size_t cap, int sjis, const char *command, const char *body) {
  snprintf(doc, cap,
           "<?xml version=\"1.0\" encoding=\"%s\"?>\r\n<Message><Request><Class>MASTERS</Class>"
           "<Command>%s</Command><MasterName>WOdd</MasterName></Request>%s</Message>",
           sjis ? "Shift_JIS" : "UTF-8", command, body);
}

/* Items stored through MASTERS, as references from a Shift_JIS document
 * and as characters from a UTF-8 one, read back the same in both, and so
 * after ReloadMasters (the master file holds them as references). */
static void odd_characters(void) {
  char doc[1024], buf[8192];
  const char *p;
  int sjis, round, count;
  masters_document(doc, sizeof doc, 1, "CreateMaster", "");
  CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, buf, sizeof buf, NULL), 0);
  masters_document(doc, sizeof doc, 1, "AddMasterItem", "<Document><Item><Odd>" ODD_REFS "</Odd></Item></Document>");
  CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, buf, sizeof buf, NULL), 0);
  masters_document(doc, sizeof doc, 0, "AddMasterItem", "<Document><Item><Odd>" ODD_UTF8 "</Odd></Item></Document>");
  CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, buf, sizeof buf, NULL), 0);
  for (round = 0; round < 2; ++round) {
    if (round == 1) {
      masters_document(doc, sizeof doc, 1, "ReloadMasters", "");
      CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, buf, sizeof buf, NULL), 0);
    }
    for (sjis = 0; sjis < 2; ++sjis) {
      const char *want = sjis ? "<Odd>" ODD_REFS "</Odd>" : "<Odd>" ODD_UTF8 "</Odd>";
      masters_document(doc, sizeof doc, sjis, "GetMaster", "");
      CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, buf, sizeof buf, NULL), 0);
      for (count = 0, p = strstr(buf, want); p != NULL; p = strstr(p + 1, want)) ++count;
      CHECK_EQ_INT(count, 2);
      if (count != 2) fprintf(stderr, "  (round %d, %s)\n%s\n", round, sjis ? "Shift_JIS" : "UTF-8", buf);
    }
  }
  masters_document(doc, sizeof doc, 1, "DeleteMaster", "");
  CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, buf, sizeof buf, NULL), 0);
}

static void raw_commands(const char *scratch) {
  static const char session_request[] =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<Message>\r\n<Header>\r\n</Header>\r\n"
      "<Request>\r\n<Class>SESSION</Class>\r\n<Command>GetGlobalParam</Command>\r\n"
      "<Key>w/k1</Key>\r\n</Request>\r\n</Message>\r\n";
  static const char oracle_request[] =
      "<Message><Request><Class>ORACLE</Class><Command>GetPermanentParam</Command>"
      "<Key>w/q</Key></Request></Message>";
  char file[512];
  char buf[4096];
  char small[8] = "";
  char *text;
  snprintf(file, sizeof file, "%s/overflow.xml", scratch);

  strcpy(buf, UNTOUCHED);
  CHECK_EQ_INT(SKOVELCommand(token, host, port, session_request, buf, sizeof buf, file), 0);
  CHECK(strstr(buf, "<Result>Success</Result>") != NULL);
  CHECK(strstr(buf, "<?xml") == NULL); /* the declaration line is dropped */
  CHECK(strstr(buf, "\r\n") != NULL);
  CHECK_EQ_INT(SKOVELCommand(token, host, port, oracle_request, buf, sizeof buf, file), 0);
  CHECK(strstr(buf, "<Value>keep</Value>") != NULL);

  /* An unknown token: the session check's failure reply comes back. */
  CHECK_EQ_INT(SKOVELCommand("STnosuchtoken000", host, port, oracle_request, buf, sizeof buf,
                             file),
               4);
  CHECK(strstr(buf, "SessionToken not found") != NULL);
  CHECK_EQ_INT(SKOVELCommand("STnosuchtoken000", host, port, oracle_request, small, sizeof small,
                             file),
               5);
  text = read_file(file);
  CHECK(text != NULL && strstr(text, "SessionToken not found") != NULL);
  free(text);

  /* Buffer lengths 0 and 1 always go to the file. */
  remove(file);
  CHECK_EQ_INT(SKOVELCommand(token, host, port, oracle_request, buf, 0, file), 1);
  text = read_file(file);
  CHECK(text != NULL && strstr(text, "<?xml") != NULL && strstr(text, "keep") != NULL);
  free(text);
  CHECK_EQ_INT(SKOVELCommand(token, host, port, oracle_request, NULL, 4096, file), 1);
  CHECK_EQ_INT(SKOVELCommand(token, host, port, oracle_request, buf, 1, NULL), 8);

  /* A document that does not parse is not sent. */
  strcpy(buf, UNTOUCHED);
  CHECK_EQ_INT(SKOVELCommand(token, host, port, "<Message><Request>", buf, sizeof buf, file), 4);
  CHECK_EQ_STR(buf, UNTOUCHED);
  CHECK_EQ_INT(SKOVELCommand(token, host, port, NULL, buf, sizeof buf, file), 4);

  /* A document's bytes reach the server as the characters they are, and
   * the reply's come back as the server sent them; a document with a byte
   * that is no CP932 character is not sent. */
  {
    static const char set_raw[] =
        "<Message><Request><Class>SESSION</Class><Command>UpdateGlobalParam</Command>"
        "<Key>w/raw</Key><Value>\xB1\x81\x5B\x83\x40\xFA\x5C</Value></Request></Message>";
    static const char set_bad[] =
        "<Message><Request><Class>SESSION</Class><Command>UpdateGlobalParam</Command>"
        "<Key>w/raw</Key><Value>\xB1\x81\xFF</Value></Request></Message>";
    static const char get_raw[] =
        "<Message><Request><Class>SESSION</Class><Command>GetGlobalParam</Command>"
        "<Key>w/raw</Key></Request></Message>";
    CHECK_EQ_INT(SKOVELCommand(token, host, port, set_raw, buf, sizeof buf, file), 0);
    strcpy(buf, UNTOUCHED);
    CHECK_EQ_INT(SKOVELCommand(token, host, port, set_bad, buf, sizeof buf, file), 4);
    CHECK_EQ_STR(buf, UNTOUCHED);
    CHECK_EQ_INT(SKOVELCommand(token, host, port, get_raw, buf, sizeof buf, file), 0);
    CHECK(strstr(buf, "<Value>\xB1\x81\x5B\x83\x40\xFA\x5C</Value>") != NULL);
  }

  /* A declaration written otherwise than XML writes one (here each names
   * an encoding the parser would take while another decides the bytes) is
   * no document: nothing is sent and the value stays. */
  {
    static const char get_decl[] =
        "<Message><Request><Class>SESSION</Class><Command>GetGlobalParam</Command>"
        "<Key>w/decl</Key></Request></Message>";
    static const char *const malformed[] = {
        "<?xml version=\"1.0\" xencoding=\"Shift_JIS\" encoding=\"utf-8\"?>",
        "<?xml version=\"1.0\" encoding=\"utf-8\" xencoding=\"Shift_JIS\"?>",
        "<?xml version=\"1.0\" encoding=\"&#83;hift_JIS\"?>",
        "<?XML version=\"1.0\" encoding=\"utf-8\"?>",
        "<?xml encoding=\"utf-8\" version=\"1.0\"?>",
        "<!-- note --><?xml version=\"1.0\" encoding=\"Shift_JIS\"?>",
    };
    size_t i;
    CHECK_EQ_INT(SX_set_shared_data(token, host, port, "w/decl", "\x93\xFA\x96\x7B"), 0);
    for (i = 0; i < sizeof malformed / sizeof malformed[0]; ++i) {
      char doc[512];
      snprintf(doc, sizeof doc,
               "%s\r\n<Message><Request><Class>SESSION</Class><Command>UpdateGlobalParam</Command>"
               "<Key>w/decl</Key><Value>\x83\x65\x83\x58\x83\x67</Value></Request></Message>",
               malformed[i]);
      strcpy(buf, UNTOUCHED);
      CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, buf, sizeof buf, file), 4);
      CHECK_EQ_STR(buf, UNTOUCHED);
    }
    CHECK_EQ_INT(SKOVELCommand(token, host, port, get_decl, buf, sizeof buf, file), 0);
    CHECK(strstr(buf, "<Value>\x93\xFA\x96\x7B</Value>") != NULL);
  }

  /* An unreachable server: no reply line to drop (8), or an empty file. */
  CHECK_EQ_INT(SKOVELCommand(token, host, dead_port, oracle_request, buf, sizeof buf, file), 8);
  CHECK_EQ_INT(SKOVELCommand(token, host, dead_port, oracle_request, buf, 1, file), 5);
  text = read_file(file);
  CHECK(text != NULL && text[0] == 0);
  free(text);
  /* A reply to a file beneath a folder that does not exist. */
  snprintf(file, sizeof file, "%s/no/such/folder.xml", scratch);
  CHECK_EQ_INT(SKOVELCommand(token, host, port, oracle_request, buf, 0, file), 8);
}

static void csv_packets(void) {
  char type[16] = UNTOUCHED, title[256] = UNTOUCHED, data[256] = UNTOUCHED;
  int16_t rc = SCSVIFCommand(token, port, host, csv_port, "ZZ", "A", "1", type, sizeof type,
                             title, sizeof title, data, sizeof data);
  CHECK_EQ_INT(rc, 0);
  CHECK(strcmp(type, UNTOUCHED) != 0);
  CHECK(type[0] == 0 || type[strlen(type) - 1] != ' ');
  strcpy(type, UNTOUCHED);
  CHECK_EQ_INT(SCSVIFCommand(token, port, host, csv_port, "ZZ", "A", "1", type, sizeof type,
                             title, 1, data, sizeof data),
               -8);
  CHECK_EQ_STR(type, UNTOUCHED);
  CHECK_EQ_INT(SCSVIFCommand("STnosuchtoken000", port, host, csv_port, "ZZ", "A", "1", type,
                             sizeof type, title, sizeof title, data, sizeof data),
               -6);
  CHECK_EQ_INT(SCSVIFCommand(token, port, "", csv_port, "ZZ", "A", "1", type, sizeof type, title,
                             sizeof title, data, sizeof data),
               -6);
  CHECK_EQ_STR(type, UNTOUCHED);
}

/* Many threads at once on the same key: every increment counts once. */
#define THREADS 8
#define ROUNDS 25
static void *incrementer(void *arg) {
  char v[32];
  int i;
  (void)arg;
  for (i = 0; i < ROUNDS; ++i) {
    if (SX_inc_shared_data(token, host, port, "w/threads", v, sizeof v) != 0) ++*(int *)arg;
    if (KOVELEncodeStr("a&b", v, sizeof v) != 0) ++*(int *)arg;
  }
  return NULL;
}

static void threads(void) {
  pthread_t t[THREADS];
  int errors[THREADS] = {0};
  char v[32] = "";
  int i, sum = 0;
  for (i = 0; i < THREADS; ++i) pthread_create(&t[i], NULL, incrementer, &errors[i]);
  for (i = 0; i < THREADS; ++i) pthread_join(t[i], NULL);
  for (i = 0; i < THREADS; ++i) sum += errors[i];
  CHECK_EQ_INT(sum, 0);
  CHECK_EQ_INT(SX_get_shared_data(token, host, port, "w/threads", v, sizeof v), 0);
  CHECK_EQ_INT(atoi(v), THREADS * ROUNDS);
}

/* Texts that no document can carry for a control character XML text
 * cannot hold, in every text argument that goes into a request document:
 * each call fails (4; SCSVIFCommand -6; SKOVELCommand 4 for its document,
 * 8 for its token, as for a server that is not there) with its outputs
 * untouched, and sends nothing. Comma lists: a control character outside
 * quotes separates items; inside them it would be part of one. */
static void unfit_texts(const char *password) {
  static const char *const unfit[] = {"a\x01" "b", "\x08", "\x0B", "\x0C", "x\x0E",
                                      "\x1F", "\x82\xA0\x1F\x82\xA0"};
  static const char *const unfit_lists[] = {"\"a\x01" "b\"", "k,\"\x1F\"", "\"\x82\xA0\x0B\""};
  static const char *const unfit_references[] = {"a&#0;bcdef", "&#1;", "x&#x1B;", "&#xFFFE;",
                                                 "&#xD800;", "&#1114112;"};
  typedef int16_t (*get_fn)(const char *, const char *, uint16_t, const char *, char *, int32_t);
  typedef int16_t (*set_fn)(const char *, const char *, uint16_t, const char *, const char *);
  typedef int16_t (*clr_fn)(const char *, const char *, uint16_t, const char *);
  static const get_fn gets[] = {SX_get_shared_data,    SX_inc_shared_data, SX_get_permanent_data,
                                SX_inc_permanent_data, SX_get_oracle_data, SX_inc_oracle_data};
  static const set_fn sets[] = {SX_set_shared_data, SX_set_permanent_data, SX_set_oracle_data};
  static const clr_fn clears[] = {SX_clear_permanent_data, SX_clear_oracle_data};
  char out[64] = UNTOUCHED, out2[64] = UNTOUCHED, doc[512], with_control[128];
  size_t i, f;
  for (i = 0; i < sizeof unfit / sizeof unfit[0]; ++i) {
    const char *t = unfit[i];
    int before = failures;
    CHECK_EQ_INT(SX_LoginUser(host, port, t, password, out, sizeof out), 4);
    CHECK_EQ_INT(SX_LoginUser(host, port, login, t, out, sizeof out), 4);
    CHECK_EQ_INT(SX_LogoutUser(host, port, t, token), 4);
    CHECK_EQ_INT(SX_LogoutUser(host, port, login, t), 4);
    CHECK_EQ_INT(SX_session_renew(host, port, t, out, sizeof out), 4);
    CHECK_EQ_INT(SX_session_update(t, host, port), 4);
    for (f = 0; f < sizeof gets / sizeof gets[0]; ++f) {
      CHECK_EQ_INT(gets[f](token, host, port, t, out, sizeof out), 4);
      CHECK_EQ_INT(gets[f](t, host, port, "k", out, sizeof out), 4);
    }
    for (f = 0; f < sizeof sets / sizeof sets[0]; ++f) {
      CHECK_EQ_INT(sets[f](token, host, port, t, "v"), 4);
      CHECK_EQ_INT(sets[f](token, host, port, "k", t), 4);
    }
    for (f = 0; f < sizeof clears / sizeof clears[0]; ++f)
      CHECK_EQ_INT(clears[f](token, host, port, t), 4);
    CHECK_EQ_INT(SX_script_exec(token, host, port, t, "", ""), 4);
    CHECK_EQ_INT(SX_script_exec2(token, host, port, t, "", "", out, sizeof out, out2, sizeof out2),
                 4);
    CHECK_EQ_INT(AG_get_shared_data(host, port, t, out, sizeof out), 4);
    CHECK_EQ_INT(AG_set_shared_data(host, port, t, "v"), 4);
    CHECK_EQ_INT(AG_set_shared_data(host, port, "k", t), 4);
    CHECK_EQ_INT(AG_inc_shared_data(host, port, t, out, sizeof out), 4);
    CHECK_EQ_INT(AG_clear_shared_strlist(host, port, t), 4);
    CHECK_EQ_INT(AG_add_shared_strlist(host, port, t, 0, 10, "s"), 4);
    CHECK_EQ_INT(AG_add_shared_strlist(host, port, "c", 0, 10, t), 4);
    CHECK_EQ_INT(AG_pop_shared_strlist(host, port, t, out, sizeof out), 4);
    CHECK_EQ_INT(AG_shift_shared_strlist(host, port, t, out, sizeof out), 4);
    CHECK_EQ_INT(AG_script_exec(host, port, t, "", ""), 4);
    CHECK_EQ_INT(AG_script_exec2(host, port, t, "", "", out, sizeof out, out2, sizeof out2), 4);
    snprintf(doc, sizeof doc,
             "<Message><Request><Class>SESSION</Class><Command>UpdateGlobalParam</Command>"
             "<Key>k</Key><Value>%s</Value></Request></Message>",
             t);
    CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, out, sizeof out, NULL), 4);
    CHECK_EQ_INT(SKOVELCommand(t, host, port,
                               "<Message><Request><Class>COUNTER</Class></Request></Message>", out,
                               sizeof out, NULL),
                 8);
    CHECK_EQ_INT(SCSVIFCommand(t, port, host, port, "ZZ", "A", "1", out, sizeof out, out2,
                               sizeof out2, out2, sizeof out2),
                 -6);
    CHECK_EQ_STR(out, UNTOUCHED);
    CHECK_EQ_STR(out2, UNTOUCHED);
    if (failures != before) print_bytes("unfit text", t);
  }
  for (i = 0; i < sizeof unfit_lists / sizeof unfit_lists[0]; ++i) {
    const char *l = unfit_lists[i];
    int before = failures;
    CHECK_EQ_INT(SX_script_exec(token, host, port, "wendrik/results", l, l), 4);
    CHECK_EQ_INT(SX_script_exec2(token, host, port, "wendrik/results", l, l, out, sizeof out, out2,
                                 sizeof out2),
                 4);
    CHECK_EQ_INT(AG_script_exec(host, port, "wendrik/results", l, l), 4);
    CHECK_EQ_INT(AG_script_exec2(host, port, "wendrik/results", l, l, out, sizeof out, out2,
                                 sizeof out2),
                 4);
    CHECK_EQ_STR(out, UNTOUCHED);
    if (failures != before) print_bytes("unfit list", l);
  }
  /* A caller's own document that names such a character by a reference
   * is refused as the listener would refuse it, and never sent cut short
   * ("a&#0;bcdef" would go as "a"). */
  for (i = 0; i < sizeof unfit_references / sizeof unfit_references[0]; ++i) {
    int before = failures;
    snprintf(doc, sizeof doc,
             "<Message><Request><Class>SESSION</Class><Command>UpdateGlobalParam</Command>"
             "<Key>k</Key><Value>%s</Value></Request></Message>",
             unfit_references[i]);
    CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, out, sizeof out, NULL), 4);
    snprintf(doc, sizeof doc,
             "<Message><Request><Class>SESSION</Class><Command>GetGlobalParam</Command>"
             "<Key a=\"%s\">k</Key></Request></Message>",
             unfit_references[i]);
    CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, out, sizeof out, NULL), 4);
    CHECK_EQ_STR(out, UNTOUCHED);
    if (failures != before) fprintf(stderr, "  (reference %s)\n", unfit_references[i]);
  }
  /* An attribute value that holds what would open a comment or an
   * instruction in a text opens none: the reference after it is refused. */
  CHECK_EQ_INT(SKOVELCommand(token, host, port,
                             "<Message><Request><Class>SESSION</Class><Command>UpdateGlobalParam"
                             "</Command><Key>k</Key><Value v=\"<?\">a&#0;bcdef</Value></Request>"
                             "</Message>",
                             out, sizeof out, NULL),
               4);
  CHECK_EQ_STR(out, UNTOUCHED);
  /* A document in an encoding the library does not read. */
  for (i = 0; i < sizeof encoding_cases / sizeof encoding_cases[0]; ++i) {
    if (encoding_cases[i].rc != 4) continue;
    encoding_document(doc, sizeof doc, i, "k");
    CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, out, sizeof out, NULL), 4);
    CHECK_EQ_STR(out, UNTOUCHED);
  }
  /* The password with a control character after it does not log in. */
  snprintf(with_control, sizeof with_control, "%s\x01", password);
  CHECK_EQ_INT(SX_LoginUser(host, port, login, with_control, out, sizeof out), 4);
  CHECK_EQ_STR(out, UNTOUCHED);
}

/* Against a peer in the server's place (--replies), which passes every
 * session check and answers a GetGlobalParam with the value its key
 * names, as bytes no server of ours would send. A reply that holds what
 * no document may (a reference to a character XML does not allow, such a
 * character itself, bytes that are no character of its encoding) is no
 * reply: the call fails with its output untouched, never with a value cut
 * short; so does a value the caller's CP932 cannot hold, never handed
 * back as "?". Every other reply comes back whole. Then the requests whose bytes
 * the test pins, one after the other. */
/* A caller's GetGlobalParam document of KEY (no declaration: CP932). */
static void get_global_document(char *doc, size_t cap, const char *key) {
  snprintf(doc, cap,
           "<Message><Request><Class>SESSION</Class><Command>GetGlobalParam</Command><Key>%s</Key>"
           "</Request></Message>",
           key);
}

static void peer_replies(const char *scratch) {
  /* Refused: what no document may hold, and (c1, U+0085) what no CP932
   * text holds. */
  static const char *const refused[] = {"nul", "one", "esc", "fffe", "raw", "sjis", "c1"};
  static const struct {
    const char *key, *value;
  } kept[] = {
      {"del", "a\x7F" "b"}, {"tab", "a\tb\tc"}, {"cr", "a\rb"},
      {"lf", "\n"},         {"crlf", "a\r\nb"}, {"kana", "\xB6\xC5"},
  };
  static const char *const agent_refused[] = {"u-nul", "u-bad"};
  static const char *const pinned[] = {
      "plain", "", " ", "   ", "\t", "a\tb", " lead and trail ", "a&b<c>\"d'e", "[x]%*",
      "@#13;@#10;", "&#10;", "\x7F", "\xB6\xC5", "\x93\xFA\x96\x7B", "\xFA\x5C\x81\x40",
      /* With line ends: the request carries them as references where a
       * reader would not keep them raw, a CR LF pair in the protocol's
       * escape. */
      "\n", "\r", " \n ", "a\rb", "a\r\nb", "a\nb"};
  static const struct {
    const char *key, *reply; /* reply: what the buffer holds, NULL: untouched */
    int16_t rc;
  } unheld[] = {{"x-euro", "<Value>&#x20AC; 1</Value>", 0}, {"x-pi", NULL, 8}};
  char v[64], file[512], buf[4096], what[64], doc[256];
  char *text;
  size_t i;
  for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    strcpy(v, UNTOUCHED);
    snprintf(what, sizeof what, "refused reply %s", refused[i]);
    CHECK_EQ_INT(SX_get_shared_data(token, host, port, refused[i], v, sizeof v), 4);
    same_bytes(what, v, UNTOUCHED);
  }
  for (i = 0; i < sizeof kept / sizeof kept[0]; ++i) {
    strcpy(v, UNTOUCHED);
    snprintf(what, sizeof what, "kept reply %s", kept[i].key);
    CHECK_EQ_INT(SX_get_shared_data(token, host, port, kept[i].key, v, sizeof v), 0);
    same_bytes(what, v, kept[i].value);
  }
  /* The agent exchange's replies are UTF-8. */
  CHECK_EQ_INT(AG_get_shared_data(host, port, "u-jp", v, sizeof v), 0);
  same_bytes("UTF-8 reply", v, "\x93\xFA\x96\x7B");
  for (i = 0; i < sizeof agent_refused / sizeof agent_refused[0]; ++i) {
    strcpy(v, UNTOUCHED);
    CHECK_EQ_INT(AG_get_shared_data(host, port, agent_refused[i], v, sizeof v), 4);
    same_bytes("refused UTF-8 reply", v, UNTOUCHED);
  }

  /* A caller's Shift_JIS document gets a reply that parses: a character
   * CP932 cannot hold as a reference in a text; where none can stand (an
   * instruction, which "?" could end early) no reply is stored (8). */
  for (i = 0; i < sizeof unheld / sizeof unheld[0]; ++i) {
    get_global_document(doc, sizeof doc, unheld[i].key);
    strcpy(buf, UNTOUCHED);
    CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, buf, sizeof buf, NULL), unheld[i].rc);
    if (unheld[i].reply) CHECK(strstr(buf, unheld[i].reply) != NULL);
    else CHECK_EQ_STR(buf, UNTOUCHED);
  }

  /* A caller's document: a refused reply is no reply (8: no line to drop;
   * with a small buffer 5 and an empty file). */
  snprintf(file, sizeof file, "%s/peer.xml", scratch);
  get_global_document(doc, sizeof doc, "nul");
  strcpy(buf, UNTOUCHED);
  CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, buf, sizeof buf, file), 8);
  CHECK_EQ_STR(buf, UNTOUCHED);
  CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, buf, 1, file), 5);
  text = read_file(file);
  CHECK(text != NULL && text[0] == 0);
  free(text);
  get_global_document(doc, sizeof doc, "del");
  CHECK_EQ_INT(SKOVELCommand(token, host, port, doc, buf, sizeof buf, file), 0);
  CHECK(strstr(buf, "<Value>a\x7F" "b</Value>") != NULL);

  for (i = 0; i < sizeof pinned / sizeof pinned[0]; ++i)
    CHECK_EQ_INT(SX_set_shared_data(token, host, port, "pin", pinned[i]), 0);
  CHECK_EQ_INT(AG_set_shared_data(host, port, "pin", "a&b \x93\xFA"), 0);
  CHECK_EQ_INT(SX_script_exec(token, host, port, "pin", "p,q", "\" x \",\x93\xFA&"), 0);
}

static int finish(void) {
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  else printf("all checks passed\n");
  return failures ? 1 : 0;
}

int main(int argc, char **argv) {
  if (argc == 6 && strcmp(argv[1], "--unfit") == 0) {
    host = argv[2];
    port = (uint16_t)atoi(argv[3]);
    login = argv[4];
    strcpy(token, "STnosuchtoken000");
    unfit_texts(argv[5]);
    /* The one call that goes through. */
    CHECK_EQ_INT(SX_LoginUser(host, port, login, argv[5], token, sizeof token), 0);
    return finish();
  }
  if (argc == 5 && strcmp(argv[1], "--replies") == 0) {
    host = argv[2];
    port = (uint16_t)atoi(argv[3]);
    strcpy(token, "STpeer0000000000");
    peer_replies(argv[4]);
    return finish();
  }
  if (argc != 8) {
    fprintf(stderr, "usage: wendrik_check HOST PORT CSV_PORT LOGIN PASSWORD DEAD_PORT DIR\n"
                    "       wendrik_check --unfit HOST PORT LOGIN PASSWORD\n"
                    "       wendrik_check --replies HOST PORT DIR\n");
    return 2;
  }
  host = argv[1];
  login = argv[4];
  port = (uint16_t)atoi(argv[2]);
  csv_port = (uint16_t)atoi(argv[3]);
  dead_port = (uint16_t)atoi(argv[6]);
  strcpy(token, "STnosuchtoken000");

  comma_lists();
  case_blind_letters();
  capacities();
  byte_texts();
  byte_fuzz();
  missing_host_or_port();
  sessions(argv[4], argv[5]);
  CHECK_EQ_INT(SX_LoginUser(host, port, argv[4], argv[5], token, sizeof token), 0);
  parameters();
  byte_requests();
  line_ends();
  scripts();
  raw_commands(argv[7]);
  declared_encodings(argv[7]);
  odd_characters();
  csv_packets();
  threads();
  CHECK_EQ_INT(SX_LogoutUser(host, port, argv[4], token), 0);
  return finish();
}
