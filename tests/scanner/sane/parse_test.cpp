// The SANE back end's readers of `scanimage` output and its choices, as tables.

#include <gtest/gtest.h>

#include <fstream>

#include "scanner/sane/sane.hpp"
#include "scanner/sane/text.hpp"

namespace quillora::scanner::sane {
namespace {

using Strings = std::vector<std::string>;

// Each expected device carries the input id with "sane:" in front and the trimmed text after the
// first tab, in the order of the lines.
TEST(ParseDevices, TabSeparatedLinesInOrder) {
  struct Case {
    std::string output;
    std::vector<Device> devices;
  } cases[] = {
      {"test:0\tNoname frontend-tester\ntest:1\tNoname frontend-tester\n",
       {{"sane:test:0", "Noname frontend-tester"}, {"sane:test:1", "Noname frontend-tester"}}},
      // CR LF line ends; the name trimmed; a line without a tab skipped; an empty name kept.
      {"net:host:pixma\t  Canon  MX920 \r\nno tab here\nescl:http://x\t \n",
       {{"sane:net:host:pixma", "Canon  MX920"}, {"sane:escl:http://x", ""}}},
      // Only the first tab separates; the rest belongs to the name.
      {"a\tb\tc", {{"sane:a", "b\tc"}}},
      {"", {}},
      {"\n\n", {}},
  };
  // The raw output is streamed with each failure, so the failing case shows its input.
  for (const auto& c : cases) EXPECT_EQ(parse_devices(c.output), c.devices) << c.output;
}

// Each single line must give exactly one entry. The name is what follows leading white space and
// up to two dashes, with any bracketed suffix cut. The values are the text after the first space,
// with a trailing current value in brackets dropped, split at '|' and trimmed.
TEST(ParseOptions, OptionLinesGiveNamesAndListedValues) {
  struct Case {
    std::string line;
    std::string name;
    Strings values;
  } cases[] = {
      {"    --mode Lineart|Gray|Color [Lineart]", "mode", {"Lineart", "Gray", "Color"}},
      {"    -x 0..215.9mm [215.9]", "x", {"0..215.9mm"}},
      {"    -l 0..432mm (in steps of 1) [0]", "l", {"0..432mm (in steps of 1)"}},
      {"    --source Flatbed|ADF Front|ADF Back|ADF Duplex [Flatbed]", "source",
       {"Flatbed", "ADF Front", "ADF Back", "ADF Duplex"}},
      // A bracketed suffix of the name is cut; the value text is then "[no]" itself.
      {"    --read-delay[=(yes|no)] [no]", "read-delay", {"[no]"}},
      // No space: empty value text, one empty value.
      {"    --print-options", "print-options", {""}},
      // Pieces trimmed, empty pieces kept.
      {"\t--list a | |b|", "list", {"a", "", "b", ""}},
      // Only up to two dashes are removed.
      {"---odd yes", "-odd", {"yes"}},
      // No current value in brackets: all of the value text stays.
      {"--resolution 75|150|300dpi", "resolution", {"75", "150", "300dpi"}},
      // Unicode white space before the dash is white space too.
      {"\xE2\x80\x83--em 1|2", "em", {"1", "2"}},
  };
  for (const auto& c : cases) {
    auto map = parse_options(c.line);
    // ASSERT stops at the first line that does not give exactly one entry, since begin() on an
    // empty map must not be read.
    ASSERT_EQ(map.size(), 1u) << c.line;
    EXPECT_EQ(map.begin()->first, c.name) << c.line;
    EXPECT_EQ(map.begin()->second, c.values) << c.line;
  }
}

// Only lines whose trimmed start is a dash count, so the notice, the heading and the plain
// description vanish; a later line with the same name replaces the earlier values.
TEST(ParseOptions, DescriptionsAreSkippedAndARepeatedNameReplaces) {
  const std::string output =
      "Output format is not set, using pnm as a default.\n"
      "\n"
      "All options specific to device `test:0':\n"
      "  Scan Mode:\n"
      "    --mode Gray|Color [Color]\n"
      "        Selects the scan mode (e.g., lineart, monochrome, or color).\n"
      "    --depth 1|8|16 [8]\n"
      "    --mode Lineart [Lineart]\r\n"
      "        - a description line that starts with a dash counts too\n";
  auto map = parse_options(output);
  // The second --mode line wins, and its CR LF end is stripped before the bracketed current value
  // is dropped.
  EXPECT_EQ(map.at("mode"), Strings{"Lineart"});
  EXPECT_EQ(map.at("depth"), (Strings{"1", "8", "16"}));
  // The description line's single dash leaves an empty name, and everything after the space that
  // follows becomes one value.
  EXPECT_EQ(map.at(""), (Strings{"a description line that starts with a dash counts too"}));
  EXPECT_EQ(map.size(), 3u);
  EXPECT_TRUE(parse_options("no option lines\n").empty());
}

// pick tries the words in turn and returns the first listed value that contains the word, ignoring
// case in the value. Example: for mode with {lineart, binary, black}, no value contains the first
// two words, so "black" picks "Black & White".
TEST(Pick, WordOrderDecidesBeforeListedOrder) {
  const OptionMap map{
      {"source", {"Glass Plate", "Flatbed", "ADF Front", "ADF Back", "ADF Duplex"}},
      {"buffermode", {"Off", "On"}},
      {"prepick", {"None", "On"}},
      {"mode", {"Black & White", "Gray", "24bit Color"}},
  };
  struct Case {
    std::string name;
    std::vector<std::string_view> words;
    std::optional<std::string> picked;
  } cases[] = {
      {"source", {"flatbed", "glass"}, "Flatbed"},  // "flatbed" wins though "Glass Plate" comes first
      {"source", {"glass", "flatbed"}, "Glass Plate"},
      {"source", {"duplex"}, "ADF Duplex"},
      {"buffermode", {"on"}, "On"},
      {"prepick", {"on"}, "None"},  // a substring match: "None" holds "on"
      {"mode", {"color", "colour"}, "24bit Color"},
      {"mode", {"gray", "grey"}, "Gray"},
      {"mode", {"lineart", "binary", "black"}, "Black & White"},
      {"mode", {"halftone"}, std::nullopt},
      {"missing", {"on"}, std::nullopt},
      {"Source", {"flatbed"}, std::nullopt},  // names are case-sensitive
  };
  // An empty result comes from a name that is absent or from no word matching any value.
  for (const auto& c : cases) EXPECT_EQ(pick(map, c.name, c.words), c.picked) << c.name;
}

// The values of "source" are scanned in order for the first that feeds and does not name the back
// side or duplex; {"ADF Duplex", "ADF Back", "adf"} therefore gives "adf".
TEST(FeederSource, TheFirstFeederThatIsNeitherBackNorDuplex) {
  struct Case {
    Strings sources;
    std::optional<std::string> feeder;
  } cases[] = {
      {{"Flatbed", "ADF Front", "ADF Back", "ADF Duplex"}, "ADF Front"},
      {{"Flatbed", "Automatic Document Feeder"}, "Automatic Document Feeder"},
      {{"ADF Duplex", "ADF Back", "adf"}, "adf"},
      {{"Flatbed", "Transparency Unit"}, std::nullopt},
      {{"ADF Duplex"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(feeder_source(OptionMap{{"source", c.sources}}), c.feeder);
  // Only the "source" option is consulted, even when another option's value mentions a feeder.
  EXPECT_EQ(feeder_source(OptionMap{{"mode", {"ADF"}}}), std::nullopt);
}

// The cases show that "adf", "feeder" and "duplex" count in any case, while glass, flatbed,
// transparency and the empty string do not.
TEST(Feeds, FeederWordsInAnyCase) {
  for (const char* source : {"ADF Front", "Automatic Document FEEDER", "Duplex", "adf"}) EXPECT_TRUE(feeds(source)) << source;
  for (const char* source : {"Flatbed", "Glass", "", "Transparency"}) EXPECT_FALSE(feeds(source)) << source;
}

// The error text is searched without regard to case for running out of documents or having none; a
// jam is not an empty feeder.
TEST(EmptyFeeder, OutOfDocumentsOrNoDocumentsInAnyCase) {
  EXPECT_TRUE(empty_feeder("scanimage: sane_start: Document feeder out of documents\n"));
  EXPECT_TRUE(empty_feeder("SANE_STATUS_NO_DOCS: NO DOCUMENTS"));
  EXPECT_TRUE(empty_feeder("Out Of Documents"));
  EXPECT_FALSE(empty_feeder("scanimage: sane_read: Document feeder jammed\n"));
  EXPECT_FALSE(empty_feeder(""));
}

// Among lines that start with exactly "scanimage: ", the last that is not a rounded-value notice
// supplies the trimmed text after its last ": ". Example: in "open of device nosuch:0 failed:
// Invalid argument", the ":0" has no space after it, so the split falls before "Invalid argument".
TEST(SaneError, TheLastQualifyingLineAfterItsLastColonSpace) {
  struct Case {
    std::string errors;
    std::optional<std::string> message;
  } cases[] = {
      {"Scanning page 1\nscanimage: sane_read: Document feeder jammed\n", "The scanner reported: Document feeder jammed"},
      {"scanimage: open of device nosuch:0 failed: Invalid argument\n", "The scanner reported: Invalid argument"},
      // The last qualifying line wins; a later "rounded value" line is skipped.
      {"scanimage: first: One\nscanimage: second: Two\nscanimage: rounded value of br-x from 215.9 to 215.88\n",
       "The scanner reported: Two"},
      // The prefix's own ": " separates when the line holds no other.
      {"scanimage: something broke  \n", "The scanner reported: something broke"},
      // CR LF and trailing white space.
      {"scanimage: sane_start: Device busy \r\n", "The scanner reported: Device busy"},
      // Lines that do not begin with "scanimage: ".
      {"Batch terminated, 10 pages scanned\n  scanimage: indented: no\n", std::nullopt},
      {"scanimage:no space\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sane_error(c.errors), c.message) << c.errors;
}

// The order is fixed: device, then source, then each setting only when the device's option map
// lists it, then format, batch pattern and --batch-print. A missing or non-feeding source adds
// --batch-count=1, so only one page is taken from the glass.
TEST(BatchArguments, OptionsThatTheDeviceListsInTheFixedOrder) {
  const OptionMap full{
      {"mode", {"Lineart", "Gray", "Color"}}, {"resolution", {"50..600dpi"}}, {"page-width", {"0..216mm"}},
      {"page-height", {"0..356mm"}},         {"x", {"0..216mm"}},            {"y", {"0..356mm"}},
      {"buffermode", {"Off", "On"}},         {"prepick", {"Off", "On"}},
  };
  const std::filesystem::path folder = "/tmp/quillora-scan-1-0";
  ScanSettings letter{300, ColorMode::gray, PaperSize::Letter, false, ScanEngine::auto_};
  EXPECT_EQ(batch_arguments("fujitsu:fi-7160", "ADF Front", folder, full, letter),
            (Strings{"-d", "fujitsu:fi-7160", "--source", "ADF Front", "--mode", "Gray", "--resolution", "300",
                     "--page-width", "216", "--page-height", "279", "-x", "216", "-y", "279", "--buffermode", "On",
                     "--prepick", "On", "--format=tiff", "--batch=/tmp/quillora-scan-1-0/page-%04d.tif",
                     "--batch-print"}));

  // No option lines: only the fixed arguments, and one page from a source that doesn't feed.
  ScanSettings a3{0, ColorMode::bw, PaperSize::A3, true, ScanEngine::naps2};
  EXPECT_EQ(batch_arguments("test:0", std::nullopt, folder, {}, a3),
            (Strings{"-d", "test:0", "--format=tiff", "--batch=/tmp/quillora-scan-1-0/page-%04d.tif", "--batch-print",
                     "--batch-count=1"}));
  // Here mode is listed, but neither value matches black and white, so --mode is left out
  // altogether.
  EXPECT_EQ(batch_arguments("test:0", "Flatbed", folder, OptionMap{{"mode", {"Gray", "Color"}}}, a3),
            (Strings{"-d", "test:0", "--source", "Flatbed", "--format=tiff",
                     "--batch=/tmp/quillora-scan-1-0/page-%04d.tif", "--batch-print", "--batch-count=1"}));
}

// The expected values match rounding to the nearest millimetre: Letter at 215.9 × 279.4 mm gives
// 216 × 279, and Legal at 215.9 × 355.6 mm gives 216 × 356.
TEST(BatchArguments, PaperSizesInWholeMillimetres) {
  struct Case {
    PaperSize paper;
    const char* width;
    const char* height;
  } cases[] = {{PaperSize::A4, "210", "297"},
               {PaperSize::A5, "148", "210"},
               {PaperSize::A3, "297", "420"},
               {PaperSize::Letter, "216", "279"},
               {PaperSize::Legal, "216", "356"}};
  for (const auto& c : cases) {
    ScanSettings settings{200, ColorMode::color, c.paper, false, ScanEngine::auto_};
    // Only x and y are listed, with no values, and there is no source, so the four arguments after
    // "-d d" are the area pair.
    auto args = batch_arguments("d", std::nullopt, "/f", OptionMap{{"x", {}}, {"y", {}}}, settings);
    EXPECT_EQ(Strings(args.begin() + 2, args.begin() + 6), (Strings{"-x", c.width, "-y", c.height}));
  }
}

// The feeder sentences need a source that feeds, and the both-sides sentence also needs duplex; a
// glass source or no source ignores duplex.
TEST(StartStatus, FeederBothSidesOrGlass) {
  ScanSettings one{300, ColorMode::color, PaperSize::A4, false, ScanEngine::auto_};
  ScanSettings both = one;
  both.duplex = true;
  EXPECT_EQ(start_status("ADF Front", one), "Scanning from the feeder…");
  EXPECT_EQ(start_status("ADF Duplex", both), "Scanning both sides from the feeder…");
  EXPECT_EQ(start_status("Flatbed", one), "Scanning from the glass…");
  EXPECT_EQ(start_status("Flatbed", both), "Scanning from the glass…");
  EXPECT_EQ(start_status(std::nullopt, one), "Scanning from the glass…");
}

// The cases fix the precedence: a set first field gives the stopped-responding sentence.
// Otherwise, an empty-feeder text or no qualifying scanimage line still gives the page count, and
// so does a true third field with pages. Only a qualifying line turns into an error. An error
// after pages gets "Stopped after N page." or "N pages." in front.
TEST(Decide, TheResultOfARun) {
  const std::string jam = "Scanning page 4\nscanimage: sane_read: Document feeder jammed\n";
  const std::string out = "scanimage: sane_start: Document feeder out of documents\n";
  const std::string rounded = "scanimage: rounded value of br-x from 215.9 to 215.88\n";
  const std::string stopped = "The scanner stopped responding. Check it and try again.";
  struct Case {
    RunEnd end;
    std::variant<std::uint32_t, std::string> result;
  } cases[] = {
      {{true, 0, std::nullopt, jam}, stopped},
      {{true, 1, true, ""}, "Stopped after 1 page. " + stopped},
      {{true, 7, true, out}, "Stopped after 7 pages. " + stopped},
      {{false, 3, true, jam}, 3u},  // a clean exit with pages: the error text is not consulted
      {{false, 3, false, out}, 3u},
      {{false, 0, true, out}, 0u},
      {{false, 0, false, jam}, "The scanner reported: Document feeder jammed"},
      {{false, 1, false, jam}, "Stopped after 1 page. The scanner reported: Document feeder jammed"},
      {{false, 3, std::nullopt, jam}, "Stopped after 3 pages. The scanner reported: Document feeder jammed"},
      {{false, 2, false, rounded}, 2u},  // failure without a qualifying line is not an error
      {{false, 0, false, ""}, 0u},
  };
  for (const auto& c : cases) {
    auto result = decide(c.end);
    // The expected alternative picks the branch: a count must succeed with that number, and a
    // string must fail with exactly that sentence.
    if (std::holds_alternative<std::uint32_t>(c.result)) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, std::get<std::uint32_t>(c.result));
    } else {
      // *result is streamed only when the assertion fails, that is, when decide succeeded
      // unexpectedly.
      ASSERT_FALSE(result) << *result;
      EXPECT_EQ(result.error(), std::get<std::string>(c.result));
    }
  }
}

// The first path that is a regular file after following links wins, so a link to a file counts at
// its own position; folders, missing paths, dangling links and the empty path are passed over, and
// the result is empty when nothing qualifies.
TEST(FirstRegular, FoldersAndMissingFilesArePassedOver) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folders.
  const auto dir = std::filesystem::temp_directory_path() / ("quillora-find-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "folder");
  std::ofstream(dir / "program") << "#!/bin/sh\n";  // not executable: not tested
  std::filesystem::create_symlink(dir / "program", dir / "link");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_EQ(first_regular({dir / "folder", dir / "missing", dir / "dangling", dir / "link", dir / "program"}),
            dir / "link");
  EXPECT_EQ(first_regular({dir / "folder", dir / "program"}), dir / "program");
  EXPECT_EQ(first_regular({dir / "folder", dir / "missing", ""}), std::nullopt);
  // Every check above is an EXPECT, so a failed one does not skip this cleanup.
  std::filesystem::remove_all(dir);
}

// Trimming treats Unicode white space like ASCII white space, and lower folds non-ASCII letters
// too.
TEST(Text, UnicodeWhiteSpaceLowerCaseAndLines) {
  EXPECT_EQ(trim("\xC2\xA0\t a b \xE3\x80\x80\n"), "a b");
  EXPECT_EQ(trim_start("  x "), "x ");
  EXPECT_EQ(trim("\xE2\x80\x8B"), "\xE2\x80\x8B");  // a zero-width space is not white space
  EXPECT_EQ(lower("ADF Front"), "adf front");
  EXPECT_EQ(lower("\xC3\x9C" "BER"), "\xC3\xBC" "ber");  // Ü
  // lines splits at LF, drops a CR only when an LF follows it, keeps empty inner lines and yields
  // no final empty line.
  EXPECT_EQ(lines("a\r\nb\n\nc\r"), (std::vector<std::string_view>{"a", "b", "", "c\r"}));
  EXPECT_EQ(lines("a\n"), (std::vector<std::string_view>{"a"}));
  EXPECT_TRUE(lines("").empty());
}

}  // namespace
}  // namespace quillora::scanner::sane
