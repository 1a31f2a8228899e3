// Walking a collection's folder tree: which files are inputs, in which order, where their
// outputs go, and when an output counts as up to date.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/InputTree.h"
#include "engine/NameOrder.h"
#include "engine/Operation.h"
#include "imagekit/NativeFile.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;

// Test data spells paths with '/'. This swaps each one for kNativeSeparator in its own copy, so
// one literal can be compared with what the walk returns on either kind of system.
std::string Native(std::string path) {
    for (char& c : path)
        if (c == '/') c = kNativeSeparator;
    return path;
}

// Flattens the result to one string, "path@folder" joined by '|', so a single comparison checks
// which files were found, their order and their folders. skip cuts the root off each path: with
// root.size() + 1 the separator goes too, and root/x/z.png in folder x reads "x/z.png@x". A file
// in the root itself has an empty folder, as in "b.kap@". skip must not exceed a path's length, or
// substr throws.
std::string Listed(const TreeInputs& found, size_t skip) {
    std::string text;
    for (const TreeInput& input : found.inputs)
        text.append(text.empty() ? "" : "|").append(input.path.substr(skip)).append("@").append(input.folder);
    return text;
}

TEST(InputTree, ListsMapsBeneathAFolderInTheListOrder) {
    testdata::TempDir dir;
    for (const char* name : {"b.kap", "A.KAP", "notes.txt", "b.kap.bak", "x/z.png", "x/y/deep.ozf2", "x/readme",
                             "empty/notes.txt", "Other/a.gif", "Other/a.tif"}) {
        // A file can't be written into a folder that isn't there. For names without a '/', the
        // parent is the temporary folder itself and nothing needs making.
        fs::create_directories((dir / name).parent_path());
        testdata::WriteFile(dir / name, {1});
    }
    fs::create_directories(dir / "bare");
    fs::create_directory(dir / "folder.kap");  // a folder with a map's name is walked, not listed
    testdata::WriteFile(dir / "folder.kap" / "in.bmp", {1});
    TreeInputs found;
    std::string error;
    const std::string root = Utf8FromPath(dir.path());
    ASSERT_TRUE(ListInputs(root, found, error)) << error;
    // Folders first (each walked where it stands), then the folder's own files.
    EXPECT_EQ(Listed(found, root.size() + 1),
              Native("folder.kap/in.bmp@folder.kap|Other/a.gif@Other|Other/a.tif@Other|x/y/deep.ozf2@x/y|"
                     "x/z.png@x|A.KAP@|b.kap@"));
    // The list above names five distinct folders: folder.kap, Other, x/y, x and the root, which
    // shows as nothing after the '@'. The folders bare and empty also exist but hold no map, so
    // this is not a count of every folder in the tree.
    EXPECT_EQ(found.folders, 5u);
    // A given folder that ends in a separator is not doubled.
    ASSERT_TRUE(ListInputs(root + kNativeSeparator, found, error)) << error;
    EXPECT_EQ(found.inputs.back().path, root + kNativeSeparator + "b.kap");
}

#ifndef _WIN32
TEST(InputTree, FolderLinksAreNotFollowed) {
    testdata::TempDir dir;
    fs::create_directories(dir / "sub");
    testdata::WriteFile(dir / "sub" / "a.kap", {1});
    // This link leads back to the root, so a walk that followed it would come round to sub again
    // and again.
    fs::create_directory_symlink(dir.path(), dir / "sub" / "loop");
    // Following this one would list a.kap a second time, as again/a.kap.
    fs::create_directory_symlink(dir / "sub", dir / "again");
    fs::create_symlink(dir / "sub" / "a.kap", dir / "link.kap");  // a link to a file is a file
    TreeInputs found;
    std::string error;
    const std::string root = Utf8FromPath(dir.path());
    ASSERT_TRUE(ListInputs(root, found, error)) << error;
    EXPECT_EQ(Listed(found, root.size() + 1), "sub/a.kap@sub|link.kap@");
}
#endif

TEST(InputTree, AFolderThatCannotBeReadIsNamed) {
    testdata::TempDir dir;
    TreeInputs found;
    std::string error;
    const std::string missing = Utf8FromPath(dir / "gone");
    EXPECT_FALSE(ListInputs(missing, found, error));
    // Only the path is looked for, so the rest of the message can be reworded without breaking the
    // test.
    EXPECT_NE(error.find(missing), std::string::npos) << error;
}

