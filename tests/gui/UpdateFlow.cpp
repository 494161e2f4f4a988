#include "UiTestSupport.h"
#include "main/MainComponent.h"
#include "panels/MessageDialog.h"
#include "support/LoopbackServer.h"
#include "support/StandInPrograms.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"
#include "update/gui/UpdateDialog.h"

#include <juce_cryptography/juce_cryptography.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// The update offer as the user meets it: the dialog's stages driven through
// its buttons with a real download from a server on loopback, and the main
// screen's check, badge and dialog.
using namespace kv;
using namespace kv::uitest;
using kv::test::LoopbackServer;
using Stage = UpdateDialog::Stage;

namespace
{
struct ScopedEnv
{
    ScopedEnv (const char* n, const juce::String& value) : name (n) { ::setenv (name, value.toRawUTF8(), 1); }
    ~ScopedEnv() { ::unsetenv (name); }
    const char* name;
};

bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 90000)
{
    return uitest::runLoopUntil (done, timeoutMs);
}

std::string payload (size_t size)
{
    std::string bytes (size, '\0');
    juce::Random random (7);
    for (auto& b : bytes)
        b = (char)random.nextInt (256);
    return bytes;
}

update::Info offerFor (const std::string& bytes, const juce::String& url,
                       const juce::String& version = "1.2.0")
{
    update::Info info;
    info.version = version;
    info.url = url;
    info.size = (juce::int64)bytes.size();
    info.sha256 = juce::SHA256 (bytes.data(), bytes.size()).toHexString();
    info.notes = juce::String::fromUTF8 ("\xe2\x80\xa2 Faster start\nA fix for the tuner\n\nNew set view");
    return info;
}

juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

class UpdateDialogTest : public LookFixture
{
protected:
    void SetUp() override
    {
        LookFixture::SetUp();
        downloads.createDirectory();
    }

    std::unique_ptr<UpdateDialog> makeDialog (const update::Info& info)
    {
        auto d = std::make_unique<UpdateDialog> (info, "1.1.1");
        d->setBounds (0, 0, 460, 168 + UpdateDialog::notesExtraHeight (d->lines));
        d->onClose = [this] { ++closes; };
        d->openFile = [this] (const juce::File& f)
        {
            opened.add (f.getFullPathName());
            return true;
        };
        d->openShop = [this] { ++shopOpens; };
        return d;
    }

    test::TempFolder folder{"kv-update-dialog"};
    juce::File downloads = folder["Downloads"];
    ScopedEnv downloadDir{"KORVALINT_DOWNLOAD_DIR", downloads.getFullPathName()};
    std::string bytes = payload (400000);
    bool corrupt = false;
    int trickleMs = 0;
    LoopbackServer server{[this] (const LoopbackServer::Request&)
                          {
                              LoopbackServer::Answer a{200, bytes};
                              if (corrupt)
                                  a.body[10] ^= 1;
                              a.trickleMs = trickleMs;
                              return a;
                          }};
    int closes = 0, shopOpens = 0;
    juce::StringArray opened;
};
} // namespace

TEST_F (UpdateDialogTest, OfferDownloadsChecksAndOpens)
{
    const auto info = offerFor (bytes, server.url ("/Korvalint.deb"));
    auto dialog = makeDialog (info);
    EXPECT_EQ (dialog->stage, Stage::offer);
    EXPECT_EQ (dialog->leftButton.getButtonText(), "LATER");
    EXPECT_EQ (dialog->rightButton.getButtonText(), "DOWNLOAD");
    EXPECT_EQ (dialog->lines, (juce::StringArray{"Faster start", "A fix for the tuner", "New set view"}));
    EXPECT_EQ (dialog->target, downloads.getChildFile ("Korvalint-v1.2.0-linux-amd64.deb"));
    keepPicture (render (*dialog), "UpdateDialog-offer");

    dialog->rightButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return dialog->stage != Stage::offer; }));
    ASSERT_TRUE (pumpUntil ([&] { return dialog->stage != Stage::downloading; }));
    EXPECT_EQ (dialog->stage, Stage::ready);
    EXPECT_EQ (dialog->rightButton.getButtonText(), "OPEN");
    EXPECT_TRUE (dialog->rightButton.isEnabled());
    EXPECT_EQ (filesIn (downloads), juce::StringArray{"Korvalint-v1.2.0-linux-amd64.deb"});
    keepPicture (render (*dialog), "UpdateDialog-ready");

    dialog->rightButton.onClick();
    pumpUntil ([&] { return closes > 0; });
    EXPECT_EQ (opened, juce::StringArray{dialog->target.getFullPathName()});
    EXPECT_EQ (closes, 1);

    // The next dialog for the same offer finds the checked file and starts ready.
    EXPECT_EQ (makeDialog (info)->stage, Stage::ready);
}

