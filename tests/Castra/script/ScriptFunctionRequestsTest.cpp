// The requests the script functions send, as their services see them
// (command attributes, elements and their escaping, parameter blocks), and
// the replies only a service of the test's own can give: a permanent list
// cut at maxlist.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Castra/script/ScriptFunction.h"
#include "ScriptTestSupport.h"
#include "kovel/KovelTools.h"

using namespace script_test;
using castra::TCallResult;

namespace {

// The summary is one line: class, command and attributes, then a bar and the elements, and for
// script calls a plus sign and the parameters.
std::string Summary(const kovel::Lines& Request) { return RequestSummary(Request); }

using Requests = TFakeHostPoolTest;

}  // namespace

// Each row runs in the same pool against the same host, so a row can only be judged by the request
// its own call adds.
TEST_F(Requests, EachFunctionSendsItsCommandWithItsAttributesAndElements) {
  // Every request is answered as a success without any value. A function may therefore fail to
  // read its reply, which does not matter here, because only what it sent is compared.
  host.Answer = [](const kovel::Lines& q) {
    TCallResult r;
    r.Ok = true;
    r.Reply = ReplyTo(q, true, {});
    return r;
  };
  // The rows fix which texts are escaped: a channel, string or shared key turns & into @#38;,
  // while a session token and the values of perform_kovel keep it. They also fix argument rules. A
  // flag follows Lua truth, so 0 in the third place of add_shared_strlist is not read as a flag
  // but 3 in the fourth is the limit, and 1/3 is sent with 15 digits. In script_exec the names
  // 'a,b' pair with the values 'v&1,', which leaves b empty.
  struct Case {
    const char* call;
    const char* request;
  } cases[] = {
      {"add_shared_strlist('c', 'a&b')", "SESSION AddGlobalStringListEx limit=0 unique_only=no | Channel=c String=a@#38;b"},
      {"add_shared_strlist('c', 's', 0, 3)", "SESSION AddGlobalStringListEx limit=3 unique_only=yes | Channel=c String=s"},
      {"get_shared_strlist('c', true)", "SESSION GetGlobalStringListEx after_delete=yes maxlist=100000 | Channel=c"},
      {"shift_shared_strlist('c')", "SESSION ShiftGlobalStringListEx peek_only=no | Channel=c"},
      {"list_shared_strlist()", "SESSION ListGlobalStringListEx maxlist=5000 | Channel="},
      {"add_session_strlist('to&k', 'c', 's', nil)",
       "SESSION AddSessionStringList unique_only=no | SessionToken=to&k Channel=c String=s"},
      {"get_session_strlist('t', 'c')", "SESSION GetSessionStringList after_delete=no | SessionToken=t Channel=c"},
      {"add_all_session_strlist('L<1', 'c', 's', 1)",
       "SESSION AddSessionStringListAll unique_only=yes | SessionTokenListChannel=L<1 Channel=c String=s"},
      {"clear_all_session_strlist('', '[c]')",
       "SESSION ClearSessionStringListAll | SessionTokenListChannel= Channel=@#91;c@#93;"},
      {"get_permanent_strlist('c')",
       "COUNTER GetDBStringList after_delete=no long_list=no maxlist=10000000 | Channel=c"},
      {"pop_permanent_strlist('c', true)", "COUNTER PopDBStringList peek_only=yes | Channel=c"},
      {"list_permanent_strlist('P%')", "COUNTER ListChannelsDBStringList maxlist=5000 | Channel=P@#37;"},
      {"set_shared_data('k[1]', 'v*')", "SESSION UpdateGlobalParam | Key=k@#91;1@#93; Value=v@#42;"},
      {"dec_shared_data('k')", "SESSION DecGlobalParam | Key=k"},
      {"get_session_data('to&k', 'k', 1)", "SESSION GetSessionParam after_delete=yes | SessionToken=to&k Key=k"},
      {"set_session_data('t', 'k', '')", "SESSION UpdateSessionParam | SessionToken=t Key=k Value="},
      {"set_all_session_data('k', 'v')", "SESSION UpdateSessionParamAll | Key=k Value=v"},
      {"perform_kovel('MASTERS', 'GetMaster', 'MasterName', 'a&b')", "MASTERS GetMaster | MasterName=a&b"},
      {"script_exec('sub/x', 'a,b', 'v&1,')", "SCRIPT ExecuteScript | Name=sub/x + a=v@#38;1 b="},
      {"script_exec2('x', {k = 'v'})", "SCRIPT ExecuteScript result_records=yes | Name=x + k=v"},
      {"script_fork_exec('x', '', '')", "SCRIPT ForkExecuteScript | Name=x +"},
      {"script_kill('LUA1')", "SCRIPT KillTask | TaskID=LUA1 Signal=9"},
      {"script_job_roster()", "SCRIPT JobRoster active_only=yes |"},
      {"script_file_list()", "SCRIPT SelectAllScript | ScriptFolder="},
      {"service_module_status()", "BASIC GetServerInfo check_repeater=yes |"},
      {"service_module_restart('COUNTER')", "BASIC RestartModule max_wait=60 | TargetClass=COUNTER"},
      {"gps_distance_course('deg', 35.1, 139, 1/3, -1e-7)",
       "CONVERT GreatCircleCourse | Unit=deg Lat1=35.1 Lon1=139 Lat2=0.333333333333333 Lon2=-1E-7"},
      {"gps_distance_course('dmm', 1, 2, 3, 4, 'N', 'E', 'S', 'W')",
       "CONVERT GreatCircleCourse | Unit=dmm Lat1=1 Lon1=2 Lat2=3 Lon2=4 Lat1Compass=N Lon1Compass=E "
       "Lat2Compass=S Lon2Compass=W"},
      {"gps_utc_to_local('010100', '000000')", "CONVERT UTCToLocal | UTCDate=010100 UTCTime=000000"},
  };
  for (const auto& c : cases) {
    const size_t before = host.TakeRequests().size();
    // An empty text means the run was not ended by an error. A failure caught by the function's
    // trap gives an empty text too, so this does not show that the call succeeded.
    EXPECT_EQ(Run(c.call), "") << c.call;
    auto requests = host.TakeRequests();
    // Stops the test before the index below could run past the end. More than one new request is
    // allowed, and only the first is compared.
    ASSERT_GT(requests.size(), before) << c.call;
    EXPECT_EQ(Summary(requests[before]), c.request) << c.call;
  }
}

