/*
 * Tests how the tree drawn by the CLI becomes a list of folders and a list of files, and how the
 * listing calls obtain that tree. The first tests hand text straight to the parser; the later ones
 * run a fake CLI that answers by rules and records its calls. The plain listing first asks without
 * host and key and fetches them only when that attempt gives no usable entry, while the tree
 * listing sends the key at once. The last test runs the tree listing on workers, which hand their
 * result to a callback unless a shared flag cancels them.
 */
#include "core/listing.hpp"
#include "core/support/operation_fixture.hpp"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zv::core {
namespace {

using test::CliCall;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Names = std::vector<std::string>;

// Copies the names in order into a plain vector, which the matchers can compare with lists of
// strings.
Names strings(const NameList& names) {
    return {names.begin(), names.end()};
}

// The worked example of the root listing, one output line per element.
const std::string ROOT_EXAMPLE = "You appear to have path conversion turned on in your shell.\n"
                                 "Please see https://example.invalid/docs for details.\n"
                                 "Files\n"
                                 "\u251C\u2500\u2500 Templates\n"
                                 "\u2502   \u251C\u2500\u2500 Designs\n"
                                 "\u251C\u2500\u2500 robots.txt\n"
                                 "\u251C\u2500\u2500 Templates\n"
                                 "\u00E2\u201D\u0153\u00E2\u201D\u20AC\u00E2\u201D\u20AC Files\n"
                                 "\u2514\u2500\u2500 Images\n";

TEST(ParseTreeListing, WorkedExampleGivesTheSameEntriesAtTheRootAndBelowIt) {
    // The flag must make no difference here. The notices and the title carry no branch, Designs
    // lies one level down and the second Templates is a duplicate, which leaves three folders and
    // one file.
    for (const bool at_root : {true, false}) {
        SCOPED_TRACE(at_root);
        const TreeListing listing = parse_tree_listing(ROOT_EXAMPLE, at_root);
        EXPECT_THAT(strings(listing.folders), ElementsAre("Templates", "Files", "Images"));
        EXPECT_THAT(strings(listing.files), ElementsAre("robots.txt"));
    }
}

// One input line with the entries it must give; two empty lists mean that the line is no entry.
struct LineCase {
    const char* what;
    std::string line;
    Names folders;
    Names files;
};

TEST(ParseTreeListing, SingleLines) {
    // The mis-decoded prefixes are the UTF-8 bytes of the glyphs read as Windows-1252: U+251C is
    // E2 94 9C, which turns into U+00E2, U+201D and U+0153. Exactly one blank after the prefix is
    // dropped, and everything after it belongs to the name, so "  Images" gives " Images".
    const std::vector<LineCase> cases = {
        {"middle branch", "\u251C\u2500\u2500 Templates", {"Templates"}, {}},
        {"last branch", "\u2514\u2500\u2500 Images", {"Images"}, {}},
        {"mis-decoded middle", "\u00E2\u201D\u0153\u00E2\u201D\u20AC\u00E2\u201D\u20AC Forms", {"Forms"}, {}},
        {"mis-decoded last", "\u00E2\u201D\u201D\u00E2\u201D\u20AC\u00E2\u201D\u20AC Forms", {"Forms"}, {}},
        {"no blank after the prefix", "\u251C\u2500\u2500Templates", {"Templates"}, {}},
        {"prefix alone", "\u251C\u2500\u2500", {}, {}},
        {"prefix and its blank", "\u251C\u2500\u2500 ", {}, {}},
        {"only the first blank belongs to the prefix", "\u251C\u2500\u2500  Images", {" Images"}, {}},
        {"a trailing blank stays", "\u251C\u2500\u2500 Images ", {"Images "}, {}},
        {"blanks and a tab are a name", "\u2514\u2500\u2500   \t ", {"  \t "}, {}},
        {"a zero-width space stays", "\u251C\u2500\u2500 Images\u200B", {"Images\u200B"}, {}},
        {"a no-break space stays", "\u251C\u2500\u2500 Reports\u00A0", {"Reports\u00A0"}, {}},
        {"control characters stay",
         "\u251C\u2500\u2500 \x1B Notes\t\x7F\u0085",
         {"\x1B Notes\t\x7F\u0085"},
         {}},
        {"name outside ASCII", "\u251C\u2500\u2500 B\u00F8ger", {"B\u00F8ger"}, {}},
        {"mis-decoded prefix, name outside ASCII",
         "\u00E2\u201D\u201D\u00E2\u201D\u20AC\u00E2\u201D\u20AC \u65E5\u672C.txt",
         {},
         {"\u65E5\u672C.txt"}},
        {"glyphs inside a name are its own",
         "\u2514\u2500\u2500 a\u2500b \u2502 c",
         {"a\u2500b \u2502 c"},
         {}},
        {"child of the last entry, indented by blanks", "    \u2514\u2500\u2500 Designs", {"Designs"}, {}},
        {"indented by a tab and a no-break space", "\t\u00A0\u251C\u2500\u2500 Designs", {"Designs"}, {}},
        {"deeper level", "\u2502   \u251C\u2500\u2500 Designs", {}, {}},
        {"deeper level, mis-decoded bar", "\u00E2\u201D\u201A   \u251C\u2500\u2500 Designs", {}, {}},
        {"a name with a dot and nothing below it is a file",
         "\u251C\u2500\u2500 release.2024",
         {},
         {"release.2024"}},
        {"inner blanks stay", "\u251C\u2500\u2500 My Site", {"My Site"}, {}},
        {"title line", "Files", {}, {}},
        {"plain text", "Templates", {}, {}},
        {"dashes without the branch", "\u2500\u2500 Templates", {}, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = c.line + "\n";
        const TreeListing listing = parse_tree_listing(text, false);
        // Both lists are compared in full, so an entry that lands in the wrong one fails twice.
        EXPECT_EQ(strings(listing.folders), c.folders);
        EXPECT_EQ(strings(listing.files), c.files);
    }
}

// release.2024 and example.com are folders on many sites: whatever the name, an entry with entries
// below it is a folder; the dot rule decides only for the others.
TEST(ParseTreeListing, AnEntryWithEntriesBelowItIsAFolderWhateverItsName) {
    const std::string bar = "\u2502   ";
    const std::string mid = "\u251C\u2500\u2500 ";
    const std::string last = "\u2514\u2500\u2500 ";
    const std::string mis_decoded_bar = "\u00E2\u201D\u201A   ";
    // The first two dotted names have a child behind a bar, one bar being mis-decoded, and v1.0,
    // as the last entry, has its child behind four blanks. Nothing stands below empty.d and
    // logo.png, so their dot makes them files.
    const std::string text = "Files\n" + mid + "release.2024\n" + bar + last + "notes.txt\n" + mid +
                             "empty.d\n" + mid + "example.com\n" + mis_decoded_bar + last + "index.html\n" +
                             mid + "logo.png\n" + last + "v1.0\n    " + last + "old\n";
    const TreeListing listing = parse_tree_listing(text, true);
    EXPECT_THAT(strings(listing.folders), ElementsAre("release.2024", "example.com", "v1.0"));
    EXPECT_THAT(strings(listing.files), ElementsAre("empty.d", "logo.png"));
}

// The tree cannot show a line break inside a name: the rest of the name stands on lines of its
// own that the tree does not draw. They continue the name, so that it reads as it is and, with its
// line break, cannot be sent; it never becomes an entry of its own.
TEST(ParseTreeListing, ANameWithALineBreakRunsOnOverTheLinesTheTreeDoesNotDraw) {
    const std::string mid = "\u251C\u2500\u2500 ";
    const std::string last = "\u2514\u2500\u2500 ";
    // The empty line between a and b stays in the name as a second line break. "not a name"
    // continues the nested entry and disappears with it, and the "Please see" notice is dropped
    // instead of being added to Images. The final line end adds nothing to end.txt.
    const std::string text = "Files\n" + mid + "x\n2026-12-15 12:00:00.000 [ERROR] forged\n" + mid +
                             "a\n\nb\n" + "\u2502   " + last + "inside\nnot a name\n" + mid + "Images\n" +
                             "Please see https://example.invalid/docs\n" + last + "end.txt\nmore\n";
    const TreeListing listing = parse_tree_listing(text, true);
    EXPECT_THAT(strings(listing.folders), ElementsAre("a\n\nb", "Images"));
    // The forged line's dot makes a file of its entry, as it would of any name.
    EXPECT_THAT(strings(listing.files),
                ElementsAre("x\n2026-12-15 12:00:00.000 [ERROR] forged", "end.txt\nmore"));
}

// The folder Logs holding 2024/site.log and 2025/site.log: the file below the last folder is drawn
// with blanks in front, and is not an entry of Logs.
TEST(ParseTreeListing, EntriesBelowTheLastEntryOfALevelAreNotEntriesOfTheFolder) {
    // Both indents must give the same entries, so a fixed column cannot tell the first level from
    // the one below it: with two blanks in front, even the first level does not start at column
    // zero.
    for (const std::string& indent : {std::string(), std::string("  ")}) {
        SCOPED_TRACE("first level indented by " + std::to_string(indent.size()));
        const std::string tree =
            "Logs\n" + indent + "\u251C\u2500\u2500 2024\n" + indent +
            "\u2502   \u2514\u2500\u2500 site.log\n" + indent + "\u251C\u2500\u2500 2025\n" + indent +
            "\u2502   \u2514\u2500\u2500 Archive\n" + indent + "\u2502       \u2514\u2500\u2500 old.log\n" +
            indent + "\u2514\u2500\u2500 2026\n" + indent + "    \u251C\u2500\u2500 Mai\n" + indent +
            "    \u2502   \u2514\u2500\u2500 x.log\n" + indent + "    \u2514\u2500\u2500 site.log\n";
        // Each file in this tree lies at least one level too deep, so the list of files must be
        // empty although several names have a dot.
        const TreeListing listing = parse_tree_listing(tree, false);
        EXPECT_THAT(strings(listing.folders), ElementsAre("2024", "2025", "2026"));
        EXPECT_TRUE(listing.files.empty());
    }
    // The same drawn with the glyphs mis-decoded.
    const std::string last = "\u00E2\u201D\u201D\u00E2\u201D\u20AC\u00E2\u201D\u20AC ";
    // Here the child is told from its parent only by the four blanks before its prefix, since no
    // bar is drawn below a last entry.
    const std::string mis_decoded = last + "2026\n    " + last + "site.log\n";
    const TreeListing listing = parse_tree_listing(mis_decoded, false);
    EXPECT_THAT(strings(listing.folders), ElementsAre("2026"));
    EXPECT_TRUE(listing.files.empty());
}

TEST(ParseTreeListing, AllLineEndsSplitLinesAndDuplicatesKeepTheirFirstPlace) {
    // The text mixes CRLF, a lone CR and LF, and its last line has no line end at all. The second
    // A is dropped, while the last b.txt ends in a no-break space and so is a name of its own.
    const std::string text = "\u251C\u2500\u2500 b.txt\r\n\u251C\u2500\u2500 A\r\u251C\u2500\u2500 a.txt\n"
                             "\u251C\u2500\u2500 A\r\n\u2514\u2500\u2500 b.txt\u00A0";
    const TreeListing listing = parse_tree_listing(text, true);
    EXPECT_THAT(strings(listing.folders), ElementsAre("A"));
    EXPECT_THAT(strings(listing.files), ElementsAre("b.txt", "a.txt", "b.txt\u00A0"));
}

// Only names written alike are duplicates, whichever glyph drew them; names that differ by a
// control character or in letter case are different entries.
TEST(ParseTreeListing, OnlyNamesWrittenAlikeAreDuplicates) {
    // The literal is broken after \x01 because D is a hex digit and would become part of the
    // escape. The plain C is drawn once with each kind of glyph and counts once; C followed by DEL
    // stays separate, as do A and a.
    const std::string text = "\u251C\u2500\u2500 A\n\u251C\u2500\u2500 A\n\u251C\u2500\u2500 B\n"
                             "\u251C\u2500\u2500 C\x7F\n\u2514\u2500\u2500 B\n"
                             "\u00E2\u201D\u0153\u00E2\u201D\u20AC\u00E2\u201D\u20AC C\n"
                             "\u251C\u2500\u2500 \x01"
                             "D\n\u251C\u2500\u2500 D\n\u251C\u2500\u2500 a\n\u251C\u2500\u2500 C\n";
    const TreeListing listing = parse_tree_listing(text, false);
    EXPECT_THAT(strings(listing.folders), ElementsAre("A", "B", "C\x7F", "C",
                                                      "\x01"
                                                      "D",
                                                      "D", "a"));
    EXPECT_TRUE(listing.files.empty());
}

TEST(ParseTreeListing, EmptyOrUnusableOutputGivesNothing) {
    // None of these texts holds a branch, so an error message or a lone title gives two empty
    // lists rather than a failure.
    for (const std::string text : {"", "\n\n   \n", "Error: Unauthorized\n", "Files"}) {
        const TreeListing listing = parse_tree_listing(text, true);
        EXPECT_TRUE(listing.folders.empty()) << text;
        EXPECT_TRUE(listing.files.empty()) << text;
    }
}

TEST(ParseTreeListing, ManyEntriesStayInOrderAndUnique) {
    std::string text;
    // The second round repeats all 5000 names, and each must be recognised as a duplicate. Every
    // third name ends in .txt, which gives 1667 files up to e4998 and 3333 folders up to e4999.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 5000; ++i)
            text += "\u251C\u2500\u2500 e" + std::to_string(i) + (i % 3 == 0 ? ".txt\n" : "\n");
    }
    const TreeListing listing = parse_tree_listing(text, false);
    ASSERT_EQ(listing.files.size() + listing.folders.size(), 5000u);
    EXPECT_EQ(listing.files[0], "e0.txt");
    EXPECT_EQ(listing.files[listing.files.size() - 1], "e4998.txt");
    EXPECT_EQ(listing.folders[0], "e1");
    EXPECT_EQ(listing.folders[listing.folders.size() - 1], "e4999");
}

// The plain and the tree listing through a fake CLI: the first attempt of the plain listing (no
// --host) answers by the rule "*", the second by the rule "--host".
class ListingTest : public test::OperationTest {
  protected:
    // Takes each attempt's output before its status, while the reply itself is written with the
    // status first; swapping them here would mix up the two attempts' results.
    void answer(const std::string& first_out, int first_status, const std::string& second_out,
                int second_status) {
        cli.on("--host", {second_status, second_out, "", 0});
        cli.on("*", {first_status, first_out, "", 0});
    }
    // Keeps only the arguments, so a test can compare whole command lines and their order in one
    // expectation.
    std::vector<Names> calls() const {
        std::vector<Names> args;
        for (const CliCall& call : cli.calls())
            args.push_back(call.args);
        return args;
    }
};

// Builds the callback from which the listing gets host and key. If a counter is given, each
// request adds one to it; the callback holds only its address, so the counter must outlive the
// callback.
HostAndKeyProvider fields(const std::string& host, const std::string& key, int* asked = nullptr) {
    return [=] {
        if (asked)
            ++*asked;
        return HostAndKey{host, key};
    };
}

// The entries of the plain listing, folders then files.
Names entries(const TreeListing& listing) {
    Names names = strings(listing.folders);
    const Names files = strings(listing.files);
    names.insert(names.end(), files.begin(), files.end());
    return names;
}

// The worked example: the title line is the folder's own name, and only the first level are its
// entries, each named exactly as listed.
TEST_F(ListingTest, FirstAttemptWithEntriesIsTheAnswer) {
    // The second attempt would answer with a different entry, so falling through to it would show
    // in the result. "Forms " and "Forms" differ by a trailing blank and are two entries.
    answer("Templates\n"
           "\u251C\u2500\u2500 Designs\n"
           "\u2502   \u2514\u2500\u2500 Shared\n"
           "\n"
           "\u251C\u2500\u2500 Forms \n"
           "\u2514\u2500\u2500 Forms\n",
           0, "Files\n\u2514\u2500\u2500 Other\n", 0);
    int asked = 0;
    EXPECT_THAT(entries(list_remote_directories("Templates", fields("h", "k", &asked))),
                ElementsAre("Designs", "Forms ", "Forms"));
    EXPECT_THAT(calls(), ElementsAre(Names{"files", "--list", "Templates"}));
    // Host and key are not even asked for when the first attempt has entries.
    EXPECT_EQ(asked, 0);
}

TEST_F(ListingTest, RootIsListedWithoutAPath) {
    // The second answer is empty, so A can only come from the first attempt.
    answer("Files\n\u2514\u2500\u2500 A\n", 0, "", 0);
    EXPECT_THAT(entries(list_remote_directories(".", fields("h", "k"))), ElementsAre("A"));
    // An empty path and "." both stand for the root, and neither is passed on as an argument.
    EXPECT_THAT(entries(list_remote_directories("", fields("h", "k"))), ElementsAre("A"));
    EXPECT_THAT(calls(), ElementsAre(Names{"files", "--list"}, Names{"files", "--list"}));
}

TEST_F(ListingTest, EmptyOrFailedFirstAttemptAsksAgainWithHostAndKey) {
    struct Case {
        const char* what;
        std::string first_out;
        int first_status;
        std::string host;
        std::string expected_host;
    };
    const std::vector<Case> cases = {
        {"only blank lines and glyphs", "\n  \n\u2502\n", 0, "  demo.example ", "https://demo.example"},
        {"only the title line", "y\n", 0, "demo.example", "https://demo.example"},
        {"non-zero status", "y\n\u2514\u2500\u2500 Templates\n", 1, "http://demo.example",
         "http://demo.example"},
        {"https already there", "", 0, "https://demo.example", "https://demo.example"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Each case gets a fake CLI in its own folder, so the count of two calls below covers this
        // case alone.
        test::FakeCli fresh(root() / ("cli" + std::to_string(i)));
        fresh.on("--host", {0, "y\n\u2514\u2500\u2500 Second\n", "", 0});
        fresh.on("*", {c.first_status, c.first_out, "", 0});
        // The host is trimmed, but the key is passed on exactly as given: " key " keeps its
        // blanks, as the expected arguments show.
        EXPECT_THAT(entries(list_remote_directories("x/y", fields(c.host, " key "))), ElementsAre("Second"));
        const std::vector<CliCall> made = fresh.calls();
        ASSERT_EQ(made.size(), 2u);
        EXPECT_THAT(made[0].args, ElementsAre("files", "--list", "x/y"));
        EXPECT_THAT(made[1].args,
                    ElementsAre("files", "--list", "x/y", "--host", c.expected_host, "--apiKey", " key "));
    }
}

// Each failure gives no entry, and says in the log what failed.
TEST_F(ListingTest, FailuresGiveNothingAndAreLogged) {
    // The first attempt succeeds without output and the second exits with status 3, so both are
    // made and the failure logged is the second one's.
    answer("", 0, "Unauthorized\n", 3);
    testing::internal::CaptureStdout();
    EXPECT_THAT(entries(list_remote_directories("x", fields("h", "k"))), IsEmpty());
    EXPECT_EQ(calls().size(), 2u);
    // An exception from the callback does not leave the listing; it ends the second attempt, and
    // its message goes to the log.
    EXPECT_THAT(
        entries(list_remote_directories("x", []() -> HostAndKey { throw std::runtime_error("no window"); })),
        IsEmpty());
    {
        // Within this block PATH names only the temporary folder, to cover the case where the CLI
        // cannot be started at all.
        test::ScopedEnv no_cli("PATH", test::to_utf8(tmp()));
        EXPECT_THAT(entries(list_remote_directories("x", fields("h", "k"))), IsEmpty());
    }
    // The log goes to standard output here, so the capture has to span all three failures before
    // any of their lines is checked.
    const std::string log = testing::internal::GetCapturedStdout();
    // The entry shows the command with the key replaced by *** and the CLI's line break as an
    // escape, which keeps it on one line.
    EXPECT_THAT(log,
                HasSubstr("[WARN] Plain listing failed (exit status 3): zv files --list x --host https://h "
                          "--apiKey ***: Unauthorized\\n"));
    EXPECT_THAT(log, HasSubstr("[WARN] Plain listing: no host and key for the second attempt: no window"));
    // The colon directly after "failed" sets this line apart from the first one, which gives an
    // exit status there.
    EXPECT_THAT(log, HasSubstr("[WARN] Plain listing failed: "));
}

TEST_F(ListingTest, TreeListingAsksForTheFolderWithTheKeyAndKeepsNamesAsWritten) {
    // Deep is drawn below the first folder and must not be returned, although the call asks about
    // the folder that holds both.
    cli.on("*", {0,
                 "Templates\n\u251C\u2500\u2500 B\u00F8ger\n\u2502   \u2514\u2500\u2500 Deep\n"
                 "\u2514\u2500\u2500 caf\u00E9.txt\n",
                 "", 0});
    const std::atomic<bool> no_cancel{false};
    const std::optional<TreeListing> found = list_remote_folder("Templates", "key-1", no_cancel);
    ASSERT_TRUE(found.has_value());
    const TreeListing& listing = *found;
    EXPECT_THAT(strings(listing.folders), ElementsAre("B\u00F8ger"));
    EXPECT_THAT(strings(listing.files), ElementsAre("caf\u00E9.txt"));
    EXPECT_THAT(calls(), ElementsAre(Names{"files", "--list", "-f", "Templates", "--apiKey", "key-1"}));
}

// A CLI that fails and lists nothing is a failure, with its reason; what a failing CLI did list is
// shown.
TEST_F(ListingTest, TreeListingOfAFailedCliFailsWithItsReasonUnlessItListedEntries) {
    // Describes one reply and its outcome: either a failure text or the folders returned, never
    // both.
    struct Case {
        std::string path;
        test::Reply reply;
        std::string failure; // empty: the listing's folders are returned
        std::vector<std::string> folders;
    };
    // The reason is the error output, or the normal output if that is empty, or "(no output)" if
    // both are. folder-d fails with status 2 but did list Kept, so its entries count, and folder-e
    // succeeds with nothing, which is an empty folder and not a failure.
    const std::vector<Case> cases = {
        {"folder-a", {3, "", "Unauthorized\n", 0}, "The CLI exited with status 3: Unauthorized\n", {}},
        {"folder-b",
         {1, "Error: no such folder\n", "", 0},
         "The CLI exited with status 1: Error: no such folder\n",
         {}},
        {"folder-c", {1, "", "", 0}, "The CLI exited with status 1: (no output)", {}},
        {"folder-d", {2, "folder-d\n\u2514\u2500\u2500 Kept\n", "warning\n", 0}, "", {"Kept"}},
        {"folder-e", {0, "", "", 0}, "", {}},
    };
    // All replies are set before the first call; each rule is the path itself, so every call finds
    // its own answer.
    for (const Case& c : cases) {
        cli.on(c.path, c.reply);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            // The temporary flag lives until the end of this statement and so outlasts the call.
            // An empty result would make value() throw a type that the handler below does not
            // catch, and the test would fail.
            const TreeListing listing = list_remote_folder(c.path, "key-1", std::atomic<bool>{false}).value();
            // Reached only when nothing was thrown, so a case that should have failed is caught
            // here.
            EXPECT_EQ(c.failure, "");
            EXPECT_EQ(strings(listing.folders), c.folders);
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.failure);
        }
    }
}

