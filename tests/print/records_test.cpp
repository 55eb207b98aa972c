/*
 * Checks three things: how print records are written as JSON text, how a PrintJob is read back
 * from JSON, and how CUPS printer and job attributes are mapped onto those records. The writer
 * tests compare whole strings, so they fix key order and show that an absent optional is written
 * as null. The reader tests go through read_job, which is boost::json parsing followed by
 * json::read<PrintJob>. The refusal cases match only part of each error message.
 */
#include <gtest/gtest.h>

#include "print/cups.hpp"
#include "print/records.hpp"
#include "support/calls.hpp"

namespace quillora::print {
namespace {

using testing::text;

// The expected text shows the positional order of Printer's fields: name, default, offline,
// software, problem, jobs. The second case shows what Printer{"Lab"} leaves as defaults: false for
// each flag, null for problem and 0 for jobs.
TEST(PrintRecords, PrinterWritesEveryKeyInOrder) {
  EXPECT_EQ(text(to_json(Printer{"Desk", true, false, true, Problem::paperOut, 2})),
            R"({"name":"Desk","default":true,"offline":false,"software":true,"problem":"paperOut","jobs":2})");
  EXPECT_EQ(text(to_json(Printer{"Lab"})),
            R"({"name":"Lab","default":false,"offline":false,"software":false,"problem":null,"jobs":0})");
}

TEST(PrintRecords, QueuedJobWritesNullForAbsentValues) {
  // QueuedJob's fields are, in order, id, document, state, problem, pages and owner. A nullopt
  // problem or owner comes out as null, not as a missing key.
  QueuedJob mine{7, "Results", JobState::waiting, std::nullopt, 0, std::nullopt};
  EXPECT_EQ(text(to_json(mine)),
            R"({"id":7,"document":"Results","state":"waiting","problem":null,"pages":0,"owner":null})");
  // 4294967295 is the largest std::uint32_t value, so this case checks that the id is written in
  // full, with no sign and no wrap-around.
  QueuedJob theirs{4294967295u, "Report", JobState::cancelling, Problem::paperJam, 3, "bob"};
  EXPECT_EQ(text(to_json(theirs)),
            R"({"id":4294967295,"document":"Report","state":"cancelling","problem":"paperJam","pages":3,"owner":"bob"})");
}

TEST(PrintRecords, EnumerationNames) {
  // The names are checked one by one against the five job states listed here and the three
  // problems below.
  const std::pair<JobState, const char*> states[] = {{JobState::sending, "sending"},
                                                     {JobState::waiting, "waiting"},
                                                     {JobState::printing, "printing"},
                                                     {JobState::paused, "paused"},
                                                     {JobState::cancelling, "cancelling"}};
  for (auto [state, name] : states) EXPECT_STREQ(name_of(state), name);
  EXPECT_STREQ(name_of(Problem::paperJam), "paperJam");
  EXPECT_STREQ(name_of(Problem::paperOut), "paperOut");
  EXPECT_STREQ(name_of(Problem::attention), "attention");
}

// The throwing form of boost::json::parse is used, so only well-formed JSON text can reach
// json::read here. Every case below is well formed.
Result<PrintJob> read_job(const char* json_text) { return json::read<PrintJob>(boost::json::parse(json_text)); }

TEST(PrintJobReader, AcceptedForms) {
  // Fields in order are printer, copies, landscape, margins, grayscale and title. The em dash in
  // the title checks that non-ASCII text passes through unchanged.
  const PrintJob expected{std::nullopt, 2, true, {14, 14, 16, 14}, false, "Marks — 7B"};
  // All three forms must give the same PrintJob: an object without "printer", an object with a
  // null printer and an unknown "extra" key, and a six-element array in field order.
  const char* accepted[] = {
      R"({"copies":2,"landscape":true,"margins":[14,14,16,14],"grayscale":false,"title":"Marks — 7B"})",
      R"({"printer":null,"copies":2,"landscape":true,"margins":[14,14,16,14],"grayscale":false,"title":"Marks — 7B","extra":1})",
      R"([null,2,true,[14,14,16,14],false,"Marks — 7B"])",
  };
  for (const char* json_text : accepted) {
    auto job = read_job(json_text);
    ASSERT_TRUE(job) << json_text << ": " << job.error();
    EXPECT_EQ(*job, expected) << json_text;
  }
  // In the array form, a string first element names the printer. Zero copies and a fractional
  // margin are accepted here; the limits on them are applied later, in the settings.
  auto named = read_job(R"(["Office",0,false,[0,0,0,0.5],true,"t"])");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->printer, "Office");
  EXPECT_EQ(named->margins[3], 0.5);
}

TEST(PrintJobReader, Refusals) {
  // Each case leaves out one required field or breaks one type. Leaving out "printer" is never
  // refused. Copies must be a non-negative whole number, so -1 and 1.5 both give "expected u32".
  // The margins array must have exactly four entries.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"copies":1,"landscape":false,"margins":[0,0,0,0],"title":"t"})", "missing field `grayscale`"},
      {R"({"landscape":false,"margins":[0,0,0,0],"grayscale":false})", "missing field `copies`"},
      {R"({"copies":1,"grayscale":false,"title":"t"})", "missing field `landscape`"},
      {R"({"copies":1,"landscape":false,"grayscale":false})", "missing field `margins`"},
      {R"({"copies":1,"landscape":false,"margins":[0,0,0,0],"grayscale":false})", "missing field `title`"},
      {R"([null,1,false,[0,0,0,0],false])", "invalid length 5, expected struct PrintJob with 6 elements"},
      {R"({"copies":-1,"landscape":false,"margins":[0,0,0,0],"grayscale":false,"title":"t"})", "expected u32"},
      {R"({"copies":1.5,"landscape":false,"margins":[0,0,0,0],"grayscale":false,"title":"t"})", "expected u32"},
      {R"({"copies":1,"landscape":false,"margins":[0,0,0],"grayscale":false,"title":"t"})",
       "invalid length 3, expected an array of length 4"},
      {R"({"printer":3,"copies":1,"landscape":false,"margins":[0,0,0,0],"grayscale":false,"title":"t"})",
       "expected a string"},
      {R"("job")", "expected struct PrintJob"},
  };
  for (auto [json_text, reason] : cases) {
    auto job = read_job(json_text);
    ASSERT_FALSE(job) << json_text;
    // find checks for a substring, so other text may come before or after the listed reason.
    EXPECT_NE(job.error().find(reason), std::string::npos) << json_text << ": " << job.error();
  }
}

