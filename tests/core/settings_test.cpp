/*
 * Checks the settings store from its key table to its file: the defaults, what a save writes, how
 * a load treats foreign or damaged content, the floors set by ClampSettings, and the protected
 * proxy password. The usual path is to build a store with NewStore, set or load values, save, and
 * then compare the bytes of the file or load them into a second store. The fixture points
 * HALVERN_HOME at a fresh folder before any store is built, because default paths lie below it.
 */
#include "core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "core/engine_log.h"
#include "core/password_protector.h"
#include "core/paths.h"
#include "platform/profile.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.Set("HALVERN_HOME", m_dir.Path().c_str());
        // The same path as the store's default settings file, so a Save() without a path writes
        // where the tests read.
        m_file = m_dir / "Halvern.xml";
    }

    // A store that protects the password with the key file of the test's
    // profile folder, never the desktop keyring.
    std::unique_ptr<CSettings> NewStore() const {
        // Each store gets a protector object of its own on the same folder, so two stores can
        // share a key only through the key file.
        return std::make_unique<CSettings>(
            std::make_shared<CPasswordProtector>(m_dir.Path(), false));
    }
    void Write(const std::string& path, const std::string& bytes) const {
        // A failed ASSERT leaves only this helper: the calling test is marked as failed but runs
        // on.
        ASSERT_TRUE(WriteStringToFile(path, bytes));
    }
    std::string Read(const std::string& path) const {
        std::string bytes;
        ReadFileToString(path, bytes);
        return bytes;
    }
    void WriteSettings(const std::string& body) const {
        // The body goes in without escaping, so a test can pass unknown, repeated or nested
        // elements.
        Write(m_file, "<?xml version='1.0'?><Varnowen Author='Pelladyn' Version='0.1'><Settings>" +
                          body + "</Settings></Varnowen>");
    }

    testsupport::CTempDir m_dir{"halvern-settings"};
    testsupport::CEnvGuard m_env;
    std::string m_file;
};

TEST(SettingKeys, TableLayoutAndSpellings) {
    // One enum holds three blocks, each closed by a sentry with an index of its own: strings end
    // at 38, integers run from 40 to 122, and 64-bit integers end at 126. Adding a setting shifts
    // every index behind it, and these numbers with it.
    EXPECT_EQ(static_cast<int>(Setting::StringSentry), 39);
    EXPECT_EQ(static_cast<int>(Setting::IntSentry), 123);
    EXPECT_EQ(static_cast<int>(Setting::Int64Sentry), 127);
    EXPECT_STREQ(SettingKey(Setting::StringSentry), "SENTRY");
    EXPECT_STREQ(SettingKey(Setting::IntSentry), "SENTRY");
    EXPECT_STREQ(SettingKey(Setting::Int64Sentry), "SENTRY");
    EXPECT_EQ(static_cast<int>(Setting::LastAutoupdatedWebsiteWelcome), 24);
    EXPECT_EQ(static_cast<int>(Setting::EnableListeningTCP), 40);
    EXPECT_EQ(static_cast<int>(Setting::HashThreadLowPriority), 122);
    EXPECT_EQ(static_cast<int>(Setting::LastExitTime), 126);
    // A C++ name cannot hold a dot, so the enumerator differs from the key that stands in the
    // file.
    EXPECT_STREQ(SettingKey(Setting::NOAD1_1), "NOAD1.1");
    // Keys are the element names in settings files. Changing one letter would turn values already
    // stored under the old key into unknown elements, which a load skips.
    EXPECT_STREQ(SettingKey(Setting::ProtocalExtension), "ProtocalExtension");
    Setting n;
    ASSERT_TRUE(FindSetting("NOAD1.1", n));
    EXPECT_EQ(n, Setting::NOAD1_1);
    // The sentries have a key text but cannot be found by it, so no element of a file can address
    // them.
    EXPECT_FALSE(FindSetting("SENTRY", n));
    EXPECT_FALSE(FindSetting("listenport", n));  // keys are case-sensitive
}

