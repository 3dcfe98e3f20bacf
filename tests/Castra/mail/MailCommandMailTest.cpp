// The mail command gateway's own rules: which subjects are commands, the
// body lines and markers of a command mail, the split of a script
// parameter line, the pooled sessions, and the one-at-a-time worker.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "Castra/mail/MailCommandMail.h"
#include "Castra/mail/MailGatewayPool.h"
#include "Castra/mail/MailGatewayWorker.h"

using namespace castra::mail;

// Blanks and tabs around the subject are dropped before the comparison, and what remains has to
// equal the whole word in the same letter case. So "  $LOGIN$ \t" is Login, while one extra word
// on either side gives None.
TEST(MailCommandMail, OnlyTheFourWordsInUpperCaseAreCommands) {
  struct Case {
    const char* Subject;
    TMailCommand Command;
  } cases[] = {
      {"$LOGIN$", TMailCommand::Login},
      {"  $LOGIN$ \t", TMailCommand::Login},
      {"$SCRIPT$", TMailCommand::Script},
      {"$FAX$", TMailCommand::Fax},
      {"$SESSION$", TMailCommand::Session},
      {"$login$", TMailCommand::None},
      {"$Login$", TMailCommand::None},
      {"$LOGIN$ please", TMailCommand::None},
      {"Re: $LOGIN$", TMailCommand::None},
      {"$REPLY$ -LOGIN SUCCESS-", TMailCommand::None},
      {"", TMailCommand::None},
  };
  // The brackets in the failure text make leading and trailing blanks of the subject visible.
  for (const Case& c : cases) EXPECT_EQ(MailCommandOf(c.Subject), c.Command) << "[" << c.Subject << "]";
}

TEST(MailCommandMail, BodyLinesAreTrimmedAndMarkersAreNoLines) {
  // A marker is recognised after trimming, as " $NO_LOGOUT$" shows. Of these eight lines, three
  // empty ones and two markers go, which leaves three.
  TCommandBody b = ReadCommandBody(TMailCommand::Script, {"", "  ST0123456789ABCD ", "$NO_REPLY$", "",
                                                          "tools/run", "\tkey value  ", " $NO_LOGOUT$", ""});
  EXPECT_EQ(b.Lines, (std::vector<std::string>{"ST0123456789ABCD", "tools/run", "key value"}));
  EXPECT_TRUE(b.NoReply);
  EXPECT_TRUE(b.NoLogout);

  // Markers in another letter case are lines like any other.
  b = ReadCommandBody(TMailCommand::Script, {"ST1", "name", "$no_reply$"});
  // The unknown spelling sets no flag and stays in the body, so it counts as the third line.
  EXPECT_EQ(b.Lines.size(), 3u);
  EXPECT_FALSE(b.NoReply);
  EXPECT_FALSE(b.NoLogout);
}

TEST(MailCommandMail, AFaxKeepsItsParagraphsButNotTheBlankLinesBeforeTheToken) {
  // For a fax, the blank between the token and the number goes as well as the two before the
  // token. The blanks after "Dear Sir," and after the marker stay. Ten lines less three blanks and
  // one marker make six.
  const std::vector<std::string> mail = {"", "", "ST1", "", "0312345678", "Dear Sir,", "",
                                         "The pump has stopped.", "$NO_LOGOUT$", ""};
  TCommandBody fax = ReadCommandBody(TMailCommand::Fax, mail);
  EXPECT_EQ(fax.Lines, (std::vector<std::string>{"ST1", "0312345678", "Dear Sir,", "",
                                                 "The pump has stopped.", ""}));
  EXPECT_TRUE(fax.NoLogout);
  // Any other command drops every empty line.
  TCommandBody script = ReadCommandBody(TMailCommand::Script, mail);
  EXPECT_EQ(script.Lines, (std::vector<std::string>{"ST1", "0312345678", "Dear Sir,", "The pump has stopped."}));
}

