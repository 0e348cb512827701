// The state file alone: what is written comes back, what is damaged gives
// way to the defaults, and a burst of changes is one write.
#include "app/gtk/remembered_state.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace glowbeat {
namespace {

namespace fs = std::filesystem;

// Gives each test a new folder of its own under /tmp. The state file sits one folder deeper, in a
// place that does not exist yet, so a test begins without a file and a save has to make the folder
// first.
class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/glowbeat-state-XXXXXX";
    folder = mkdtemp(name);
    file = folder / "glowbeat/state.ini";
  }
  void TearDown() override { fs::remove_all(folder); }

  void write(const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string text() const {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path folder;
  fs::path file;
};

TEST_F(StateFile, WhatIsSavedComesBack) {
  RememberedState state;
  state.size = RememberedState::Size{900, 600};
  state.place = RememberedState::Place{-40, 1200};  // left of the first screen, on a second below
  state.maximized = true;
  state.listening = true;
  // Quotes and backslashes are in the text because they are what a file format with escapes would
  // alter if saving and loading did not match.
  state.page = R"({"view":"bands","bands":6,"scale":"ansi","note":"a \"quote\" and a \\ backslash"})";
  ASSERT_TRUE(save_remembered_state(file, state));

  const RememberedState back = load_remembered_state(file);
  ASSERT_TRUE(back.size);
  EXPECT_EQ(back.size->width, 900);
  EXPECT_EQ(back.size->height, 600);
  ASSERT_TRUE(back.place);
  EXPECT_EQ(back.place->x, -40);
  EXPECT_EQ(back.place->y, 1200);
  EXPECT_TRUE(back.maximized);
  EXPECT_TRUE(back.listening);
  EXPECT_EQ(back.page, state.page);
}

TEST_F(StateFile, NoFileGivesTheDefaults) {
  ::testing::internal::CaptureStderr();
  const RememberedState state = load_remembered_state(file);
  // A missing file is no damage: unlike the damaged files below, it must give the defaults without
  // a word.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(state.size);
  EXPECT_FALSE(state.place);
  EXPECT_FALSE(state.listening);
  EXPECT_FALSE(state.page);
}

struct DamageCase {
  const char* name;
  const char* text;
  const char* complaint;  // in the one line on standard error
  bool size_kept;         // the size, written well, survives the damage elsewhere
};

// Each case damages one thing. The complaint must name it, and values that stand apart from it
// must still load.
class DamagedStateFile : public StateFile, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedStateFile, GivesTheDefaultsForWhatIsDamagedAndSaysSo) {
  write(GetParam().text);
  ::testing::internal::CaptureStderr();
  const RememberedState state = load_remembered_state(file);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(GetParam().complaint), std::string::npos) << said;
  // One newline means one complaint: a single fault must not set off a string of messages.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  // Size goes as a pair: a bad width loses the good height of 600 too, while a bad x loses only
  // the place and leaves 900 by 600.
  EXPECT_EQ(state.size.has_value(), GetParam().size_kept);
  EXPECT_FALSE(state.listening);
  EXPECT_FALSE(state.page);
}