TEST(InputTree, OutputsMirrorTheTree) {
    struct Case {
        const char* outputDir;
        const char* folder;
        const char* input;
        const char* output;
    };
    // Between them the rows cover no output folder, a file in the root, an extension in capitals,
    // an output folder that already ends in a separator, and a name with two dots, where only the
    // last extension is replaced: c.d.png becomes c.d.zmt2.
    const Case cases[] = {
        {"", "a/b", "root/a/b/c.kap", "root/a/b/c.zmt2"},  // beside the input
        {"out", "", "root/c.kap", "out/c.zmt2"},
        {"out", "a/b", "root/a/b/c.KAP", "out/a/b/c.zmt2"},
        {"out/", "a", "root/a/c.d.png", "out/a/c.d.zmt2"},
    };
    for (const Case& c : cases) {
        // The two calls work as a pair: MirroredFolder joins the output folder and the input's
        // folder, and OutputPath puts the renamed file there. For "out" and "a/b" that gives
        // out/a/b/c.zmt2.
        const std::string output =
            OutputPath(Native(c.input), MirroredFolder(Native(c.outputDir), Native(c.folder)), ".zmt2");
        EXPECT_EQ(output, Native(c.output)) << c.input;
    }
}

TEST(InputTree, UpToDateWhenTheOutputIsNewer) {
    testdata::TempDir dir;
    const fs::path input = dir / "a.kap", output = dir / "a.zmt2";
    testdata::WriteFile(input, {1});
    EXPECT_FALSE(IsUpToDate(Utf8FromPath(input), Utf8FromPath(output)));  // no output yet
    testdata::WriteFile(output, {2});
    const fs::file_time_type now = fs::last_write_time(input);
    struct Case {
        int outputSeconds;  // the output's time, relative to the input's
        bool upToDate;
    };
    // Equal times count as out of date, so an output must be strictly newer to be skipped.
    for (const Case c : {Case{5, true}, Case{0, false}, Case{-5, false}}) {
        // The time is set by hand because two files written moments apart may get the same time,
        // depending on the file system.
        fs::last_write_time(output, now + std::chrono::seconds(c.outputSeconds));
        EXPECT_EQ(IsUpToDate(Utf8FromPath(input), Utf8FromPath(output)), c.upToDate) << c.outputSeconds;
    }
    fs::remove(input);  // an input that has gone has nothing to be up to date with
    EXPECT_FALSE(IsUpToDate(Utf8FromPath(input), Utf8FromPath(output)));
}

TEST(InputTree, ItsOwnOutputHoweverSpelled) {
    testdata::TempDir dir;
    fs::create_directories(dir / "sub");
    testdata::WriteFile(dir / "sub" / "a.zmt2", {1});
    // Holds the same single byte as a.zmt2, so comparing contents would wrongly take the two for
    // one file.
    testdata::WriteFile(dir / "sub" / "b.zmt2", {1});
    const std::string sub = Utf8FromPath(dir / "sub");
    struct Case {
        std::string output;
        bool own;
    };
    const Case cases[] = {
        {sub + "/a.zmt2", true},
        {sub + "/../sub/./a.zmt2", true},
        {sub + "/b.zmt2", false},
        {sub + "/missing.zmt2", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsItsOwnOutput(sub + "/a.zmt2", c.output), c.own) << c.output;
}

TEST(NameOrder, Utf8NamesSortAsTheirCodeUnits) {
    // The order fits a comparison in upper case: '_' (5F) comes after 'B' (42), and \xC3\xA4,
    // whose capital is U+00C4, comes before U+00C9. "A" and "a" differ only in case, and the
    // capital goes first.
    const std::vector<std::string> ordered = {"..", "0", "A", "a", "a.b", "ab", "b", "_x", "\xC3\xA4x", "\xC3\x89x",
                                              "\xEF\xBF\xBD"};
    // Every pair is tried both ways, and each name against itself, where the answer must be false.
    // Sorting needs such a strict order.
    for (size_t i = 0; i < ordered.size(); ++i)
        for (size_t j = 0; j < ordered.size(); ++j)
            EXPECT_EQ(Utf8NameSortsBefore(ordered[i], ordered[j]), i < j) << ordered[i] << " / " << ordered[j];
    EXPECT_FALSE(Utf8NameSortsBefore("\xFF", "\xEF\xBF\xBD"));  // an invalid byte is U+FFFD
    EXPECT_FALSE(Utf8NameSortsBefore("\xEF\xBF\xBD", "\xFF"));
}

}  // namespace