TEST_F(SettingsTest, DefaultsComeFromTheTablesAndTheProfileFolder) {
    auto s = NewStore();
    EXPECT_EQ(s->GetString(Setting::VarnowenSettingsFile), m_file);
    EXPECT_EQ(s->GetString(Setting::DefaultDownloadPath), platform::UserDownloadDirectory());
    EXPECT_EQ(s->GetString(Setting::VarnowenDownloadsFile), m_dir / "Downloads.xml");
    EXPECT_EQ(s->GetString(Setting::VarnowenTorrentDirectory), m_dir / "Torrents");
    EXPECT_EQ(s->GetString(Setting::LastPublisherUrl), "http://");
    EXPECT_EQ(s->GetInt(Setting::MinUploadRatePerSeedTask), 3072);
    EXPECT_EQ(s->GetInt(Setting::LogGlobalLines), 100);
    EXPECT_EQ(s->GetInt(Setting::MaxTcpConnectionAttempts), 500);
    EXPECT_EQ(s->GetString(Setting::VarnowenSettingsFile, false), "");  // current, not default
    // Falling back to a default does not count as a change; a fresh store has nothing to write.
    for (int i = 0; i < kSettingKeyCount; ++i) EXPECT_FALSE(s->IsChanged(static_cast<Setting>(i)));
    // An index of another block reads as nothing instead of touching another array.
    EXPECT_EQ(s->GetInt(Setting::Language), 0);
    EXPECT_EQ(s->GetString(Setting::ListenPort), "");
}

// Defaults a desktop user expects: downloads resume at start and land in the
// user's download folder, not the hidden profile; the maker proposes no
// tracker host. What a settings file holds stays as it is.
TEST_F(SettingsTest, DesktopDefaultsAndStoredValuesThatStay) {
    testsupport::CTempDir home{"halvern-home"};
    // HOME now points outside the profile folder, so a download path taken from the wrong one of
    // the two would show.
    m_env.Set("HOME", home.Path().c_str());
    auto s = NewStore();
    EXPECT_EQ(s->GetInt(Setting::StartupAutoRunTask), 1);
    const std::string downloads = s->GetString(Setting::DefaultDownloadPath);
    // With position 0, rfind can match only at the very start, so npos means that the path does
    // not begin with the profile folder.
    EXPECT_EQ(downloads.rfind(m_dir.Path(), 0), std::string::npos) << downloads;
    EXPECT_FALSE(downloads.empty());
    EXPECT_EQ(downloads[0], '/');
    EXPECT_EQ(s->GetString(Setting::LastMakerTracker), "");

    WriteSettings(
        "<StartupAutoRunTask>0</StartupAutoRunTask>"
        "<DefaultDownloadPath>/srv/old place</DefaultDownloadPath>"
        "<LastMakerTracker>udp://localhost:8080/announce</LastMakerTracker>");
    // All three stored values differ from the defaults checked above, so each must come from the
    // file.
    ASSERT_TRUE(s->Load(m_file));
    EXPECT_EQ(s->GetInt(Setting::StartupAutoRunTask), 0);
    EXPECT_EQ(s->GetString(Setting::DefaultDownloadPath), "/srv/old place");
    EXPECT_EQ(s->GetString(Setting::LastMakerTracker), "udp://localhost:8080/announce");
    ASSERT_TRUE(s->Save());
    // The 0 now differs from the default, so it is kept in the file.
    EXPECT_NE(Read(m_file).find("<StartupAutoRunTask>0</StartupAutoRunTask>"), std::string::npos);
}

