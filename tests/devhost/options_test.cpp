// The development host's command line: defaults, every option in both
// spellings, what is passed on to the plug-in, and the refusals.
#include "host/devhost/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Korvo::Host::Dev {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The library path handed to ParseOptions as the default. Defaults expects pluginPath to equal it
// when no --plugin is given, and the help tests expect HelpText to show it.
constexpr const char* kDefaultPlugin = "/build/libplugin.so";

// Puts the program's name in front so each test lists only its options, the way argv holds them.
// The name then becomes the first element of commandLine. The vector is taken by value, so the
// insert never touches the caller's list.
ParsedOptions Parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "plugin-host");
    return ParseOptions(static_cast<int>(arguments.size()), arguments.data(), kDefaultPlugin);
}

TEST(OptionsTest, Defaults) {
    ParsedOptions parsed = Parse({});
    ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::Run);
    const DevHostOptions& options = parsed.options;
    EXPECT_EQ(options.pluginPath, kDefaultPlugin);
    EXPECT_EQ(options.apiMajor, 18u);
    EXPECT_EQ(options.apiMinor, 0u);
    EXPECT_EQ(options.apiPatch, 0u);
    EXPECT_EQ(options.region, "");
    EXPECT_EQ(options.locale, "en_US");
    EXPECT_EQ(options.port, 8787);
    EXPECT_EQ(options.listen, "127.0.0.1");
    EXPECT_FALSE(options.watch);
    EXPECT_THAT(options.commandLine, ElementsAre("plugin-host"));
}

// Parses the same options twice. The first pass gives each value as the next argument ("--port",
// "0") and the second joins it with '=' ("--port=0"). Both spellings must give identical options.
TEST(OptionsTest, EveryOptionWithItsValueAfterItOrAfterEquals) {
    for (bool equals : {false, true}) {
        // Returns one or two arguments for an option. For example, ("--region", "OTHER") gives
        // {"--region", "OTHER"} on the first pass and {"--region=OTHER"} on the second.
        auto option = [equals](const char* name, const char* value) {
            return equals ? std::vector<std::string>{std::string(name) + "=" + value}
                          : std::vector<std::string>{name, value};
        };
        std::vector<std::string> texts;
        // --allow-host is given twice to show that it accumulates: allowedHosts keeps both names
        // in order, and the second does not replace the first. Port 0 is a value inside the
        // accepted range.
        for (auto part : {option("--plugin", "/p.so"), option("--export", "load_x"), option("--api-version", "18.2.3"), option("--region", "OTHER"),
                          option("--locale", "de_DE"), option("--port", "0"), option("--listen", "0.0.0.0"),
                          option("--allow-host", "devbox.local"), option("--allow-host", "other"),
                          option("--cors-origin", "http://localhost:3000")}) {
            texts.insert(texts.end(), part.begin(), part.end());
        }
        texts.push_back("--watch");
        std::vector<const char*> arguments;
        // The pointers stay valid because texts lives until the end of the iteration and does not
        // change after this loop.
        for (const std::string& text : texts) arguments.push_back(text.c_str());
        ParsedOptions parsed = Parse(arguments);
        // The parser's message is streamed so that a refusal shows why it refused.
        ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::Run) << parsed.message;
        EXPECT_EQ(parsed.options.pluginPath, "/p.so");
        EXPECT_EQ(parsed.options.exportName, "load_x");
        EXPECT_EQ(parsed.options.apiMajor, 18u);
        EXPECT_EQ(parsed.options.apiMinor, 2u);
        EXPECT_EQ(parsed.options.apiPatch, 3u);
        EXPECT_EQ(parsed.options.region, "OTHER");
        EXPECT_EQ(parsed.options.locale, "de_DE");
        EXPECT_EQ(parsed.options.port, 0);
        EXPECT_EQ(parsed.options.listen, "0.0.0.0");
        EXPECT_THAT(parsed.options.allowedHosts, ::testing::ElementsAre("devbox.local", "other"));
        EXPECT_THAT(parsed.options.corsOrigins, ::testing::ElementsAre("http://localhost:3000"));
        EXPECT_TRUE(parsed.options.watch);
    }
}