// COUNTER deletes only the strings its reply holds; a read with delete
// that was cut at maxlist hands them all back rather than failing and
// losing them. A plain read that was cut still fails.
TEST_F(Requests, APermanentListCutAtMaxlistIsNeverLostByADeletingRead) {
  // Both reads in this test get the same reply, two strings marked as cut by BreakList, so the
  // different outcomes come from the delete argument alone.
  host.Answer = [](const kovel::Lines& q) {
    TCallResult r;
    r.Ok = true;
    const std::vector<std::string> items = {"a", "b@#38;"};
    r.Reply = ReplyTo(q, true, {{"BreakList", "True"}}, "", &items);
    return r;
  };
  // The first read passes true for delete and gets the whole list. The second passes nothing and
  // gives false as its single result, which is why five notes are expected.
  EXPECT_EQ(Run("local ok, l = get_permanent_strlist('c', true) t_note(ok, #l, l[1], l[2]) "
                "t_note(get_permanent_strlist('c'))"),
            "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "2", "a", "b&", "false"}));
  // The same message is logged at two levels: a warning for the deleting read, which goes on, and
  // an exception for the plain read, which the trap turns into false.
  EXPECT_TRUE(host.LogLines.Contains("get_permanent_strlist:*WARNING* GetDBStringList maxlist exceeded"));
  EXPECT_TRUE(host.LogLines.Contains("get_permanent_strlist:*EXCEPTION* GetDBStringList maxlist exceeded"));
}

TEST_F(Requests, TheDirectPathNeedsSession) {
  // The third argument of set_shared_data selects the direct path. Without it, the same function
  // sends an UpdateGlobalParam request, as the table of the first test shows.
  EXPECT_EQ(Run("t_note(get_shared_data('k')) t_note(set_shared_data('k', 'v', true))"), "");
  EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false", "false"}));
  EXPECT_TRUE(host.LogLines.Contains("get_shared_data:*EXCEPTION* SESSION service is not online"));
  // The failure is found before anything is sent, so there is no fallback to a request.
  EXPECT_TRUE(host.TakeRequests().empty());
}