TEST_F(SettingsTest, FileRoundTripWritesOnlyWhatDiffers) {
    auto s = NewStore();
    ASSERT_TRUE(s->Save());
    // Compared byte for byte: lines end in CR LF, the last one has no line end, and a store
    // without changes still writes an empty Settings element.
    EXPECT_EQ(Read(m_file),
              "<?xml version=\"1.0\"?>\r\n<Varnowen Author=\"Pelladyn\" Version=\"0.1\">\r\n"
              "<Settings/>\r\n</Varnowen>");

    // Too large for 32 bits, so it tests the 64-bit path through the file.
    s->SetInt64(Setting::TotalUpload, 5000000000LL);
    s->SetInt(Setting::ListenPort, 6881);
    s->SetInt(Setting::NOAD1_1, 7);
    s->SetString(Setting::Language, "Deutsch & <mehr>");
    s->SetString(Setting::LastPublisherUrl, "");  // differs from "http://"
    s->SetInt(Setting::MaxDownloadingTask, 3);
    s->SetInt(Setting::MaxDownloadingTask, 10);  // back to the default: not written
    EXPECT_FALSE(s->IsChanged(Setting::MaxDownloadingTask));
    ASSERT_TRUE(s->Save());
    // Elements follow the order of the key table and not that of the calls: TotalUpload was set
    // first and is written last, behind the strings and the integers.
    EXPECT_EQ(Read(m_file),
              "<?xml version=\"1.0\"?>\r\n<Varnowen Author=\"Pelladyn\" Version=\"0.1\">\r\n"
              "<Settings>\r\n<Language>Deutsch &amp; &lt;mehr&gt;</Language>\r\n"
              "<LastPublisherUrl></LastPublisherUrl>\r\n<ListenPort>6881</ListenPort>\r\n"
              "<NOAD1.1>7</NOAD1.1>\r\n<TotalUpload>5000000000</TotalUpload>\r\n</Settings>\r\n"
              "</Varnowen>");

    auto back = NewStore();
    ASSERT_TRUE(back->Load(m_file));
    EXPECT_EQ(back->GetInt64(Setting::TotalUpload), 5000000000LL);
    EXPECT_EQ(back->GetInt(Setting::ListenPort), 6881);
    EXPECT_EQ(back->GetInt(Setting::NOAD1_1), 7);
    EXPECT_EQ(back->GetString(Setting::Language), "Deutsch & <mehr>");
    // An element without text leaves the setting at its default.
    EXPECT_EQ(back->GetString(Setting::LastPublisherUrl), "http://");
    EXPECT_FALSE(back->IsChanged(Setting::MaxDownloadingTask));
}

TEST_F(SettingsTest, ForeignContentIsReadLeniently) {
    WriteSettings(
        "<Unknown>5</Unknown><ListenPort>not a number</ListenPort><UpDownRatio>150abc</UpDownRatio>"
        "<MinUploadRate>2048</MinUploadRate><MinUploadRate>4096</MinUploadRate>"
        "<TotalDownload>-12</TotalDownload><MaxTcpConnectionAttempts>0</MaxTcpConnectionAttempts>"
        "<ChatNickName><b>x</b></ChatNickName>");
    auto s = NewStore();
    // Set before the load, so that the 0 below shows the file's text replacing a value and not a
    // setting left untouched.
    s->SetInt(Setting::ListenPort, 1234);
    ASSERT_TRUE(s->Load(m_file));
    EXPECT_EQ(s->GetInt(Setting::ListenPort), 0);  // no number reads as 0
    // The leading digits of "150abc" count and the rest is ignored.
    EXPECT_EQ(s->GetInt(Setting::UpDownRatio), 150);
    EXPECT_EQ(s->GetInt(Setting::MinUploadRate), 2048);  // the first of two counts
    EXPECT_EQ(s->GetInt64(Setting::TotalDownload), -12);
    EXPECT_EQ(s->GetInt(Setting::MaxTcpConnectionAttempts), 5);  // raised at load
    // The element holds a child element and no text of its own, so the nested "x" is not taken.
    EXPECT_EQ(s->GetString(Setting::ChatNickName), "");
    ASSERT_TRUE(s->Save());
    EXPECT_EQ(Read(m_file).find("Unknown"), std::string::npos);  // not kept
}

