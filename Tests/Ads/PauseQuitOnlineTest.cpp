// Pause and quit with an online session under way, on the real scene with the online services
// faked in the process: quitting while hosting leaves (deletes) the lobby; pausing in the menu
// during a search leaves the search and shows the home page.
#include <gtest/gtest.h>

#include "Scripts/MatchMakingService.h"
#include "Tests/Online/OnlineFixture.h"

namespace {

class PauseQuitOnline : public OnlineFixture {
  protected:
    bool Shown(const char* name) const {
        Engine::SceneObject* o = runtime->Find(name);
        return o && o->activeInHierarchy();
    }
    bool Press(const char* name) const {
        Engine::Button* b = built->ButtonNamed(*runtime, name);
        return b && b->Press();
    }
};

TEST_F(PauseQuitOnline, QuittingWhileHostingLeavesTheLobby) {
    HostUntilConnected();
    ASSERT_TRUE(MatchmakingService::CurrentLobby().has_value());
    runtime->Quit();
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("deleteLobby"), 1) << "the host's lobby is deleted on the services";
    EXPECT_FALSE(MatchmakingService::CurrentLobby().has_value());
    EXPECT_EQ(fakeNet->calls.back(), "shutdown");
}

TEST_F(PauseQuitOnline, PausingDuringASearchLeavesItForTheHomePage) {
    ASSERT_TRUE(Press("Option2"));  // online
    ASSERT_TRUE(Press("Option3"));  // a random opponent
    ASSERT_TRUE(Press("PlayButton"));
    loop->RunFor(0.1);  // no open lobby: this device hosts one and waits
    ASSERT_TRUE(MatchmakingService::CurrentLobby().has_value());
    ASSERT_TRUE(Shown("MessageBox"));
    runtime->Pause(false);
    EXPECT_TRUE(Shown("MessageBox")) << "resuming changes nothing";
    runtime->Pause(true);
    loop->RunFor(0.1);
    EXPECT_FALSE(Shown("MessageBox"));
    EXPECT_TRUE(Shown("Option0") && Shown("Option1") && Shown("Option2"));
    EXPECT_EQ(fake->Count("deleteLobby"), 1) << "the search is left";
    EXPECT_FALSE(MatchmakingService::CurrentLobby().has_value());
}

}  // namespace
