// What the other device may and may not do, against a fake networking layer: every received move
// is taken only when this device's own game offers it, the start messages only in their place;
// anything else ends the match with the broken-rules text and nothing of it is applied. And what
// leaving a match takes with it, so that nothing of it reaches the next game.
#include <string>
#include <vector>

#include "Scripts/AuthenticationService.h"
#include "Scripts/LanguageHelper.h"
#include "Tests/Online/OnlineFixture.h"

namespace {

// The tile table: 0-0, 0-1 ... 0-6 (0 to 6), 1-1 ... 1-6 (7 to 12), 2-2 ... (13 to 17) ... 6-6 (27).
struct Step {
    bool local;  // this device's own player chooses it; otherwise it arrives from the other device
    int tile;
};

// A host's match: it picks 0-1 to 0-6 and 1-2 (no double), the joiner 1-3, 1-4, 1-5, 2-3, 2-4,
// 2-5 and 6-6, so the joiner opens with 6-6; the host lays 0-6; the joiner, with neither a 6 nor
// a 0, draws 0-0 and lays it.
const std::vector<Step> kScript = {
    {true, 1},   {true, 2},   {true, 3},   {true, 4},   {true, 5},   {true, 6},   {true, 8},  // 0-6
    {false, 9},  {false, 10}, {false, 11}, {false, 14}, {false, 15}, {false, 16},             // 7-12
    {false, 27},                                                                              // 13
    {false, 27},                                                                              // 14
    {true, 6},                                                                                // 15
    {false, 0},                                                                               // 16
    {false, 0},                                                                               // 17
};

class MatchRules : public OnlineFixture {
  protected:
    std::string Places() const {
        std::string s;
        for (const auto& list :
             {game->playerDominoes[0], game->playerDominoes[1], game->boneYard, game->lineDominoes}) {
            for (const Domino* d : list) {
                s += std::to_string(game->GetDominoIndex(d)) + " ";
            }
            s += "| ";
        }
        return s;
    }
    // Plays the first `steps` of the script on the host.
    void PlayScript(size_t steps) {
        HostGame();
        for (size_t i = 0; i < steps; ++i) {
            const Step& s = kScript[i];
            Domino* d = game->dominoes[static_cast<size_t>(s.tile)];
            if (s.local) {
                ASSERT_TRUE(loop->RunUntil([&] { return d->isSelectable && !game->moveArm; }, 20)) << i;
                game->DominoSelected(d);
            } else {
                ASSERT_TRUE(loop->RunUntil([&] { return !game->OtherDevicesOffer().empty(); }, 20)) << i;
                fakeNet->Deliver("4", Payload("1," + std::to_string(s.tile)));
            }
            WaitForAChoice();
        }
        WaitForAChoice();
    }
    void WaitForAChoice() {
        ASSERT_TRUE(loop->RunUntil(
            [&] {
                return !game->moveArm && (!game->OtherDevicesOffer().empty() || game->LocalChoiceOffered());
            },
            20));
    }
};

TEST_F(MatchRules, TheScriptPlaysThrough) {
    PlayScript(kScript.size());
    EXPECT_EQ(game->lineDominoes.size(), 3u);
    EXPECT_EQ(game->playerDominoes[1].size(), 6u);
    EXPECT_FALSE(game->gameFinished);
}

// Each move the host's game does not offer the joiner at that moment ends the match: the text of
// "broke the rules", the lobby given up, and the tiles where they were.
TEST_F(MatchRules, AMoveOutsideTheOfferEndsTheMatchAndChangesNothing) {
    struct Case {
        const char* name;
        size_t after;  // steps of the script played first
        int tile;      // the joiner's move
    } cases[] = {
        {"a pick on the host's turn", 0, 20},         {"a pick of one of the host's own tiles", 7, 3},
        {"a pick of a tile it picked before", 8, 9},  {"an opening that is not its highest double", 13, 9},
        {"a lay on the host's turn", 14, 20},         {"a draw of a tile in the host's hand", 16, 1},
        {"a draw of a tile on the line", 16, 6},      {"a lay of a tile it laid before", 17, 27},
        {"a lay of a tile it does not hold", 17, 12}, {"a lay of a held tile that fits no end", 17, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayScript(c.after);
        if (HasFatalFailure()) {
            return;
        }
        const std::string before = Places();
        const int deletes = fake->Count("deleteLobby");
        Engine::LogCapture log;
        fakeNet->Deliver("4", Payload("1," + std::to_string(c.tile)));
        loop->RunFor(2);
        EXPECT_TRUE(game->gameFinished);
        EXPECT_EQ(game->messageText->text, LanguageHelper::GetTextValue("broke the rules"));
        EXPECT_TRUE(game->messageBox->activeSelf());
        EXPECT_EQ(Places(), before) << "nothing of the move is applied";
        EXPECT_FALSE(game->moveArm);
        EXPECT_TRUE(log.Contains("1," + std::to_string(c.tile))) << "the payload is logged";
        EXPECT_EQ(fake->Count("deleteLobby"), deletes + 1);
        // A correct move now changes nothing either.
        fakeNet->Deliver("4", Payload("1,0"));
        loop->RunFor(1);
        EXPECT_EQ(Places(), before);
        game->BackButtonPressed();
        loop->RunFor(0.1);
    }
}

TEST_F(MatchRules, StartMessagesOnlyInTheirPlace) {
    using Deliveries = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        bool host;
        bool gameFirst;  // the match has started (the host: "2" taken; the joiner: "3")
        bool ended;      // and the game has ended with a winner
        Deliveries deliveries;
    } cases[] = {
        {"the joiner: 3 before 1", false, false, false, {{"3", SomeStartText()}}},
        {"the joiner: 1 twice", false, false, false, {{"1", "Ann"}, {"1", "Ann"}}},
        {"the joiner: a move before the game", false, false, false, {{"1", "Ann"}, {"4", "0,3"}}},
        {"the joiner: 3 again in the game", false, true, false, {{"3", SomeStartText()}}},
        {"the joiner: 3 over the winner", false, true, true, {{"3", SomeStartText()}}},
        {"the joiner: 1 in the game", false, true, false, {{"1", "Ann"}}},
        {"the host: 1", true, false, false, {{"1", "Ben"}}},
        {"the host: 3", true, false, false, {{"3", SomeStartText()}}},
        {"the host: 2 again in the game", true, true, false, {{"2", "Ben"}}},
        {"the host: 2 over the winner", true, true, true, {{"2", "Ben"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        fakeNet->sent.clear();
        if (c.host) {
            if (c.gameFirst) {
                HostGame();
            } else {
                SetName("Ann");
                HostUntilConnected();
            }
        } else if (c.gameFirst) {
            JoinGame(SomeStartText());
        } else {
            SetName("Ben");
            game->gameMode = Game::GameMode::multiPlayer;
            net->StartProcess(true, "ABCDEF", false);
            loop->RunFor(0.1);
        }
        if (c.ended) {
            loop->RunFor(3);
            game->GameFinished(0);
            loop->RunFor(2);
        }
        const bool menu = game->isMenu;
        const std::string before = Places();
        for (const auto& [name, text] : c.deliveries) {
            fakeNet->Deliver(name, Payload(text));
        }
        loop->RunFor(2);
        EXPECT_EQ(game->messageText->text, LanguageHelper::GetTextValue("broke the rules"));
        EXPECT_EQ(game->isMenu, menu) << "no game was started or left by it";
        EXPECT_EQ(Places(), before);
        int starts = 0;
        for (const auto& m : fakeNet->sent) {
            starts += m.name == "3" ? 1 : 0;
        }
        EXPECT_LE(starts, 1) << "no second deal";
        EXPECT_EQ(MatchmakingService::CurrentLobby().has_value(), false) << "the match is left";
        game->BackButtonPressed();
        loop->RunFor(0.1);
    }
}

// On the host, "2" before it has sent "1" (the joiner is in, the lock not yet done) starts nothing.
TEST_F(MatchRules, TheJoinersNameBeforeTheHostsIsRefused) {
    SetName("Ann");
    game->gameMode = Game::GameMode::multiPlayer;
    net->StartProcess(true, "", false);
    loop->RunFor(0.1);
    fake->Hold("updateLobby");
    fakeNet->Connect(5);
    fakeNet->Deliver("2", Payload("Ben"));
    loop->RunFor(1);
    EXPECT_TRUE(game->isMenu);
    EXPECT_EQ(game->messageText->text, LanguageHelper::GetTextValue("broke the rules"));
    fake->Release("updateLobby");
    loop->RunFor(1);
    EXPECT_EQ(LastSent("1"), nullptr) << "the lock that ends after leaving starts no match";
    EXPECT_TRUE(game->isMenu);
}

}  // namespace
