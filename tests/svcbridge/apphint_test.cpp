// App hints from the hint file and from tests: sections over globals, tests over the file,
// kinds, defaults, and the found flag.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "svcbridge.h"
#include "svcbridge_test.h"
#include "temp_dir.h"

namespace {

class AppHintTest : public ::testing::Test {
protected:
    void SetUp() override {
        SvcTestReset();
        path_ = dir_.File("apphints.ini");
        std::ofstream out(path_);
        out << "# global hints\n"
               "DebugLevel = 1\n"
               "Shared=7\n"
               "[myapp]\n"
               "DebugLevel=0\n"
               "DebugLogFile=/tmp/vesk log.txt\n"
               "Bad=12abc\n"
               "Flag=true\n"
               "[other]\n"
               "Shared=0x10\n";
        // Closing flushes the text to disk before a state is opened and the file is read.
        out.close();
        setenv(LMC_APPHINT_FILE_ENV, path_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv(LMC_APPHINT_FILE_ENV);
        SvcTestReset();
    }

    uint32_t GetU32(LMCSRV_APPHINT_STATE s, const char* name, uint32_t def, uint32_t* found) {
        // Starts at a value no case expects, so a call that leaves the output unwritten shows as a
        // mismatch.
        uint32_t value = 0xDEAD;
        *found = LMCSRVGetAppHint(s, name, LMCSRV_APPHINT_TYPE_UINT32, &def, &value);
        return value;
    }

    // gtest builds a new fixture object for each test, so the hint file is never shared between
    // tests.
    const test_support::TempDirectory dir_;
    std::string path_;
};

TEST_F(AppHintTest, SectionOverridesGlobalAndAbsentGivesDefault) {
    struct Case {
        const char* section;
        const char* name;
        uint32_t def;
        uint32_t expected;
        uint32_t found;
    };
    // In the first case the section's 0 is a real value: it beats the global 1 and the default
    // 999, with found at 1. "Shared" under "other" reads 0x10 as 16. "Bad" holds 12abc, and a
    // number with trailing text counts as not found, so the default 5 comes back.
    const Case cases[] = {
        {"myapp", "DebugLevel", 999, 0, 1},   {"myapp", "Shared", 3, 7, 1},
        {"other", "DebugLevel", 999, 1, 1},   {"other", "Shared", 3, 16, 1},
        {nullptr, "DebugLevel", 999, 1, 1},   {"myapp", "Missing", 42, 42, 0},
        {"nosuchapp", "Shared", 3, 7, 1},     {"myapp", "Bad", 5, 5, 0},
    };
    for (const Case& c : cases) {
        LMCSRV_APPHINT_STATE s = nullptr;
        ASSERT_EQ(LMCSRVCreateAppHintState(8, c.section, &s), LMCSRV_OK);
        uint32_t found = 0;
        EXPECT_EQ(GetU32(s, c.name, c.def, &found), c.expected)
            << (c.section ? c.section : "(global)") << "/" << c.name;
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(LMCSRVFreeAppHintState(8, s), LMCSRV_OK);
    }
}

TEST_F(AppHintTest, StringsAndBooleans) {
    LMCSRV_APPHINT_STATE s = nullptr;
    ASSERT_EQ(LMCSRVCreateAppHintState(8, "myapp", &s), LMCSRV_OK);
    char text[LMCSRV_APPHINT_STRING_MAX];
    EXPECT_NE(LMCSRVGetAppHint(s, "DebugLogFile", LMCSRV_APPHINT_TYPE_STRING, "", text), 0u);
    // The space inside the value survives.
    EXPECT_STREQ(text, "/tmp/vesk log.txt");
    EXPECT_EQ(LMCSRVGetAppHint(s, "NoFile", LMCSRV_APPHINT_TYPE_STRING, "dflt", text), 0u);
    EXPECT_STREQ(text, "dflt");
    uint32_t flag = 0, def = 0;
    EXPECT_NE(LMCSRVGetAppHint(s, "Flag", LMCSRV_APPHINT_TYPE_BOOL, &def, &flag), 0u);
    EXPECT_EQ(flag, 1u);
    LMCSRVFreeAppHintState(8, s);
}

TEST_F(AppHintTest, TestHintsWinOverTheFileAndStatesAreSnapshots) {
    SvcTestSetAppHint("myapp", "DebugLevel", "2");
    SvcTestSetAppHint(nullptr, "OnlyTest", "9");
    LMCSRV_APPHINT_STATE s = nullptr;
    ASSERT_EQ(LMCSRVCreateAppHintState(8, "myapp", &s), LMCSRV_OK);
    // The open state must go on answering 2.
    SvcTestSetAppHint("myapp", "DebugLevel", "3");  // after the state was opened
    uint32_t found = 0;
    EXPECT_EQ(GetU32(s, "DebugLevel", 999, &found), 2u);
    EXPECT_EQ(GetU32(s, "OnlyTest", 0, &found), 9u);
    LMCSRVFreeAppHintState(8, s);
}

TEST_F(AppHintTest, NoFileAndBadHandles) {
    unsetenv(LMC_APPHINT_FILE_ENV);
    const int before = SvcTestLiveHandles("apphint_state");
    LMCSRV_APPHINT_STATE s = nullptr;
    ASSERT_EQ(LMCSRVCreateAppHintState(8, "myapp", &s), LMCSRV_OK);
    EXPECT_EQ(SvcTestLiveHandles("apphint_state"), before + 1);
    // Starts at 1 so that the check for 0 proves the call cleared it.
    uint32_t found = 1;
    EXPECT_EQ(GetU32(s, "DebugLevel", 999, &found), 999u);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(LMCSRVFreeAppHintState(8, s), LMCSRV_OK);
    EXPECT_EQ(SvcTestLiveHandles("apphint_state"), before);
    EXPECT_NE(LMCSRVCreateAppHintState(8, "x", nullptr), LMCSRV_OK);
    EXPECT_NE(LMCSRVFreeAppHintState(8, nullptr), LMCSRV_OK);
    // Even without a state the caller gets its default, so a reader needs no separate error path.
    EXPECT_EQ(GetU32(nullptr, "DebugLevel", 5, &found), 5u);
}

}  // namespace