// A plug-in's answers file, written for one test and removed after it.
class AnswersFile {
public:
    // The file name joins the process id with a counter, so two files in one process, or in test
    // processes running side by side, never share a path. The ofstream is a temporary, so the text
    // is flushed and the file closed at the end of the statement, before any parse reads it.
    explicit AnswersFile(const std::string& text)
        : path_(std::filesystem::temp_directory_path() /
                ("options-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".txt")) {
        std::ofstream(path_) << text;
    }
    // Removing the file in the destructor deletes it even when an ASSERT leaves the test early.
    ~AnswersFile() { std::filesystem::remove(path_); }
    std::string Path() const { return path_.string(); }

private:
    // Increases once per file made in this process and is never reset, which keeps each name
    // unique.
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// Holds one of each kind of line the answers file reader accepts: a '#' comment, a PATH=JSON
// answer, a blank line, and a "--OPTION DESCRIPTION" line that declares an option of the plug-in.
// The region answer also supplies the region and locale.
constexpr const char* kPluginAnswers =
    "# a plug-in's\n"
    "/korvoclient/get_region_locale={\"region\":\"NORTH\",\"locale\":\"fr_FR\"}\n"
    "\n"
    "/app/settings={\"dark\":true}\n"
    "--plugin-debug  log every request\n";

// The plug-in's option, the host's own options and everything after "--" are all kept in
// commandLine, in order and untouched, behind the program's name. The host's --region still takes
// effect.
TEST(OptionsTest, TheWholeCommandLineIsKeptForThePlugin) {
    AnswersFile file(kPluginAnswers);
    // The plug-in's option may come before the file that declares it.
    ParsedOptions parsed =
        Parse({"--plugin-debug", "--region", "OTHER", "--host-answers", file.Path().c_str(), "--", "--anything", "x"});
    ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::Run) << parsed.message;
    EXPECT_THAT(parsed.options.commandLine, ElementsAre("plugin-host", "--plugin-debug", "--region", "OTHER",
                                                        "--host-answers", file.Path(), "--", "--anything", "x"));
    EXPECT_EQ(parsed.options.region, "OTHER");
}

// Flattens options.answers into one "path=json" line per entry, in stored order. A single string
// comparison then checks the values, their order and any repeated paths.
std::string AnswersJson(const DevHostOptions& options) {
    std::string json;
    for (const auto& [path, value] : options.answers) json += path + "=" + HostValueToJson(value.Record()) + "\n";
    return json;
}

// The file's get_region_locale answer supplies the region and locale, and its "--plugin-debug"
// line declares a plug-in option. --host-answer adds its answer after the file's, so /app/settings
// appears twice.
TEST(OptionsTest, AnAnswersFileGivesAnswersTheRegionAndThePluginsOptions) {
    AnswersFile file(kPluginAnswers);
    ParsedOptions parsed = Parse({"--host-answers", file.Path().c_str(), "--host-answer", "/app/settings={}"});
    ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::Run) << parsed.message;
    EXPECT_EQ(parsed.options.region, "NORTH");
    EXPECT_EQ(parsed.options.locale, "fr_FR");
    // The command line's answer comes after the file's, and wins.
    EXPECT_EQ(AnswersJson(parsed.options),
              "/korvoclient/get_region_locale={\"region\":\"NORTH\",\"locale\":\"fr_FR\"}\n"
              "/app/settings={\"dark\":true}\n/app/settings={}\n");
    // Only the "--OPTION" line becomes a plug-in option; the comment, blank and answer lines do
    // not.
    ASSERT_EQ(parsed.options.pluginOptions.size(), 1u);
    EXPECT_EQ(parsed.options.pluginOptions[0].name, "--plugin-debug");
    // The expected text shows the option name padded to a fixed column before its description.
    EXPECT_THAT(HelpText(kDefaultPlugin, parsed.options.pluginOptions),
                HasSubstr("The plug-in's options (from its answers file):\n  --plugin-debug        log every request\n"));

    // --locale, even when it comes before --host-answers, overrides the file's locale. The region,
    // not given on the command line, still comes from the file.
    ParsedOptions overridden = Parse({"--locale", "de_DE", "--host-answers", file.Path().c_str()});
    ASSERT_EQ(overridden.outcome, ParsedOptions::Outcome::Run) << overridden.message;
    EXPECT_EQ(overridden.options.region, "NORTH");
    EXPECT_EQ(overridden.options.locale, "de_DE");

    // A declared plug-in option takes no value. The "=1" spelling is refused as unknown, and the
    // message names only the part before '='.
    EXPECT_EQ(Parse({"--host-answers", file.Path().c_str(), "--plugin-debug=1"}).message,
              "plugin-host: unknown option '--plugin-debug' (see plugin-host --help)");
    // Without the file, the plug-in's option is nobody's.
    EXPECT_EQ(Parse({"--plugin-debug"}).message, "plugin-host: unknown option '--plugin-debug' (see plugin-host --help)");
}