// The line is trimmed first, so "  ab  " has nothing left to part at. The wide Japanese blank
// counts as a blank too, and one inside the value comes out as an ordinary blank.
TEST(MailCommandMail, AParameterLinePartsAtItsFirstBlankOrTab) {
  struct Case {
    const char* Line;
    bool Parts;
    const char* Key;
    const char* Value;
  } cases[] = {
      {"key  a value with blanks ", true, "key", "a value with blanks"},
      {"a b", true, "a", "b"},
      {"key\tvalue\ttwo", true, "key", "value\ttwo"},
      // A blank anywhere goes before a TAB.
      {"key\tvalue with", true, "key\tvalue", "with"},
      {"キー　値　です", true, "キー", "値 です"},
      {"　key value　", true, "key", "value"},
      {"ab", false, "", ""},
      {"abc", false, "", ""},
      {"  ab  ", false, "", ""},
      {"", false, "", ""},
      {"日本語", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string key, value;
    EXPECT_EQ(SplitStrBySpace(c.Line, key, value), c.Parts) << "[" << c.Line << "]";
    // After a false result the test makes no demand on key and value, so callers should not rely
    // on their contents.
    if (c.Parts) {
      EXPECT_EQ(key, c.Key) << "[" << c.Line << "]";
      EXPECT_EQ(value, c.Value) << "[" << c.Line << "]";
    }
  }
}

TEST(MailCommandMail, EachCommandNamesTheLinesItMisses) {
  EXPECT_EQ(MinBodyLines(TMailCommand::Login), 2u);
  EXPECT_EQ(MinBodyLines(TMailCommand::Script), 2u);
  EXPECT_EQ(MinBodyLines(TMailCommand::Fax), 2u);
  EXPECT_EQ(MinBodyLines(TMailCommand::Session), 1u);
  // The texts are C strings, so they need STREQ; EXPECT_EQ would compare the pointers.
  EXPECT_STREQ(MissingLinesText(TMailCommand::Login), "user and password were not specified");
  EXPECT_STREQ(MissingLinesText(TMailCommand::Session), "session_token had not been specified");
}

// Senders match whatever their letter case. Storing a known one again takes its old entry out and
// appends the new one, with the new spelling, token and time.
TEST(MailPooledSessions, ASenderHasOneEntryThatMovesToTheEndWhenStoredAgain) {
  TMailPooledSessions pool;
  EXPECT_FALSE(pool.Update("a@example.com", "ST1", "2024/01/01 00:00:01").Replaced);
  EXPECT_FALSE(pool.Update("b@example.com", "ST2", "2024/01/01 00:00:02").Replaced);
  EXPECT_TRUE(pool.Update("A@Example.COM", "ST3", "2024/01/01 00:00:03").Replaced);
  // This has to stop the test on failure, because the indexed reads below would go past the end of
  // a shorter list.
  ASSERT_EQ(pool.Entries().size(), 2u);
  EXPECT_EQ(pool.Entries()[0].From, "b@example.com");
  EXPECT_EQ(pool.Entries()[1].From, "A@Example.COM");
  EXPECT_EQ(pool.Entries()[1].SessionToken, "ST3");
  ASSERT_NE(pool.Find("a@EXAMPLE.com"), nullptr);
  EXPECT_EQ(pool.Find("a@EXAMPLE.com")->LastUpdate, "2024/01/01 00:00:03");
  EXPECT_EQ(pool.Find("c@example.com"), nullptr);
  EXPECT_TRUE(pool.Delete("B@example.com"));
  // The entry went with the call before, which matched it despite the capital B, so there is
  // nothing left to delete.
  EXPECT_FALSE(pool.Delete("b@example.com"));
  EXPECT_EQ(pool.Entries().size(), 1u);
}

TEST(MailPooledSessions, AFullPoolDropsItsOldestEntry) {
  TMailPooledSessions pool;
  for (std::size_t i = 0; i < TMailPooledSessions::MaxEntries; ++i) {
    EXPECT_TRUE(pool.Update("s" + std::to_string(i) + "@example.com", "ST", "t").DroppedFrom.empty());
  }
  // Replacing an entry drops nothing; a new sender drops the oldest.
  EXPECT_TRUE(pool.Update("s0@example.com", "ST", "t").DroppedFrom.empty());
  // Storing s0 again moved it to the end, which leaves s1 in front. All entries carry the same
  // time "t", so age here is the position in the list and not the time text.
  EXPECT_EQ(pool.Update("new@example.com", "ST", "t").DroppedFrom, "s1@example.com");
  EXPECT_EQ(pool.Entries().size(), TMailPooledSessions::MaxEntries);
  EXPECT_EQ(pool.Entries().back().From, "new@example.com");
}

TEST(MailGatewayWorker, StartsNoSecondThreadWhileOneRuns) {
  TMailGatewayWorker worker;
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<int> runs{0};
  // The job blocks on the future, so the worker is certain to be busy during the checks below. It
  // refers to locals of this test and must end before they go.
  ASSERT_TRUE(worker.Start([&] {
    go.wait();
    ++runs;
  }));
  EXPECT_TRUE(worker.Running());
  EXPECT_FALSE(worker.Start([&] { ++runs; }));
  // The job is still held, so the wait runs out and reports false.
  EXPECT_FALSE(worker.Wait(50));
  release.set_value();
  EXPECT_TRUE(worker.Wait(10000));
  EXPECT_FALSE(worker.Running());
  // A finished job leaves the worker ready for another Start, with no Join in between.
  ASSERT_TRUE(worker.Start([&] { ++runs; }));
  worker.Join();
  // The first and the last job make two; had the refused one been kept and run later, this would
  // be three.
  EXPECT_EQ(runs.load(), 2);
}
