// Leaving a match ends all of it, and the session's edges: a renewed sign-in of a session already
// left, the services unreachable at Play, the joiner that leaves before the game starts, the
// private host who leaves the app to send the code, and codes typed on a keyboard.
#include <string>
#include <vector>

#include "Apps/bots/Bots.h"
#include "Scripts/AuthenticationService.h"
#include "Scripts/LanguageHelper.h"
#include "Tests/Online/OnlineFixture.h"

namespace {

class Leaving : public OnlineFixture {
  protected:
    // From the home page: a one-player game, and a tap where the first offered tile lies. True
    // when the tap chose it.
    bool LocalGameTakesATap() {
        game->OptionPressed(0);
        game->PlayButtonPressed();
        if (!loop->RunUntil([&] { return !game->isMenu && !Bots::Offered(*game).empty(); }, 20)) {
            return false;
        }
        Domino* d = Bots::Offered(*game).front();
        const Engine::Vector2 p = Bots::ScreenPoint(*runtime, *d);
        runtime->QueuePointerDown(p);
        runtime->QueuePointerUp(p);
        loop->RunFor(0.1);
        return game->playerDominoes[0].size() == 1 && game->playerDominoes[0][0] == d;
    }
    void GoOnline(int option) {
        game->OptionPressed(1);
        game->OptionPressed(option);
    }
};

// Back at any moment of an online match, under either away notice too, leaves nothing that keeps
// the next game from taking taps.
TEST_F(Leaving, BackAtAnyMomentLeavesTheNextGameTakingTaps) {
    struct Case {
        const char* name;
        int away;      // -1: no notice; 0: the other device away; 1: this device's own link
        bool ended;    // the game has ended under the notice
        bool timeout;  // and the other device timed out after
    } cases[] = {
        {"mid-game", -1, false, false},
        {"under the other device's away notice", 0, false, false},
        {"under the reconnecting notice", 1, false, false},
        {"after the game ended under the notice and the other side timed out", 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostGame();
        ASSERT_TRUE(loop->RunUntil([&] { return !Bots::Offered(*game).empty(); }, 20));
        if (c.away >= 0) {
            fakeNet->OnPeerAway.Raise(5, c.away == 1);
            ASSERT_TRUE(game->peerAway);
        }
        if (c.ended) {
            game->GameFinished(0);
            loop->RunFor(2);
        }
        if (c.timeout) {
            fakeNet->OnClientDisconnectCallback.Raise(5);
            loop->RunFor(0.1);
        }
        game->BackButtonPressed();
        loop->RunFor(1);
        EXPECT_FALSE(game->peerAway);
        EXPECT_TRUE(LocalGameTakesATap());
        game->BackButtonPressed();
        loop->RunFor(1);
    }
}

// The last emoji of a match does not show again when the next game starts.
TEST_F(Leaving, TheEmojiOfOneMatchDoesNotShowInTheNext) {
    HostGame();
    fakeNet->Deliver("5", Payload("2"));
    loop->RunFor(0.3);
    ASSERT_EQ(game->emojiState[1], 0);
    game->BackButtonPressed();
    loop->RunFor(0.5);
    HostGame();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(game->emojiState[static_cast<size_t>(i)], 2) << i;
        EXPECT_EQ(game->emoji[static_cast<size_t>(i)]->transform()->localScale().x, 0.0f) << i;
    }
}

// Play, Back and Play while the first Play's renewed sign-in is still under way (its token was
// refused): the renewal restarts nothing in the second Play, which waits for it; one lobby, one
// Waiting, one code whose lobby is held.
TEST_F(Leaving, ARenewedSignInOfASessionLeftStartsNothingInTheNext) {
    fake->Hold("signIn");
    game->gameMode = Game::GameMode::multiPlayer;
    fake->Fail("createAllocation", "unauthorized: authentication failed: the token has expired");
    for (int play = 0; play < 2; ++play) {
        net->StartProcess(true, "", false);
        loop->RunFor(0.1);
        if (play == 0) {
            net->OnLobbyLeft();
            loop->RunFor(0.1);
        }
    }
    events.clear();
    fake->Release("signIn");
    loop->RunFor(1);
    EXPECT_EQ(fake->Count("createLobby"), 1);
    ASSERT_EQ(events.size(), 2u);  // the restart's ClearMessage, then Waiting once
    EXPECT_EQ(events[1], Ev::Waiting);
    ASSERT_TRUE(MatchmakingService::CurrentLobby().has_value());
    EXPECT_EQ(fakeNet->calls, (std::vector<std::string>{"shutdown", "startHost"}));
}

// A create or join that completes after its session was left stores nothing: a later session's
// lobby, relay data and heartbeat stay its own.
TEST_F(Leaving, ALateCreateOfASessionLeftDoesNotTakeTheNextOnesLobby) {
    game->gameMode = Game::GameMode::multiPlayer;
    fake->Hold("createLobby");
    net->StartProcess(true, "", false);
    loop->RunFor(0.1);
    net->OnLobbyLeft();
    loop->RunFor(0.1);
    net->StartProcess(true, "", false);  // the second Play's create waits too
    loop->RunFor(0.1);
    fake->Release("createLobby");  // both complete
    loop->RunFor(0.5);
    EXPECT_EQ(fake->Count("deleteLobby"), 1) << "the first session's lobby is given up";
    EXPECT_EQ(fakeTransport->calls, (std::vector<std::string>{"shutdown", "hostData"}));
    EXPECT_EQ(std::count(events.begin(), events.end(), Ev::Waiting), 1);
    EXPECT_TRUE(MatchmakingService::CurrentLobby().has_value());
}

// With the services out of reach, every kind of match says so; a real wrong code keeps its text.
TEST_F(Leaving, ServicesOutOfReachAtPlayShowNoInternetConnection) {
    const std::string unreachable = "Cannot connect to destination host 127.0.0.1:8080: Connection refused";
    struct Case {
        const char* name;
        int option;
        std::string code;
        std::string failingOp;
        std::string failure;
        std::string text;
    } cases[] = {
        {"private host", 4, "", "createAllocation", unreachable, "no internet connection"},
        {"private joiner", 4, "ABCDEF", "joinByCode", unreachable, "no internet connection"},
        {"public search", 2, "", "query", unreachable, "no internet connection"},
        {"public host", 2, "", "createAllocation", unreachable, "no internet connection"},
        {"private joiner, a real wrong code", 4, "ZZZZZZ", "joinByCode", "no lobby has this lobby code",
         "wrong code"},
        {"the renewed sign-in out of reach", 4, "", "signIn", unreachable, "no internet connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->failures.clear();
        if (c.failingOp == "signIn") {
            fake->Fail("createAllocation", "unauthorized: authentication failed: expired");
            fake->signedIn = false;
        }
        fake->Fail(c.failingOp, c.failure);
        GoOnline(c.option);
        game->codeInputText->SetText(c.code);
        game->PlayButtonPressed();
        loop->RunFor(0.5);
        EXPECT_EQ(game->messageText->text, LanguageHelper::GetTextValue(c.text));
        EXPECT_EQ(game->loadingIndicator->sprite, game->errorSprite);
        EXPECT_FALSE(game->loading);
        game->BackButtonPressed();
        loop->RunFor(0.1);
        fake->signedIn = true;
    }
}

// The joiner that leaves right after "1" leaves the host waiting for another player, in the same
// lobby, opened again; the next joiner starts the match.
TEST_F(Leaving, TheHostWhoseJoinerLeftBeforeTheGameWaitsForAnother) {
    SetName("Ann");
    HostUntilConnected();
    ASSERT_NE(LastSent("1"), nullptr);
    fake->lastCreate.players = {{"player-1", {}}, {"joiner-1", {}}};
    fakeNet->clients = {0};
    fakeNet->OnClientDisconnectCallback.Raise(5);
    loop->RunFor(0.5);
    EXPECT_EQ(game->messageText->text, LanguageHelper::GetTextValue("waiting for another player"));
    EXPECT_TRUE(game->isMenu);
    EXPECT_EQ(fake->Count("deleteLobby"), 0);
    EXPECT_EQ(fake->Count("removePlayer"), 1) << "the joiner that vanished is taken off the lobby";
    EXPECT_EQ(fake->Count("updateLobby"), 2) << "locked, then opened again";
    EXPECT_TRUE(MatchmakingService::CurrentLobby().has_value());

    fakeNet->sent.clear();
    fakeNet->Connect(6);
    loop->RunFor(0.1);
    ASSERT_NE(LastSent("1"), nullptr);
    EXPECT_EQ(LastSent("1")->to, 6u);
    ASSERT_TRUE(fakeNet->Deliver("2", Payload("Cleo"), 6));
    ASSERT_TRUE(loop->RunUntil([&] { return !game->isMenu; }, 10));
}

// A joiner whose host leaves before the game does not wait at "Connected" for nobody.
TEST_F(Leaving, TheJoinerWhoseHostLeftBeforeTheGameIsTold) {
    GoOnline(4);
    game->codeInputText->SetText("ABCDEF");
    game->PlayButtonPressed();
    loop->RunFor(0.2);
    ASSERT_TRUE(fakeNet->Deliver("1", Payload("Ann")));
    fakeNet->OnClientDisconnectCallback.Raise(0);
    loop->RunFor(0.2);
    EXPECT_EQ(game->messageText->text, LanguageHelper::NameAndText("Ann", "left the game"));
    EXPECT_EQ(game->loadingIndicator->sprite, game->errorSprite);
    EXPECT_EQ(fake->Count("removePlayer"), 1);
}

// A private host who leaves the app keeps its match open for hostPauseSeconds; back within it,
// a heartbeat goes out at once; away longer, the pause leaves as in the menu. Anyone else who
// pauses in the menu leaves at once.
TEST_F(Leaving, APrivateHostWhoPausesKeepsTheMatchOpenForAWhile) {
    runtime->hostPauseSeconds = 180;
    GoOnline(4);
    game->PlayButtonPressed();
    loop->RunFor(0.5);
    ASSERT_EQ(game->messageText->text, LanguageHelper::GetTextValue("waiting for another player"));
    runtime->Pause(true);
    loop->RunFor(100);
    EXPECT_EQ(fake->Count("deleteLobby"), 0);
    EXPECT_TRUE(game->showJoinCode->gameObject()->activeSelf());
    const int heartbeats = fake->Count("heartbeat");
    runtime->Pause(false);
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("heartbeat"), heartbeats + 1) << "a heartbeat at once on return";
    EXPECT_EQ(game->messageText->text, LanguageHelper::GetTextValue("waiting for another player"));

    // A joiner comes while the host is away again: the match starts.
    runtime->Pause(true);
    fakeNet->Connect(5);
    loop->RunFor(0.5);
    ASSERT_TRUE(fakeNet->Deliver("2", Payload("Ben")));
    EXPECT_TRUE(loop->RunUntil([&] { return !game->isMenu; }, 10));
    runtime->Pause(false);
    game->BackButtonPressed();
    loop->RunFor(0.5);

    // Away past the time: left, the home page back.
    GoOnline(4);
    game->PlayButtonPressed();
    loop->RunFor(0.5);
    const int deletes = fake->Count("deleteLobby");
    runtime->Pause(true);
    loop->RunFor(181);
    EXPECT_EQ(fake->Count("deleteLobby"), deletes + 1);
    EXPECT_TRUE(game->optionButtons[0]->activeSelf());
    runtime->Pause(false);

    // A public search is left at once.
    GoOnline(2);
    game->PlayButtonPressed();
    loop->RunFor(0.5);
    runtime->Pause(true);
    loop->RunFor(0.1);
    EXPECT_EQ(fake->Count("deleteLobby"), deletes + 2);
    runtime->Pause(false);
}

// A code typed on a keyboard is taken in either case, with spaces and dashes left out.
TEST_F(Leaving, TypedJoinCodesInEitherCaseWithSpacesAndDashes) {
    for (const char* typed : {"abcdef", " AbC dEf ", "abc-def", "ABC - DEF"}) {
        GoOnline(4);
        game->codeInputText->SetText(typed);
        game->PlayButtonPressed();
        loop->RunFor(0.2);
        EXPECT_EQ(fake->lastJoinKey, "ABCDEF") << typed;
        EXPECT_EQ(events.back(), Ev::ClientConnected) << typed;
        game->BackButtonPressed();
        loop->RunFor(0.1);
    }
}

}  // namespace