TEST(OptionsTest, ABadAnswersFileIsRefusedWithItsLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"# fine\n/a=1\n/b={\n", ":3: the answer for /b is not JSON: "},
        {"/a=1\nplain words\n", ":2: expected PATH=JSON or --OPTION DESCRIPTION, not 'plain words'"},
        {"a=1\n", ":1: the path of an answer starts with '/', not 'a'"},
        {"\n--port  the plug-in's port\n", ":2: --port is an option of plugin-host itself"},
        {"--bad_name x\n", ":1: an option of the plug-in is --NAME (letters, digits and '-'), not '--bad_name'"},
        {"/korvoclient/get_region_locale={\"region\":7}\n",
         ":1: the answer for /korvoclient/get_region_locale is an object whose region and locale are strings"},
    };
    // Each case gets a fresh file, which is removed at the end of that iteration.
    for (const auto& [text, message] : cases) {
        AnswersFile file(text);
        ParsedOptions parsed = Parse({"--host-answers", file.Path().c_str()});
        EXPECT_EQ(parsed.outcome, ParsedOptions::Outcome::Error) << text;
        EXPECT_THAT(parsed.message, HasSubstr("plugin-host: " + file.Path() + message)) << text;
    }
    // A file that cannot be read is refused by its path alone, with no line number.
    EXPECT_EQ(Parse({"--host-answers", "/nonexistent/answers.txt"}).message,
              "plugin-host: cannot read the host answers file /nonexistent/answers.txt (see plugin-host --help)");
    // The comparison stops at 51 characters, before the JSON reader's text, which this test does
    // not fix.
    EXPECT_EQ(Parse({"--host-answer", "/a=nojson"}).message.substr(0, 51),
              "plugin-host: --host-answer: the answer for /a is no");
}

// "--reg" and "--loc" each begin exactly one option name, so they stand for --region and --locale
// in both spellings. The "--p" case in RefusalsSayWhatIsWrong shows that a prefix shared by two
// options is refused.
TEST(OptionsTest, AUniqueAbbreviationNamesItsOption) {
    ParsedOptions parsed = Parse({"--reg", "OTHER", "--loc=de_DE"});
    ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::Run) << parsed.message;
    EXPECT_EQ(parsed.options.region, "OTHER");
    EXPECT_EQ(parsed.options.locale, "de_DE");
}

// "--region=" is accepted and gives an empty region, whereas "--plugin=" is refused for lack of a
// path.
TEST(OptionsTest, AnEmptyRegionIsARegion) {
    ParsedOptions parsed = Parse({"--region="});
    ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::Run);
    EXPECT_EQ(parsed.options.region, "");
}

// --help or -h anywhere on the line makes the outcome Help, even after valid options or together
// with --version.
TEST(OptionsTest, HelpWinsOverRunning) {
    EXPECT_EQ(Parse({"--help"}).outcome, ParsedOptions::Outcome::Help);
    EXPECT_EQ(Parse({"--port", "1", "-h"}).outcome, ParsedOptions::Outcome::Help);
    EXPECT_EQ(Parse({"--version", "--help"}).outcome, ParsedOptions::Outcome::Help);
}

// pluginNamed records whether --plugin was given, so a Version outcome can tell whether a plug-in
// should also be reported. quiet is off unless --quiet is given.
TEST(OptionsTest, VersionSaysWhetherAPluginWasNamed) {
    ParsedOptions alone = Parse({"--version"});
    EXPECT_EQ(alone.outcome, ParsedOptions::Outcome::Version);
    EXPECT_FALSE(alone.options.pluginNamed);
    ParsedOptions named = Parse({"--version", "--plugin", "lib.so"});
    EXPECT_EQ(named.outcome, ParsedOptions::Outcome::Version);
    EXPECT_TRUE(named.options.pluginNamed);
    EXPECT_FALSE(Parse({}).options.quiet);
    EXPECT_TRUE(Parse({"--quiet"}).options.quiet);
}

// One command line and the exact message it must be refused with.
struct RefusalCase {
    std::vector<const char*> arguments;
    const char* message;
};