// The CLI would read such a path as its own options and list something else.
TEST_F(ListingTest, PathsThatLookLikeOptionsAreRefusedBeforeAnyChild) {
    // Both attempts would list an entry, so a path that got through would give a result instead of
    // the expected exception.
    answer("Files\n\u2514\u2500\u2500 A\n", 0, "Files\n\u2514\u2500\u2500 B\n", 0);
    for (const std::string path : {"-o", "--list", "-o/x"}) {
        SCOPED_TRACE(path);
        try {
            list_remote_folder(path, "key-1", std::atomic<bool>{false});
            ADD_FAILURE() << "the tree listing went on";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr("\"" + path + "\""));
        }
        // The plain listing turns a failing CLI into an empty result, but a path that looks like
        // an option is thrown to the caller.
        EXPECT_THROW(list_remote_directories(path, fields("h", "k")), std::runtime_error);
    }
    EXPECT_THAT(calls(), IsEmpty());
    // Only a dash at the start of the path counts; "x/-o" is an ordinary path and is passed on
    // unchanged.
    EXPECT_THAT(entries(list_remote_directories("x/-o", fields("h", "k"))), ElementsAre("A"));
    EXPECT_THAT(calls(), ElementsAre(Names{"files", "--list", "x/-o"}));
}

// The browser's listing runs on a worker: its result arrives there, a failure as no listing at
// all, and a listing cancelled before its child ended ends that child and delivers nothing.
TEST_F(ListingTest, StartedListingDeliversFromAWorkerUnlessCancelled) {
    // Two listings may deliver at the same time from different workers, so the callback takes the
    // lock before it touches the vector.
    std::mutex mutex;
    std::vector<std::optional<Names>> delivered;
    const ListingDelivery deliver = [&](std::optional<TreeListing> listing) {
        const std::lock_guard<std::mutex> lock(mutex);
        // A failed listing is recorded as an empty optional, which keeps it apart from a folder
        // without entries.
        delivered.push_back(listing ? std::optional<Names>(entries(*listing)) : std::nullopt);
    };
    // The large last value holds the Slow child back, so that the cancel below finds it still
    // running.
    cli.on("Slow", {0, "Slow\n\u2514\u2500\u2500 A\n", "", 60000});
    cli.on("*", {0, "Templates\n\u2514\u2500\u2500 Designs\n", "", 0});
    const auto running = std::make_shared<std::atomic<bool>>(false);
    start_folder_listing("Templates", "key-1", running, deliver);
    // This path is refused before a child is started, so it delivers a failure and adds nothing to
    // the started processes.
    start_folder_listing("-o", "key-1", running, deliver);
    ASSERT_TRUE(wait_for_workers());
    // The workers have ended, so the vector is read without the lock. Which of them delivered
    // first is not fixed, hence the unordered match.
    EXPECT_THAT(delivered, ::testing::UnorderedElementsAre(std::optional<Names>(Names{"Designs"}),
                                                           std::optional<Names>()));

    // The second part uses a flag of its own, because the first one belongs to listings that must
    // run to their end.
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    start_folder_listing("Slow", "key-1", cancelled, deliver);
    // Only Templates has started a child so far, so a count of two means that Slow is running.
    // Cancelling earlier could stop the listing before it had a child to end.
    while (cli.started_pids().size() < 2)
        std::this_thread::yield();
    *cancelled = true;
    ASSERT_TRUE(wait_for_workers());
    // The count is still two: a cancelled listing does not deliver even an empty optional.
    EXPECT_EQ(delivered.size(), 2u);
    // Only the Templates child reached its own end; the Slow one was stopped.
    EXPECT_THAT(cli.ended_pids(), ElementsAre(cli.started_pids()[0]));
}

} // namespace
} // namespace zv::core