TEST_F(SettingsTest, UnparseableFileLoadsAsDefaultsAndSurvivesAsBackup) {
    WriteSettings("<ListenPort>6881</ListenPort>");
    const std::string whole = Read(m_file);
    // The first half ends before the root element is closed, so it does not parse.
    const std::string truncated = whole.substr(0, whole.size() / 2);
    Write(m_file, truncated);

    auto s = NewStore();
    // A failed load still leaves a usable store with its defaults.
    EXPECT_FALSE(s->Load(m_file));
    EXPECT_EQ(s->GetInt(Setting::ListenPort), 0);
    s->SetInt(Setting::ListenPort, 7000);
    ASSERT_TRUE(s->Save());
    // The save replaced the file, so the damaged bytes have to be set aside before that,
    // unchanged.
    EXPECT_EQ(Read(m_file + ".bak"), truncated);
    // Later saves of the run leave the kept copy alone.
    s->SetInt(Setting::ListenPort, 7001);
    ASSERT_TRUE(s->Save());
    EXPECT_EQ(Read(m_file + ".bak"), truncated);

    auto back = NewStore();
    ASSERT_TRUE(back->Load(m_file));
    EXPECT_EQ(back->GetInt(Setting::ListenPort), 7001);

    // A missing file is no damage: nothing to keep.
    std::filesystem::remove(m_file + ".bak");
    auto fresh = NewStore();
    EXPECT_FALSE(fresh->Load(m_dir / "none.xml"));
    // The path is given explicitly, as Save() would write to the default file. The new file
    // appears without a backup beside it.
    ASSERT_TRUE(fresh->SaveToFile(m_dir / "none.xml"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "none.xml.bak"));
}

TEST_F(SettingsTest, DamagedFileIsNamedOnceInTheEngineLog) {
    struct Case {
        const char* name;
        // Puts the damage, or nothing, at the path the case is given.
        std::function<void(const std::string&)> make;
        std::string line;  // "" for none; the file's path stands for "@"
    };
    const std::string kept =
        "Settings file @ cannot be read: the default settings are used, "
        "and the file is kept as @.bak.";
    const Case cases[] = {
        {"truncated", [&](const std::string& p) { Write(p, "<?xml version='1.0'?><Varn"); }, kept},
        {"garbage", [&](const std::string& p) { Write(p, std::string("\x01\xff garbage", 10)); },
         kept},
        {"empty", [&](const std::string& p) { Write(p, ""); }, kept},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
         "Settings file @ is a folder: the default settings are used."},
        {"missing", [](const std::string&) {}, ""},  // a first start
    };
    EngineLog().Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir / (std::string(c.name) + ".xml");
        c.make(path);
        auto s = NewStore();
        EXPECT_FALSE(s->Load(path));
        EXPECT_EQ(s->GetInt(Setting::ListenPort), 0);
        std::vector<std::string> expected;
        if (!c.line.empty()) {
            std::string line = c.line;
            // Replaces one "@" after the other until none is left; this ends only if the path
            // itself holds no "@".
            for (size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, path);
            expected.push_back(line);
        }
        // Take hands over the collected lines and empties the log, so each case sees only its own.
        EXPECT_EQ(EngineLog().Take(), expected);
        s->SetInt(Setting::ListenPort, 7000);
        s->SaveToFile(path);
        EXPECT_TRUE(EngineLog().Take().empty());  // said once, at the load
    }
    // A damaged file whose backup still loads: that backup is what stays.
    WriteSettings("<ListenPort>6881</ListenPort>");
    std::filesystem::rename(m_file, m_file + ".bak");
    Write(m_file, "");
    // The load fails although a good backup lies beside the empty file: the backup is named in the
    // log, but its values are not loaded in place of the damaged ones.
    EXPECT_FALSE(NewStore()->Load(m_file));
    EXPECT_EQ(EngineLog().Take(),
              std::vector<std::string>{"Settings file " + m_file +
                                       " cannot be read: the default settings are used, and its "
                                       "last good copy stays as " +
                                       m_file + ".bak."});
    EngineLog().Close();
}

