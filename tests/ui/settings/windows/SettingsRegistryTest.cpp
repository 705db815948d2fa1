// Winsock's header comes before anything that includes windows.h.
#include "UnderWine.h"
#include "ui/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

// The settings in the registry, read and written there with the registry's
// own calls rather than through the program.

namespace {

const wchar_t* const ProgramKey = L"Software\\Corvane\\WIRELARK";
const wchar_t* const SettingsKey = L"Software\\Corvane\\WIRELARK\\Settings";

class SettingsRegistryTest : public testing::Test {
protected:
    void SetUp() override {
        if (!UnderWine()) {
            GTEST_SKIP() << "it replaces the settings of the user who runs it: it runs in a wine prefix of its own";
        }
        ::RegDeleteTreeW(HKEY_CURRENT_USER, ProgramKey);
    }
    void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, ProgramKey); }

    // The defaults stand for a value that could not be read. REG_NONE differs from REG_DWORD, so a
    // missing value fails a type check even where the number expected is 0.
    struct Stored {
        DWORD type = REG_NONE;
        DWORD value = 0;
    };

    // RRF_RT_ANY lets a value of any type through, so that the caller can check the type really
    // stored. The size goes in as the room available and comes back as the bytes read. A longer
    // value makes the call fail, and a shorter one fails the size comparison; both give the
    // defaults.
    static Stored Read(const wchar_t* name) {
        Stored stored;
        DWORD size = sizeof stored.value;
        if (::RegGetValueW(HKEY_CURRENT_USER, SettingsKey, name, RRF_RT_ANY, &stored.type, &stored.value, &size) !=
                ERROR_SUCCESS ||
            size != sizeof stored.value) {
            return {};
        }
        return stored;
    }

    // Creates the key if it is absent, as it is once the tree has been deleted. A failed ASSERT
    // here leaves only this helper, not the test that called it.
    static void WriteDword(const wchar_t* name, DWORD value) {
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, SettingsKey, name, REG_DWORD, &value, sizeof value),
                  ERROR_SUCCESS);
    }

    // The size is in bytes and includes the terminating null: "4000" is (4 + 1) * 2 = 10 bytes.
    static void WriteText(const wchar_t* name, const std::wstring& text) {
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, SettingsKey, name, REG_SZ, text.c_str(),
                                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
};

TEST_F(SettingsRegistryTest, TheFourValuesAreSavedAsDwordsUnderTheUsersKey) {
    const SettingsStore store;
    store.SaveIPAddr(0xC0A80114u);
    store.SaveLport(2000);
    store.SaveRport(65535);
    // All 32 bits are set, so a value narrowed or clamped as a signed number on its way would
    // show.
    store.SaveFlags(0xFFFFFFFFu);
    const struct {
        const wchar_t* name;
        DWORD expected;
    } values[] = {{L"IPAddr", 0xC0A80114u}, {L"Lport", 2000}, {L"Rport", 65535}, {L"Flags", 0xFFFFFFFFu}};
    for (const auto& value : values) {
        const Stored stored = Read(value.name);
        EXPECT_EQ(stored.type, static_cast<DWORD>(REG_DWORD)) << value.name;
        EXPECT_EQ(stored.value, value.expected) << value.name;
    }
}

TEST_F(SettingsRegistryTest, DwordsAndDecimalTextStoredByOthersLoad) {
    WriteDword(L"IPAddr", 0xC0A80114u);
    WriteDword(L"Flags", 0x80010201u);
    WriteText(L"Lport", L"4000");
    WriteText(L"Rport", L"abc");
    const SettingsStore store;
    EXPECT_EQ(store.LoadIPAddr(), 0xC0A80114u);
    EXPECT_EQ(store.LoadFlags(), 0x80010201u);
    EXPECT_EQ(store.LoadLport(), 4000);
    EXPECT_EQ(store.LoadRport(), 1000) << "text that is no number reads as the default";
}

}  // namespace