// Every message begins "plugin-host: " and ends with the pointer to --help. --port refuses values
// outside 0 to 65535, negative values and trailing characters. --api-version needs exactly three
// dot-separated numbers, each within 32 bits; 4294967296 is one more than the largest 32-bit
// unsigned value.
TEST(OptionsTest, RefusalsSayWhatIsWrong) {
    const RefusalCase cases[] = {
        {{"--bogus"}, "plugin-host: unknown option '--bogus' (see plugin-host --help)"},
        {{"--bogus=1"}, "plugin-host: unknown option '--bogus' (see plugin-host --help)"},
        {{"--help=1"}, "plugin-host: unknown option '--help' (see plugin-host --help)"},
        {{"--p", "1"}, "plugin-host: unknown option '--p' (see plugin-host --help)"},  // --plugin or --port
        {{"--region", "X", "stray"}, "plugin-host: unexpected argument 'stray' (see plugin-host --help)"},
        {{"-p"}, "plugin-host: unexpected argument '-p' (see plugin-host --help)"},
        {{"stray"}, "plugin-host: unexpected argument 'stray' (see plugin-host --help)"},
        {{"--port"}, "plugin-host: --port needs a value (see plugin-host --help)"},
        {{"--port", "x"}, "plugin-host: --port needs a number from 0 to 65535, not 'x' (see plugin-host --help)"},
        {{"--port", "65536"}, "plugin-host: --port needs a number from 0 to 65535, not '65536' (see plugin-host --help)"},
        {{"--port=-1"}, "plugin-host: --port needs a number from 0 to 65535, not '-1' (see plugin-host --help)"},
        {{"--port", "80x"}, "plugin-host: --port needs a number from 0 to 65535, not '80x' (see plugin-host --help)"},
        {{"--api-version", "18.0"},
         "plugin-host: --api-version needs three numbers X.Y.Z, not '18.0' (see plugin-host --help)"},
        {{"--api-version", "18.0.0.1"},
         "plugin-host: --api-version needs three numbers X.Y.Z, not '18.0.0.1' (see plugin-host --help)"},
        {{"--api-version", "18..0"},
         "plugin-host: --api-version needs three numbers X.Y.Z, not '18..0' (see plugin-host --help)"},
        {{"--api-version", "4294967296.0.0"},
         "plugin-host: --api-version needs three numbers X.Y.Z, not '4294967296.0.0' (see plugin-host --help)"},
        {{"--plugin="}, "plugin-host: --plugin needs a path (see plugin-host --help)"},
        {{"--allow-host", "evil:80"},
         "plugin-host: --allow-host needs a host name without a port, not 'evil:80' (see plugin-host --help)"},
        {{"--cors-origin", "localhost:3000"},
         "plugin-host: --cors-origin needs an origin such as http://localhost:3000, not 'localhost:3000' (see "
         "plugin-host --help)"},
        {{"--listen", ""}, "plugin-host: --listen needs an address (see plugin-host --help)"},
        {{"--export", ""}, "plugin-host: --export needs a C function name, not '' (see plugin-host --help)"},
        {{"--export", "1load"}, "plugin-host: --export needs a C function name, not '1load' (see plugin-host --help)"},
        {{"--export", "load-x"}, "plugin-host: --export needs a C function name, not 'load-x' (see plugin-host --help)"},
    };
    // EXPECT rather than ASSERT, so every refused case is reported in one run.
    for (const RefusalCase& refusal : cases) {
        ParsedOptions parsed = Parse(refusal.arguments);
        EXPECT_EQ(parsed.outcome, ParsedOptions::Outcome::Error) << refusal.message;
        EXPECT_EQ(parsed.message, refusal.message);
    }
}

// HelpText given only the default path lists each host option with its value placeholder, the
// default library and the event stream endpoint.
TEST(OptionsTest, HelpNamesEveryOptionAndTheDefaultLibrary) {
    const std::string help = HelpText(kDefaultPlugin);
    // "-- " carries a trailing space so that it matches the entry for the separator itself, not
    // the start of any option.
    for (const char* option : {"--plugin PATH", "--export NAME", "--api-version X.Y.Z", "--region NAME", "--locale NAME", "--port N",
                               "--listen ADDRESS", "--allow-host NAME", "--cors-origin ORIGIN", "--host-answers FILE",
                               "--watch", "--help", "-- "}) {
        EXPECT_THAT(help, HasSubstr(option));
    }
    EXPECT_THAT(help, HasSubstr(kDefaultPlugin));
    EXPECT_THAT(help, HasSubstr("GET /events"));
}

// The cases expect ExportNameFor to take the file's base name from '/' or '\' paths, drop a "lib"
// and a "vbp-be-" prefix, cut everything from the first '.', turn each other non-identifier
// character into '_', and put "load_" in front. For example, "libvbp-be-greeter.so.1.2" becomes
// "greeter" and then "load_greeter".
TEST(OptionsTest, TheExportComesFromTheLibrarysFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"build/plugin/libvbp-be-qem-quorvex-zv.so", "load_qem_quorvex_zv"},
        {"C:\\plugins\\vbp-be-qem-quorvex-zv.dll", "load_qem_quorvex_zv"},
        {"libvbp-be-greeter.so.1.2", "load_greeter"},
        {"/opt/x/notes.so", "load_notes"},
        {"libmy plug+in.so", "load_my_plug_in"},
        {"vbp-be-a.b.dll", "load_a"},
    };
    // The path is streamed so a failing case names its input.
    for (const auto& [path, exportName] : cases) EXPECT_EQ(ExportNameFor(path), exportName) << path;
}

}  // namespace
}  // namespace Korvo::Host::Dev