TEST_F(SettingsTest, ClampRaisesSettingsToTheirFloors) {
    // For GlobalMaxUploadRate and AutoStopWhenShareRatio a 0 stays 0, while other values below the
    // floor rise to it: 1000 becomes 3072, and 50 becomes 100. MinUploadRatePerSeedTask and
    // NoAutoStopWhenFewSeed have no such exception, so their 0 becomes 3072 and 1. ListenPort has
    // no floor and keeps its -1.
    struct Case {
        Setting n;
        int32_t value;
        int32_t clamped;
    } cases[] = {
        {Setting::GlobalMaxUploadRate, 1000, 3072},
        {Setting::GlobalMaxUploadRate, 0, 0},
        {Setting::MaxUploadRatePerTask, 3071, 3072},
        {Setting::MaxUploadRatePerTask, 5000, 5000},
        {Setting::MinUploadRatePerSeedTask, 0, 3072},
        {Setting::AutoStopWhenShareRatio, 50, 100},
        {Setting::AutoStopWhenShareRatio, 0, 0},
        {Setting::NoAutoStopWhenFewSeed, -3, 1},
        {Setting::NoAutoStopWhenFewSeed, 0, 1},
        {Setting::MaxTcpConnectionAttempts, 4, 5},
        {Setting::LogGlobalLines, -5, 0},
        {Setting::ListenPort, -1, -1},
    };
    for (const Case& c : cases) {
        auto s = NewStore();
        // ClampSettings takes no store and works on the global one. The pointer has to be cleared
        // before s is destroyed at the end of the round, or later code would read a dead store.
        g_settings = s.get();
        s->SetInt(c.n, c.value);
        ClampSettings();
        EXPECT_EQ(s->GetInt(c.n), c.clamped) << SettingKey(c.n) << " " << c.value;
        // IsChanged compares with the default and does not remember that a value was set:
        // MinUploadRatePerSeedTask goes from 0 to 3072, its default, and so counts as unchanged.
        EXPECT_EQ(s->IsChanged(c.n), c.clamped != s->GetDefaultInt(c.n)) << SettingKey(c.n);
        g_settings = nullptr;
    }
}

TEST_F(SettingsTest, ProxyPasswordIsNeverStoredInTheClear) {
    auto s = NewStore();
    s->SetString(Setting::ProxyPassword, "hunter2-secret");
    ASSERT_TRUE(s->Save());
    const std::string file = Read(m_file);
    EXPECT_EQ(file.find("hunter2"), std::string::npos);
    // The prefix marks a protected value, which is how a load tells it from a typed password.
    EXPECT_NE(file.find("<ProxyPassword>aes:"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(stat((m_dir / "" + CPasswordProtector::kKeyFileName).c_str(), &st), 0);
    // The mask drops the file type bits of st_mode; 0600 lets only the owner read and write the
    // key file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto back = NewStore();
    // This store has its own protector, so it can recover the password only with the key file in
    // the folder.
    ASSERT_TRUE(back->Load(m_file));
    EXPECT_EQ(back->GetString(Setting::ProxyPassword), "hunter2-secret");

    // A text typed into the file by hand, or one made under another key, is
    // taken as the password itself.
    WriteSettings("<ProxyPassword>typed</ProxyPassword>");
    ASSERT_TRUE(back->Load(m_file));
    EXPECT_EQ(back->GetString(Setting::ProxyPassword), "typed");
    std::filesystem::remove(m_dir / "" + CPasswordProtector::kKeyFileName);
    Write(m_file, file);  // protected under the key that is now gone
    // Built after the key file was removed, so its protector has no key that fits the stored text.
    auto other = NewStore();
    ASSERT_TRUE(other->Load(m_file));
    // The load still succeeds, and the protected text itself becomes the password.
    EXPECT_EQ(other->GetString(Setting::ProxyPassword).substr(0, 4), "aes:");
}

// A protector that cannot protect: the password is left out, never written plain.
class CRefusingProtector : public IPasswordProtector {
public:
    // The output stays as it was; the result alone tells the store that there is nothing to write.
    bool Protect(const std::string&, std::string&) override { return false; }
    bool Unprotect(const std::string&, std::string&) override { return false; }
};

TEST_F(SettingsTest, UnprotectablePasswordIsLeftOut) {
    CSettings s(std::make_shared<CRefusingProtector>());
    s.SetString(Setting::ProxyPassword, "hunter2");
    s.SetString(Setting::ProxyUsername, "me");
    // The save as a whole still succeeds, so one password that cannot be protected does not cost
    // the other settings.
    ASSERT_TRUE(s.SaveToFile(m_file));
    const std::string file = Read(m_file);
    EXPECT_EQ(file.find("hunter2"), std::string::npos);
    // The element itself is missing, not just empty.
    EXPECT_EQ(file.find("ProxyPassword"), std::string::npos);
    EXPECT_NE(file.find("<ProxyUsername>me</ProxyUsername>"), std::string::npos);
}

}  // namespace