TEST_F (UpdateDialogTest, FailedCheckOffersShopAndTryAgain)
{
    const auto info = offerFor (bytes, server.url ("/Korvalint.deb"));
    const auto stale = downloads.getChildFile ("Korvalint-v1.2.0-linux-amd64.deb");
    stale.replaceWithText ("an older download of the same name");
    auto dialog = makeDialog (info);
    EXPECT_EQ (dialog->stage, Stage::offer);

    corrupt = true;
    dialog->rightButton.onClick();
    ASSERT_TRUE (
        pumpUntil ([&] { return dialog->stage != Stage::downloading && dialog->stage != Stage::offer; }));
    EXPECT_EQ (dialog->stage, Stage::failed);
    EXPECT_EQ (dialog->message,
               juce::String::fromUTF8 ("The download didn\xe2\x80\x99t arrive complete (check "
                                       "failed). Please try again \xe2\x80\x93 or get it from the "
                                       "shop."));
    EXPECT_EQ (dialog->leftButton.getButtonText(), "SHOP");
    EXPECT_EQ (dialog->rightButton.getButtonText(), "TRY AGAIN");
    EXPECT_EQ (filesIn (downloads), juce::StringArray{stale.getFileName()});
    EXPECT_EQ (stale.loadFileAsString(), "an older download of the same name");
    keepPicture (render (*dialog), "UpdateDialog-failed");

    dialog->leftButton.onClick();
    pumpUntil ([&] { return shopOpens > 0; });
    EXPECT_TRUE (uitest::deliverPosted());
    EXPECT_EQ (shopOpens, 1);
    EXPECT_EQ (dialog->stage, Stage::failed);
    EXPECT_EQ (closes, 0);

    corrupt = false;
    dialog->rightButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return dialog->stage == Stage::ready; }));
    EXPECT_TRUE (dialog->message.isEmpty());
    // The older file keeps its name; the checked one is numbered beside it.
    EXPECT_EQ (dialog->target, downloads.getChildFile ("Korvalint-v1.2.0-linux-amd64 (1).deb"));
    EXPECT_EQ (stale.loadFileAsString(), "an older download of the same name");
    EXPECT_EQ (makeDialog (info)->stage, Stage::ready) << "the numbered package is found again";

    // The file goes away while the dialog shows it ready: OPEN fails instead of opening.
    dialog->target.deleteFile();
    dialog->rightButton.onClick();
    EXPECT_EQ (dialog->stage, Stage::failed);
    EXPECT_TRUE (opened.isEmpty());
    EXPECT_EQ (filesIn (downloads), juce::StringArray{stale.getFileName()});
}