// In the last case the file holds a backslash and an n, not a line break. The control character
// appears only once the value's escapes are undone, so the check has to look at the text after
// that.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedStateFile,
    ::testing::Values(
        DamageCase{"NotAKeyFile", "\x89PNG\r\n\x1a\n", "cannot be read", false},
        DamageCase{"NotUtf8", "[window]\nwidth=900\nheight=600\n[page]\nsettings=\xff\xfe\n", "page.settings",
                   true},
        DamageCase{"WidthNotANumber", "[window]\nwidth=wide\nheight=600\n", "window.width", false},
        DamageCase{"ZeroHeight", "[window]\nwidth=900\nheight=0\n", "window.height", false},
        DamageCase{"PlaceBeyondAnyScreen", "[window]\nwidth=900\nheight=600\nx=99999999\ny=0\n", "window.x",
                   true},
        DamageCase{"ListeningNotAFlag", "[window]\nwidth=900\nheight=600\n[capture]\nlistening=maybe\n",
                   "capture.listening", true},
        DamageCase{"PageTextWithAControlCharacter",
                   "[window]\nwidth=900\nheight=600\n[page]\nsettings={\"view\":\\n\"bands\"}\n",
                   "page.settings", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateFile, AFolderThatCannotBeMadeIsSaidAndNothingIsWritten) {
  // A plain file takes the name the folder needs, so the folder cannot be made, whatever rights
  // the test runs with.
  std::ofstream(folder / "glowbeat") << "a file where the folder goes\n";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(save_remembered_state(file, RememberedState{}));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cannot make the folder"), std::string::npos) << said;
}

struct PageTextCase {
  const char* name;
  std::string text;
  bool kept;
};

class PageText : public ::testing::TestWithParam<PageTextCase> {};

TEST_P(PageText, IsKeptOnlyWhenShortAndPrintable) {
  EXPECT_EQ(is_page_settings_text(GetParam().text), GetParam().kept);
}

// The limit is inclusive: 1024 characters pass and 1025 do not. The NUL case gives its length, 9,
// because a string built from the literal alone would end at the NUL. The last two cases are valid
// UTF-8, refused for not being ASCII.
INSTANTIATE_TEST_SUITE_P(
    Texts, PageText,
    ::testing::Values(PageTextCase{"TheUsualSettings", R"({"view":"bands","bands":3,"scale":"ansi"})", true},
                      PageTextCase{"Empty", "", false},
                      PageTextCase{"AtTheLimit", std::string(1024, 'a'), true},
                      PageTextCase{"PastTheLimit", std::string(1025, 'a'), false},
                      PageTextCase{"ANewline", "{\"view\":\n\"bands\"}", false},
                      PageTextCase{"ANul", std::string("{\"view\"\0}", 9), false},
                      PageTextCase{"NotAscii", "{\"view\":\"b\xc3\xa4nds\"}", false},
                      PageTextCase{"LineSeparator", "{\"view\":\"\xe2\x80\xa8\"}", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The store writes a moment after a change, once for a burst, and at once on
// flush; a change to what it already holds writes nothing.
TEST_F(StateFile, StoreWritesOnceForABurstOfChanges) {
  {
    StateStore store(file);
    // The last turn has i = 999, which is odd, so the burst ends with listening false.
    for (int i = 0; i < 1000; ++i) store.set_listening(i % 2 == 0);
    store.set_page(R"({"view":"line"})");
    // The main context has not been iterated since the changes, so a delayed write has had no
    // chance to run.
    EXPECT_FALSE(fs::exists(file));  // not yet: the write waits for the burst to end
    GMainContext* context = g_main_context_default();
    // Waits five seconds at most. The iteration does not block, so the deadline is looked at on
    // every turn, and the monotonic clock is not moved by a change of the system time.
    const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!fs::exists(file) && g_get_monotonic_time() < deadline) g_main_context_iteration(context, FALSE);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(load_remembered_state(file).listening);  // the last of the burst
    EXPECT_EQ(load_remembered_state(file).page, R"({"view":"line"})");

    // With the file gone, any further write would show by bringing it back. Listening is false
    // already and the page text has a control character, so neither call gives flush() anything to
    // write.
    fs::remove(file);
    store.set_listening(false);
    store.set_page("not \x01 printable");
    store.flush();
    EXPECT_FALSE(fs::exists(file)) << "nothing changed, nothing written";

    // Neither flushed nor given time on the main context: only the store's destruction at the end
    // of this block can write it.
    store.set_listening(true);
  }
  EXPECT_TRUE(load_remembered_state(file).listening) << "written as the store went";
}

}  // namespace
}  // namespace glowbeat