// The mapping of CUPS's attributes onto the records.
TEST(CupsMapping, PrinterProblemFromReasons) {
  using V = std::vector<std::string>;
  // The cases show several rules. "none" and an empty list give no problem. A "-report" suffix is
  // ignored even for a jam. Bare, "-error" and "-warning" keywords all count. Low toner is no
  // problem. When several reasons apply, paperJam beats paperOut, which beats attention: a
  // door-open error plus media-empty plus media-jam-warning gives paperJam.
  const std::pair<V, std::optional<Problem>> cases[] = {
      {{"none"}, std::nullopt},
      {{}, std::nullopt},
      {{"media-jam-error"}, Problem::paperJam},
      {{"media-jam"}, Problem::paperJam},
      {{"media-empty-error"}, Problem::paperOut},
      {{"media-needed-warning"}, Problem::paperOut},
      {{"media-low-report", "media-jam-report"}, std::nullopt},
      {{"door-open-error"}, Problem::attention},
      {{"toner-empty"}, Problem::attention},
      {{"toner-low-warning"}, std::nullopt},
      {{"paused"}, std::nullopt},
      {{"moving-to-paused", "connecting-to-device", "cups-waiting-for-job-completed"}, std::nullopt},
      {{"offline-report"}, std::nullopt},
      {{"door-open-error", "media-empty-error", "media-jam-warning"}, Problem::paperJam},
      {{"cover-open-error", "media-needed"}, Problem::paperOut},
  };
  for (const auto& [reasons, problem] : cases) {
    // Only the first reason is printed to tell a failing case apart, and the empty list prints
    // nothing.
    EXPECT_EQ(cups::problem_of(reasons), problem) << (reasons.empty() ? "" : reasons[0]);
  }
}

TEST(CupsMapping, JobStateFromStateAndReasons) {
  using V = std::vector<std::string>;
  struct Case {
    int state;
    V reasons;
    JobState expected;
  };
  // The numbers are IPP job-state values: 3 pending, 4 held, 5 processing, 6 stopped.
  // "job-incoming" gives sending even when the job is held. "processing-to-stop-point" gives
  // cancelling only while the job is processing; while held it gives paused.
  const Case cases[] = {
      {3, {"none"}, JobState::waiting},
      {4, {"job-hold-until-specified"}, JobState::paused},
      {5, {"job-printing"}, JobState::printing},
      {6, {"job-stopped"}, JobState::paused},
      {5, {"processing-to-stop-point"}, JobState::cancelling},
      {4, {"processing-to-stop-point"}, JobState::paused},
      {3, {"job-incoming"}, JobState::sending},
      {4, {"job-incoming", "job-hold-until-specified"}, JobState::sending},
  };
  for (const auto& c : cases) EXPECT_EQ(cups::state_of(c.state, c.reasons), c.expected) << c.state;
}

TEST(CupsMapping, SoftwarePrintersAndQueueNames) {
  // Only URIs with the file: or cups-pdf: scheme count as software printers. "filed" has no colon,
  // so it does not match "file:".
  EXPECT_TRUE(cups::is_software("file:///dev/null"));
  EXPECT_TRUE(cups::is_software("cups-pdf:/"));
  EXPECT_FALSE(cups::is_software("ipp://printer.local/ipp/print"));
  EXPECT_FALSE(cups::is_software("usb://HP/LaserJet"));
  EXPECT_FALSE(cups::is_software("filed"));
  EXPECT_FALSE(cups::is_software(""));

  EXPECT_TRUE(cups::is_queue_name("Desk"));
  EXPECT_TRUE(cups::is_queue_name("Étage_2"));
  EXPECT_TRUE(cups::is_queue_name("Lab%2Fb"));  // sent percent-encoded, so taken as it is
  // The refused names are: empty, a space, a slash, a path climbing upward, '#', '?', and a tab.
  // Non-ASCII letters and underscores are allowed.
  for (const char* bad : {"", "a b", "a/b", "../jobs", "a#b", "a?b", "tab\t"}) {
    EXPECT_FALSE(cups::is_queue_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillora::print