// With the user's own file of the package's name in the folder, each way a
// download ends: an error answer says the file couldn't be downloaded, a
// wrong file says the check failed, and the user's file is never touched.
TEST_F (UpdateDialogTest, EndsOfADownloadBesideTheUsersFile)
{
    const juce::String name = "Korvalint-v1.2.0-linux-amd64.deb";
    const auto notDownloaded = [] (int status)
    {
        return juce::String::fromUTF8 ("The file couldn\xe2\x80\x99t be downloaded (the server answered ") +
               juce::String (status) +
               juce::String::fromUTF8 ("). Please try again \xe2\x80\x93 or get it from the shop.");
    };
    const auto checkFailed = juce::String::fromUTF8 ("The download didn\xe2\x80\x99t arrive complete (check "
                                                     "failed). Please try again \xe2\x80\x93 or get it "
                                                     "from the shop.");

    struct Case
    {
        const char* what;
        int status;
        bool wrongBytes;
        Stage stage;
        juce::String message;
        juce::String placedAs; // empty: nothing new in the folder
    };
    const Case cases[] = {
        {"404", 404, false, Stage::failed, notDownloaded (404), {}},
        {"500", 500, false, Stage::failed, notDownloaded (500), {}},
        {"wrong hash", 200, true, Stage::failed, checkFailed, {}},
        {"success", 200, false, Stage::ready, {}, "Korvalint-v1.2.0-linux-amd64 (1).deb"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        downloads.deleteRecursively();
        downloads.createDirectory();
        const auto own = downloads.getChildFile (name);
        ASSERT_TRUE (own.replaceWithText ("the user's own file"));
        LoopbackServer answering{[&] (const LoopbackServer::Request&)
                                 {
                                     LoopbackServer::Answer a{c.status, bytes};
                                     if (c.wrongBytes)
                                         a.body[10] ^= 1;
                                     return a;
                                 }};
        const auto info = offerFor (bytes, answering.url ("/Korvalint.deb"));
        auto dialog = makeDialog (info);
        EXPECT_EQ (dialog->stage, Stage::offer);
        dialog->rightButton.onClick();
        ASSERT_TRUE (
            pumpUntil ([&] { return dialog->stage != Stage::downloading && dialog->stage != Stage::offer; }));
        EXPECT_EQ (dialog->stage, c.stage);
        EXPECT_EQ (dialog->message, c.message);
        EXPECT_EQ (own.loadFileAsString(), "the user's own file");
        juce::StringArray expected{name};
        if (c.placedAs.isNotEmpty())
        {
            expected.add (c.placedAs);
            EXPECT_EQ (dialog->target, downloads.getChildFile (c.placedAs));
            EXPECT_TRUE (update::verify (dialog->target, info));
        }
        expected.sort (false);
        EXPECT_EQ (filesIn (downloads), expected) << filesIn (downloads).joinIntoString (" | ");
        if (c.status == 404)
            keepPicture (render (*dialog), "UpdateDialog-not-downloaded");
    }
}

TEST_F (UpdateDialogTest, CancelAndTearDownLeaveNoPartFile)
{
    bytes = payload (6 << 20);
    trickleMs = 40;
    const auto info = offerFor (bytes, server.url ("/Korvalint.deb"));
    auto dialog = makeDialog (info);
    dialog->rightButton.onClick();
    EXPECT_EQ (dialog->stage, Stage::downloading);
    EXPECT_EQ (dialog->leftButton.getButtonText(), "CANCEL");
    EXPECT_FALSE (dialog->rightButton.isEnabled());
    ASSERT_TRUE (pumpUntil ([&] { return dialog->task != nullptr && dialog->task->bytesDone() > 0; }));
    pumpUntil ([] { return false; }, 150);
    keepPicture (render (*dialog), "UpdateDialog-downloading");
    EXPECT_TRUE (dialog->part.existsAsFile());

    dialog->leftButton.onClick();
    EXPECT_EQ (closes, 1);
    EXPECT_TRUE (filesIn (downloads).isEmpty());

    dialog = makeDialog (info);
    dialog->rightButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return dialog->task != nullptr && dialog->task->bytesDone() > 0; }));
    dialog.reset();
    EXPECT_TRUE (filesIn (downloads).isEmpty());
}

TEST_F (UpdateDialogTest, DownloadThatCannotStartSaysSo)
{
    // A port that refuses connections, as with no network or no server: the
    // socket is bound but never listens, and holds the port for the test.
    const int closed = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::bind (closed, (sockaddr*)&address, sizeof (address)), 0);
    socklen_t length = sizeof (address);
    ::getsockname (closed, (sockaddr*)&address, &length);
    const auto refusing = "http://127.0.0.1:" + juce::String (ntohs (address.sin_port)) + "/Korvalint.deb";

    struct Case
    {
        const char* what;
        juce::String url;
        bool folderTakesNoFile;
    };
    const Case cases[] = {
        {"the part file cannot be written", server.url ("/Korvalint.deb"), true},
        {"no connection", refusing, false},
    };
    for (const auto& c : cases)
    {
        // A folder that takes no new file, as a read-only one: /sys refuses even root.
        ScopedEnv folderEnv{"KORVALINT_DOWNLOAD_DIR",
                            c.folderTakesNoFile ? "/sys" : downloads.getFullPathName()};
        auto dialog = makeDialog (offerFor (bytes, c.url));
        dialog->rightButton.onClick();
        ASSERT_TRUE (pumpUntil ([&] { return dialog->stage != Stage::downloading; })) << c.what;
        EXPECT_EQ (dialog->stage, Stage::failed) << c.what;
        EXPECT_EQ (dialog->message,
                   juce::String::fromUTF8 ("Couldn\xe2\x80\x99t start the download. Please try again "
                                           "\xe2\x80\x93 or get it from the shop."))
            << c.what;
        EXPECT_EQ (dialog->leftButton.getButtonText(), "SHOP") << c.what;
        EXPECT_EQ (dialog->rightButton.getButtonText(), "TRY AGAIN") << c.what;
    }
    EXPECT_EQ (server.requestCount(), 0);
    EXPECT_TRUE (filesIn (downloads).isEmpty());
    ::close (closed);
}

TEST_F (UpdateDialogTest, ShopButtonLeavesNoProcessBehind)
{
    test::StandInPrograms helpers;
    helpers.add ("xdg-open", "exit 0");
    auto dialog = std::make_unique<UpdateDialog> (offerFor (bytes, server.url ("/Korvalint.deb")), "1.1.1");
    dialog->setStage (Stage::failed);
    dialog->leftButton.onClick(); // SHOP, with the real opener
    ASSERT_TRUE (pumpUntil ([&] { return helpers.pidOf ("xdg-open") > 0; }, 60000));
    EXPECT_TRUE (
        pumpUntil ([&] { return test::StandInPrograms::reaped (helpers.pidOf ("xdg-open")); }, 60000))
        << "the ended opener is left as a zombie";
}

TEST_F (UpdateDialogTest, NotesSizeTheDialog)
{
    update::Info info;
    info.version = "2.0";
    juce::StringArray ten;
    for (int i = 0; i < 10; ++i)
        ten.add ("Note " + juce::String (i + 1));
    const auto eight = juce::StringArray (ten.strings.getRawDataPointer(), 8);
    const int eightHeight = UpdateDialog::notesExtraHeight (eight);
    EXPECT_GT (eightHeight, 0);
    EXPECT_EQ (UpdateDialog::notesExtraHeight (ten), eightHeight + 19);
    EXPECT_EQ (UpdateDialog::notesExtraHeight ({}), 0);

    juce::StringArray longLines;
    for (int i = 0; i < 6; ++i)
        longLines.add (juce::String::repeatedString ("a long note that wraps ", 8));
    const int longHeight = UpdateDialog::notesExtraHeight (longLines);
    EXPECT_LE (longHeight, 264 + 19);

    info.notes = ten.joinIntoString ("\n");
    auto dialog = makeDialog (info);
    keepPicture (render (*dialog), "UpdateDialog-ten-notes");
}

//==============================================================================
namespace
{
class UpdateMainTest : public LookFixture
{
protected:
    void SetUp() override
    {
        LookFixture::SetUp();
        screen = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
        screen->setBounds (0, 0, 920, 552);
    }

    void TearDown() override
    {
        screen.reset();
        LookFixture::TearDown();
    }

    juce::String offerJson (const juce::String& version) const
    {
        return "{\"version\":\"" + version + "\",\"url\":\"" + juce::String (update::siteAddress) +
               "dl/x.deb\",\"sha256\":\"" + juce::String::repeatedString ("ab", 32) +
               "\",\"size\":5000000,\"notes_en\":\"One\\nTwo\"}";
    }

    bool check (bool manual)
    {
        screen->startUpdateCheck (manual);
        return pumpUntil ([this] { return !screen->updateChecking; });
    }

    /** The text of the message dialog in the overlay, empty when there is none. */
    juce::String shownMessage() const
    {
        auto* host = dynamic_cast<Overlay*> (screen->overlay.get());
        auto* message = host != nullptr ? dynamic_cast<MessageDialog*> (host->content.get()) : nullptr;
        return message != nullptr ? message->title + ": " + message->message : juce::String();
    }

    UpdateDialog* shownDialog() const
    {
        auto* host = dynamic_cast<Overlay*> (screen->overlay.get());
        return host != nullptr ? dynamic_cast<UpdateDialog*> (host->content.get()) : nullptr;
    }

    test::TempFolder folder{"kv-update-main"};
    ScopedEnv downloadDir{"KORVALINT_DOWNLOAD_DIR", folder.get().getFullPathName()};
    std::string answer;
    int status = 200;
    int delayMs = 0;
    LoopbackServer server{[this] (const LoopbackServer::Request&)
                          {
                              LoopbackServer::Answer a{status, answer};
                              a.delayMs = delayMs;
                              return a;
                          }};
    ScopedEnv endpoint{"KORVALINT_UPDATE_URL", server.url ("/shop/api/version.php")};
    std::unique_ptr<MainComponent> screen;
};
} // namespace

TEST_F (UpdateMainTest, ManualCheckWithANewerVersionOpensTheDialog)
{
    answer = offerJson ("9.0").toStdString();
    const auto before = juce::Time::currentTimeMillis();
    screen->startUpdateCheck (true);
    EXPECT_TRUE (screen->updateChecking);
    screen->startUpdateCheck (true); // a second one while it runs does nothing
    ASSERT_TRUE (pumpUntil ([this] { return !screen->updateChecking; }));
    EXPECT_EQ (server.requestCount(), 1);
    EXPECT_GE (screen->settings->getValue ("updateLastCheck").getLargeIntValue(), before);

    ASSERT_TRUE (screen->availableUpdate.has_value());
    EXPECT_EQ (screen->availableUpdate->version, "9.0");
    auto* dialog = shownDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->stage, Stage::offer);
    EXPECT_EQ (screen->settings->getValue ("updateSeen"), "9.0");
    EXPECT_FALSE (screen->updateBadge.isVisible());
    keepPicture (render (*screen), "UpdateMain-dialog", 1);

    dialog->leftButton.onClick(); // LATER
    ASSERT_TRUE (pumpUntil ([this] { return screen->overlay == nullptr; }, 60000));
    EXPECT_TRUE (screen->availableUpdate.has_value()); // the offer stays until the next check
}

TEST_F (UpdateMainTest, ManualCheckTellsWhenNothingIsNewer)
{
    struct Case
    {
        const char* what;
        juce::String body;
        int status;
        juce::String shown;
    };
    const Case cases[] = {
        {"same version", offerJson ("1.1.1.0"), 200, "UPDATES: You have the latest version (1.1.1)."},
        {"older version", offerJson ("v1.0"), 200, "UPDATES: You have the latest version (1.1.1)."},
        {"server error", offerJson ("9.0"), 500,
         juce::String::fromUTF8 ("UPDATES: Couldn\xe2\x80\x99t reach the shop. Please try again later.")},
        {"no JSON", "<html/>", 200,
         juce::String::fromUTF8 ("UPDATES: Couldn\xe2\x80\x99t reach the shop. Please try again later.")},
    };
    for (const auto& c : cases)
    {
        answer = c.body.toStdString();
        status = c.status;
        screen->closeOverlay();
        ASSERT_TRUE (check (true)) << c.what;
        EXPECT_EQ (shownMessage(), c.shown) << c.what;
        EXPECT_FALSE (screen->availableUpdate.has_value()) << c.what;
    }
}

TEST_F (UpdateMainTest, AutomaticCheckShowsOnlyTheBadgeUntilSeen)
{
    answer = offerJson ("1.2.0").toStdString();
    ASSERT_TRUE (check (false));
    EXPECT_TRUE (screen->availableUpdate.has_value());
    EXPECT_EQ (screen->overlay, nullptr);
    EXPECT_TRUE (screen->updateBadge.isVisible());
    bool selfClicks = true, childClicks = true;
    screen->updateBadge.getInterceptsMouseClicks (selfClicks, childClicks);
    EXPECT_FALSE (selfClicks); // clicks reach the gear button beneath
    keepPicture (render (*screen), "UpdateMain-badge", 1);

    screen->showUpdateDialog();
    EXPECT_FALSE (screen->updateBadge.isVisible());
    screen->closeOverlay();

    ASSERT_TRUE (check (false)); // the same version again: still seen
    EXPECT_FALSE (screen->updateBadge.isVisible());

    answer = offerJson ("1.2.1").toStdString();
    ASSERT_TRUE (check (false));
    EXPECT_TRUE (screen->updateBadge.isVisible());

    status = 404; // a failed check withdraws the offer
    ASSERT_TRUE (check (false));
    EXPECT_FALSE (screen->availableUpdate.has_value());
    EXPECT_FALSE (screen->updateBadge.isVisible());
    EXPECT_EQ (screen->overlay, nullptr);

    screen->showUpdateDialog(); // no offer: nothing opens
    EXPECT_EQ (screen->overlay, nullptr);
}

TEST_F (UpdateMainTest, AutomaticSwitchIsStored)
{
    EXPECT_TRUE (screen->autoUpdateCheck());
    screen->toggleAutoUpdateCheck();
    EXPECT_FALSE (screen->autoUpdateCheck());
    EXPECT_FALSE (screen->settings->getBoolValue ("updateAuto", true));
    screen->toggleAutoUpdateCheck();
    EXPECT_TRUE (screen->autoUpdateCheck());
}

TEST_F (UpdateMainTest, QuitDuringACheckStopsItsWorkerWithinTheBound)
{
    answer = offerJson ("9.0").toStdString();
    delayMs = 30000;
    screen->startUpdateCheck (true);
    ASSERT_TRUE (pumpUntil ([this] { return server.requestCount() > 0; }));

    const auto start = std::chrono::steady_clock::now();
    screen.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (20))
        << "it waited for the answer";
    pumpUntil ([] { return false; }, 300); // nothing arrives for the gone screen
}
